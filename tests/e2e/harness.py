"""Shared helpers for whole runs of TarvelVers.exe under Wine: a temporary
program folder, a run with a time limit, the log and the settings file, the
test service and its certificates."""
import os
import shutil
import socket
import subprocess
import tempfile
import time

WINE = os.environ.get("TV_WINE", "")
WINE_STATE = os.environ.get("TV_WINE_STATE", "")
WIN_BIN = os.environ.get("TV_WIN_BIN", "")
PROGRAM = "TarvelVers.exe"


def run_captured(args, timeout, **kwargs):
    """subprocess.run with the output caught in a file, not a pipe: Wine's
    desktop process, started by the first window, inherits the output and
    would hold a pipe open long after the program has ended."""
    with tempfile.TemporaryFile() as out:
        result = subprocess.run(args, timeout=timeout, stdout=out, stderr=subprocess.STDOUT,
                                **kwargs)
        out.seek(0)
        result.stdout = out.read()
    return result


def closed_port():
    """A loopback TCP port that nothing listens on (bound once, then released)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ProgramFolder:
    """A fresh temporary folder holding a copy of the program; removed on exit."""

    def __init__(self, parent=None):
        self.path = tempfile.mkdtemp(prefix="tv-e2e-", dir=parent)
        shutil.copy2(os.path.join(WIN_BIN, PROGRAM), self.path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)

    def file(self, name):
        return os.path.join(self.path, name)

    @property
    def ini_path(self):
        return self.file("TarvelVers.ini")

    @property
    def log_path(self):
        return self.file("TarvelVers.log")

    def windows_path(self, name=""):
        """The folder (or a file in it) as the program sees it through Wine's Z: drive."""
        return "Z:" + os.path.join(self.path, name).rstrip("/").replace("/", "\\")

    def write_ini(self, text, encoding="cp1251"):
        with open(self.ini_path, "wb") as f:
            f.write(text.replace("\r\n", "\n").replace("\n", "\r\n").encode(encoding))

    def read_ini(self, encoding="cp1251"):
        """(section, key, value) for every key line, in file order."""
        entries, section = [], None
        with open(self.ini_path, "rb") as f:
            for line in f.read().decode(encoding).split("\r\n"):
                if line.startswith("["):
                    section = line.strip("[]")
                elif "=" in line:
                    key, value = line.split("=", 1)
                    entries.append((section, key, value))
        return entries

    def read_log_bytes(self):
        with open(self.log_path, "rb") as f:
            return f.read()

    def read_log(self, encoding="cp1251"):
        """The log's lines; every line must end in CR LF."""
        text = self.read_log_bytes().decode(encoding)
        assert text.endswith("\r\n"), "the last line is ended by CR LF"
        return text[:-2].split("\r\n")

    def run(self, timeout=120, locale=None, env_extra=None):
        """Runs the program from its folder; gives the finished process."""
        env = dict(os.environ)
        env.update(env_extra or {})
        if locale:
            env["TV_WINE_LOCALE"] = locale
        return run_captured([WINE, "run", WINE_STATE, self.file(PROGRAM)], cwd=self.path,
                            env=env, timeout=timeout)


TESTSERVER = os.environ.get("TV_TESTSERVER", "")
SOURCE_DIR = os.environ.get("TV_SOURCE_DIR", "")
BUILD_DIR = os.environ.get("TV_BUILD_DIR", "")


def windows_path(path):
    """A Linux path as Wine's programs see it through the Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def certificates():
    """The test certificates (tests/harness/certs.sh), made once per build folder."""
    out = os.path.join(BUILD_DIR or tempfile.gettempdir(), "e2e-certs")
    subprocess.run([os.path.join(SOURCE_DIR, "tests", "harness", "certs.sh"), out], check=True)
    return out


def stop_process(process):
    """Ends a process the test started: politely, then for good after 10 s."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class TestServer:
    """The test service on a free loopback port, serving `root`; stopped on exit.
    `tls` uses server.pem/server.key from certificates(); `extra` holds fault switches."""

    def __init__(self, root, user="reader", password="secret", tls=False, extra=()):
        self.root, self.user, self.password, self.tls = root, user, password, tls
        self._work = tempfile.mkdtemp(prefix="tv-server-")
        port_file = os.path.join(self._work, "port")
        args = [TESTSERVER, "--root", root, "--port", "0", "--port-file", port_file,
                "--user", user, "--password", password, "--max-lifetime", "300"]
        if tls:
            certs = certificates()
            args += ["--tls", "--cert", os.path.join(certs, "server.pem"),
                     "--key", os.path.join(certs, "server.key")]
        else:
            args.append("--plain")
        self._log = open(os.path.join(self._work, "server.log"), "wb")
        self.process = subprocess.Popen(args + list(extra), stdout=self._log,
                                        stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while not os.path.exists(port_file):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the test service did not start: " + self.output())
            time.sleep(0.05)
        with open(port_file) as f:
            self.port = int(f.read())

    def output(self):
        with open(os.path.join(self._work, "server.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        stop_process(self.process)
        self._log.close()
        shutil.rmtree(self._work, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def settings(self, **override):
        """[SERVER] keys for a program that talks to this service."""
        keys = {"HOST": "127.0.0.1", "PORT": self.port, "UseTLS": 1 if self.tls else 0,
                "USERNAME": self.user, "PASSWORD": self.password, "RequestTimeout": 10,
                "ConnectTimeOut": 10}
        if self.tls:
            keys["CAFile"] = windows_path(os.path.join(certificates(), "ca.pem"))
        keys.update(override)
        return "[SERVER]\n" + "".join("%s=%s\n" % kv for kv in keys.items())


FIXTURE = "fixture_recorder.exe"


def copy_fixture(target):
    """A copy of the recorder fixture (tests/fixtures) at `target`, folders made."""
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copy2(os.path.join(WIN_BIN, FIXTURE), target)
    return target


def read_records(path, count=0, timeout=20):
    """The fixture's records (one JSON object per start); waits up to `timeout`
    seconds for `count` of them, since a started program outlives its starter."""
    import json
    deadline = time.monotonic() + timeout
    while True:
        records = []
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                records = [json.loads(line) for line in f if line.strip()]
        if len(records) >= count or time.monotonic() > deadline:
            return records
        time.sleep(0.1)


def run_fixture(env_extra, timeout=60):
    """Runs the fixture itself under Wine (for instance to learn the computer name)."""
    env = dict(os.environ)
    env.update(env_extra)
    return run_captured([WINE, "run", WINE_STATE, os.path.join(WIN_BIN, FIXTURE)], env=env,
                        timeout=timeout)


def start_fixture(env_extra):
    """Starts the fixture under Wine in the background; the caller waits for it."""
    env = dict(os.environ)
    env.update(env_extra)
    return subprocess.Popen([WINE, "run", WINE_STATE, os.path.join(WIN_BIN, FIXTURE)], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


