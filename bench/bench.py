#!/usr/bin/env python3
# Side-by-side figures: TarvelVers.exe under Wine against curl/nginx and the
# rsync daemon on loopback. Started by bench/run.sh, which owns the clean-up.
import argparse
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import proc_watch  # noqa: E402

MB = 1_000_000
MIB = 1 << 20
USER = "bench"
# Same protocol and suite as the updater's SChannel session, so the peers
# differ in implementation, not in cryptography.
CURL_TLS = ["--tlsv1.2", "--tls-max", "1.2",
            "--ciphers", "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256"]


def win_path(p):
    return "Z:" + str(p).replace("/", "\\")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


class Bench:
    def __init__(self, args):
        self.src = Path(args.source).resolve()
        self.build = Path(args.build).resolve()
        self.work = Path(args.work).resolve()
        self.win_bin = self.build / "win" / "bin"
        # Another build of the updater (a candidate fix) against the same peers.
        self.updater_exe = Path(os.environ.get("BENCH_UPDATER", self.win_bin / "TarvelVers.exe"))
        self.wine_sh = self.src / "tests" / "harness" / "wine.sh"
        self.wine_state = self.build / "bench-wine"
        self.pids = self.work / "pids"
        self.pids.mkdir(parents=True, exist_ok=True)
        self.runs = args.runs
        self.big_runs = args.big_runs
        self.big_bytes = args.big_mib * MIB
        self.small_files = args.small_files
        self.stat_files = args.stat_files
        self.cases = set(args.cases.split(","))
        self.password = os.urandom(12).hex()
        self.servers = {}
        self.results = []
        self.wine_start = 0.0
        self.testserver = Path(args.testserver) if args.testserver else None

    # ---- servers, each stopped by its own pid ----
    def start_server(self, name, cmd, port, log):
        proc = subprocess.Popen(cmd, stdout=open(log, "w"), stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, start_new_session=True)
        (self.pids / f"{name}.pid").write_text(str(proc.pid))
        self.servers[name] = proc
        try:
            wait_port(port)
        except RuntimeError:
            self.stop_server(name)
            sys.stderr.write(Path(log).read_text(errors="replace"))
            raise
        return proc

    def stop_server(self, name):
        proc = self.servers.pop(name, None)
        if proc is None:
            return
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        (self.pids / f"{name}.pid").unlink(missing_ok=True)

    def stop_all(self):
        for name in list(self.servers):
            self.stop_server(name)

    def testserver_start(self, name, root, tls, block_size=None):
        port = free_port()
        cmd = [str(self.testserver), "--root", str(root), "--port", str(port),
               "--user", USER, "--password-file", str(self.work / "password"),
               "--max-lifetime", "7200"]
        cmd += ["--tls", "--cert", str(self.cert), "--key", str(self.key)] if tls else ["--plain"]
        if block_size:
            cmd += ["--block-size", str(block_size)]
        self.start_server(name, cmd, port, self.work / f"{name}.log")
        return port

    def nginx_start(self, root):
        d = self.work / "nginx"
        (d / "tmp").mkdir(parents=True, exist_ok=True)
        port = free_port()
        conf = d / "nginx.conf"
        conf.write_text(f"""daemon off;
worker_processes 1;
user root;
pid {d}/nginx.pid;
error_log {d}/error.log warn;
events {{ worker_connections 64; }}
http {{
  access_log off;
  sendfile on;
  default_type application/octet-stream;
  client_body_temp_path {d}/tmp/body;
  proxy_temp_path {d}/tmp/proxy;
  fastcgi_temp_path {d}/tmp/fastcgi;
  uwsgi_temp_path {d}/tmp/uwsgi;
  scgi_temp_path {d}/tmp/scgi;
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {self.cert};
    ssl_certificate_key {self.key};
    ssl_protocols TLSv1.2 TLSv1.3;
    root {root};
  }}
}}
""")
        self.start_server("nginx", ["nginx", "-p", str(d), "-e", str(d / "error.log"),
                                    "-c", str(conf)], port, d / "stdout.log")
        return port

    def rsync_start(self, modules):
        d = self.work / "rsync"
        d.mkdir(exist_ok=True)
        port = free_port()
        text = f"use chroot = no\nuid = {os.getuid()}\ngid = {os.getgid()}\n" \
               f"log file = {d}/rsyncd.log\n"
        for name, path in modules.items():
            text += f"[{name}]\n  path = {path}\n  read only = yes\n"
        (d / "rsyncd.conf").write_text(text)
        self.start_server("rsyncd", ["rsync", "--daemon", "--no-detach",
                                     f"--config={d}/rsyncd.conf", f"--port={port}",
                                     "--address=127.0.0.1"], port, d / "stdout.log")
        return port

    # ---- data ----
    def make_certs(self):
        d = self.work / "certs"
        d.mkdir()
        script = self.src / "tests" / "harness" / "certs.sh"
        if script.exists():
            subprocess.run([str(script), str(d)], check=True, stdout=subprocess.DEVNULL)
            self.ca = d / "ca.pem"
            self.cert, self.key = self.pick_server_cert(d)
            return
        # certs.sh not there yet: a CA and a P-256 server certificate of our own.
        def ossl(*a):
            subprocess.run(["openssl", *a], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        ossl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem", "-days", "2", "-subj", "/CN=bench CA")
        ossl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", f"{d}/server.key", "-out", f"{d}/server.csr", "-subj", "/CN=127.0.0.1")
        (d / "ext").write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        ossl("x509", "-req", "-in", f"{d}/server.csr", "-CA", f"{d}/ca.pem", "-CAkey",
             f"{d}/ca.key", "-CAcreateserial", "-days", "2", "-extfile", f"{d}/ext",
             "-out", f"{d}/server.pem")
        self.ca, self.cert, self.key = d / "ca.pem", d / "server.pem", d / "server.key"

    @staticmethod
    def pick_server_cert(d):
        for cert, key in (("server.pem", "server.key"), ("server-ecdsa.pem", "server-ecdsa.key"),
                          ("server.crt", "server.key")):
            if (d / cert).exists() and (d / key).exists():
                return d / cert, d / key
        raise RuntimeError(f"certs.sh left no server certificate in {d}: "
                           + " ".join(sorted(p.name for p in d.iterdir())))

    @staticmethod
    def write_random(path, size):
        path.parent.mkdir(parents=True, exist_ok=True)
        with open(path, "wb") as f:
            left = size
            while left:
                n = min(left, 8 * MIB)
                f.write(os.urandom(n))
                left -= n

    def make_data(self):
        self.roots = {}
        r = self.work / "srv"
        self.roots["big"] = r / "big"
        self.write_random(self.roots["big"] / "big.bin", self.big_bytes)
        self.roots["one"] = r / "one"
        self.write_random(self.roots["one"] / "one.bin", MIB)
        rnd = random.Random(20261221)
        self.roots["small"] = r / "small"
        for i in range(self.small_files):
            size = rnd.randint(16 * 1024, 256 * 1024)
            self.write_random(self.roots["small"] / f"d{i // 100:02d}" / f"f{i:04d}.dat", size)
        self.roots["stat"] = r / "stat"
        for i in range(self.stat_files):
            p = self.roots["stat"] / f"d{i // 100:03d}" / f"f{i:05d}.txt"
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(os.urandom(rnd.randint(1, 200)))
        (self.work / "password").write_text(self.password + "\n")

    @staticmethod
    def tree_sizes(root):
        out = {}
        for dirpath, _, files in os.walk(root):
            for f in files:
                p = Path(dirpath) / f
                out[str(p.relative_to(root))] = p.stat().st_size
        return out

    # ---- Windows side ----
    def wine(self, exe, *args, cwd=None, env=None):
        return proc_watch.run([str(self.wine_sh), "run", str(self.wine_state), str(exe), *args],
                              cwd=cwd, env=env)

    def program_folder(self, label, port, tls):
        p = self.work / "prog" / label
        if p.exists():
            shutil.rmtree(p)
        p.mkdir(parents=True)
        shutil.copy(self.updater_exe, p / "TarvelVers.exe")
        if tls:
            shutil.copy(self.ca, p / "ca.pem")
        ini = ("[SERVER]\r\nPORT={port}\r\nHOST=127.0.0.1\r\nUseTLS={tls}\r\nUSERNAME={user}\r\n"
               "PASSWORD={pw}\r\nRequestTimeout=60\r\nConnectTimeOut=10\r\nCAFile=ca.pem\r\n"
               "[RUN]\r\nFILENAME=NoSuchProgram.exe\r\nPAUSEONSTART=0\r\nPAUSEONEXIT=0\r\n")
        (p / "TarvelVers.ini").write_bytes(ini.format(port=port, tls=int(tls), user=USER,
                                                      pw=self.password).encode("cp1251"))
        return p

    def updater(self, folder):
        r = self.wine(folder / "TarvelVers.exe", cwd=folder)
        log = folder / "TarvelVers.log"
        r.log = log.read_bytes().decode("cp1251", "replace") if log.exists() else "(no log)"
        return r

    def check_tree(self, folder, root, r, what):
        want = self.tree_sizes(root)
        have = {k: v for k, v in self.tree_sizes(folder).items()
                if not k.startswith("TarvelVers.") and not k.startswith("TempVers")
                and k != "ca.pem"}
        if want != have:
            missing = [k for k in want if have.get(k) != want[k]]
            raise RuntimeError(f"{what}: {len(missing)} of {len(want)} files not brought in "
                               f"(rc {r.rc}); run log:\n{r.log[-2000:]}")

    # ---- figures ----
    def line(self, text):
        print(text, flush=True)
        self.results.append(text)

    @staticmethod
    def med(rs, key=lambda r: r.wall):
        return statistics.median(key(r) for r in rs)

    @staticmethod
    def warm(root):
        """Reads the served tree, so that no run reads it from disk: this VM
        drops page-cache pages that have not been used for a few minutes."""
        for dirpath, _, files in os.walk(root):
            for f in files:
                with open(Path(dirpath) / f, "rb", buffering=0) as fh:
                    while fh.read(MIB):
                        pass

    def ready(self, source):
        os.sync()  # no run pays for the previous one's dirty pages
        self.warm(source)

    def peer(self, cmd, source, before=None):
        """One run of a peer's command."""
        if before:
            before()
        self.ready(source)
        r = proc_watch.run(cmd)
        if r.rc != 0:
            raise RuntimeError(f"{cmd[0]} failed ({r.rc}): {r.stderr[-1000:]}")
        return r

    def updater_runs(self, label, root, port, tls, n):
        out = []
        for i in range(n):
            folder = self.program_folder(f"{label}-{i}", port, tls)
            self.ready(root)
            r = self.updater(folder)
            self.check_tree(folder, root, r, label)
            out.append(r)
            shutil.rmtree(folder)
        return out

    @staticmethod
    def turns(n, *sides):
        """n turns, each running every side once in order (updater, peer,
        floor): a slow drift of the machine then weighs on all sides alike,
        and each turn gives a ratio of its own."""
        out = [[] for _ in sides]
        for _ in range(n):
            for runs, side in zip(out, sides):
                runs.append(side())
        return out

    @staticmethod
    def spread(ratios):
        """The median of the per-turn ratios and their range: one slow run of
        either side moves the median of the ratios less than a ratio of the
        medians, and the range shows how far a turn strays."""
        m = statistics.median(ratios)
        return m, f"{m:.2f}x [{min(ratios):.2f}-{max(ratios):.2f}]"

    def verdict(self, ok):
        return "target met" if ok else "TARGET MISSED"

    def case_wine(self):
        rs = [self.wine(self.win_bin / "bench_empty.exe") for _ in range(5)]
        self.wine_start = self.med(rs)
        self.line(f"wine   empty Windows program under Wine: {self.wine_start:.2f} s "
                  f"(part of every updater figure below)")

    def client_args(self, port, tls):
        return ["--host", "127.0.0.1", "--port", str(port), "--user", USER,
                "--tls", str(int(tls)), "--cafile", win_path(self.ca)]

    def client_env(self):
        return dict(os.environ, TV_BENCH_PASSWORD=self.password)

    def floor(self, port, tls, mode, folder, source):
        """One run of bench_floor.exe; `folder` is the tree it checks or fills."""
        self.ready(source)
        r = self.wine(self.win_bin / "bench_floor.exe", *self.client_args(port, tls), mode,
                      win_path(folder), env=self.client_env())
        if r.rc != 0 or "entries" not in r.stdout:
            raise RuntimeError(f"floor {mode} failed ({r.rc}): {r.stdout} {r.stderr[-800:]}")
        r.figures = dict(zip(r.stdout.split()[::2], r.stdout.split()[1::2]))
        return r

    def case1(self):
        size = self.big_bytes
        port = self.testserver_start("ts-big-tls", self.roots["big"], tls=True)
        nport = self.nginx_start(self.roots["big"])
        out = self.work / "curl.out"
        up, cu = self.turns(
            self.big_runs, lambda: self.updater_runs("c1", self.roots["big"], port, True, 1)[0],
            lambda: self.peer(["curl", "-sS", "--fail", "--cacert", str(self.ca), *CURL_TLS,
                               "-o", str(out), f"https://127.0.0.1:{nport}/big.bin"],
                              self.roots["big"], before=lambda: out.unlink(missing_ok=True)))
        self.stop_server("ts-big-tls")
        self.stop_server("nginx")
        self.peak_big = max(r.peak_kb for r in up)
        if out.stat().st_size != size:
            raise RuntimeError("curl brought in a short file")
        out.unlink()
        u, c = self.med(up), self.med(cu)
        # MB/s over MB/s: curl's time over the updater's, turn by turn.
        ratio, text = self.spread([b.wall / a.wall for a, b in zip(up, cu)])
        _, net = self.spread([b.wall / (a.wall - self.wine_start) for a, b in zip(up, cu)])
        self.line(f"case 1 {size // MIB} MiB over TLS: updater {size / u / MB:.0f} MB/s "
                  f"({u:.2f} s), curl+nginx {size / c / MB:.0f} MB/s ({c:.2f} s); vs curl {text} "
                  f"(net of Wine start {net}) | target >= 1.00x curl's MB/s: "
                  f"{self.verdict(ratio >= 1.0)}")

    def rsync_cmd(self, port, src, dest):
        return ["rsync", "-a", "--whole-file", "--no-compress", f"rsync://127.0.0.1:{port}/{src}", str(dest)]

    def time_case(self, num, title, root_key, module, n, with_floor):
        root = self.roots[root_key]
        port = self.testserver_start(f"ts-{root_key}", root, tls=False)
        rport = self.rsync_start({module: root})
        dest = self.work / "rsync.dest"

        def fresh():
            if dest.exists():
                shutil.rmtree(dest)
            dest.mkdir()

        def floor():
            folder = self.work / "floor" / f"c{num}"
            if folder.exists():
                shutil.rmtree(folder)
            folder.mkdir(parents=True)
            r = self.floor(port, False, "fetch", folder, root)
            if self.tree_sizes(folder) != self.tree_sizes(root):
                raise RuntimeError("the floor brought in a different tree")
            shutil.rmtree(folder)
            return r
        sides = [lambda: self.updater_runs(f"c{num}", root, port, False, 1)[0],
                 lambda: self.peer(self.rsync_cmd(rport, f"{module}/", dest), root, before=fresh)]
        if with_floor:
            sides.append(floor)
        up, rs, *fl = self.turns(n, *sides)
        self.stop_server(f"ts-{root_key}")
        self.stop_server("rsyncd")
        if self.tree_sizes(dest) != self.tree_sizes(root):
            raise RuntimeError("rsync brought in a different tree")
        shutil.rmtree(dest)
        u, r = self.med(up), self.med(rs)
        vs_rsync, rsync_text = self.spread([a.wall / b.wall for a, b in zip(up, rs)])
        _, net = self.spread([(a.wall - self.wine_start) / b.wall for a, b in zip(up, rs)])
        total = sum(self.tree_sizes(root).values())
        head = f"case {num} {title}: updater {u:.2f} s ({total / u / MB:.0f} MB/s), "
        if not with_floor:
            self.line(head + f"rsync daemon {r:.2f} s ({total / r / MB:.0f} MB/s); vs rsync "
                      f"{rsync_text} (net of Wine start {net}) | target <= 1.00x rsync's time: "
                      f"{self.verdict(vs_rsync <= 1.0)}")
            return
        f = self.med(fl[0])
        vs_floor, floor_text = self.spread([a.wall / b.wall for a, b in zip(up, fl[0])])
        self.line(head + f"floor {f:.2f} s, rsync daemon {r:.2f} s; vs floor {floor_text}, "
                  f"vs rsync {rsync_text} (net of Wine start {net}) | target <= 2.00x floor: "
                  f"{self.verdict(vs_floor <= 2.0)}")

    def case2(self):
        self.time_case(2, f"{self.big_bytes // MIB} MiB plain", "big", "big", self.big_runs, False)

    def case3(self):
        self.time_case(3, f"{self.small_files} small files plain", "small", "small", self.runs, True)

    def case4(self, tls):
        mode = "TLS" if tls else "plain"
        root = self.roots["stat"]
        name = f"ts-stat-{mode}"
        port = self.testserver_start(name, root, tls=tls)
        folder = self.program_folder(f"c4-{mode}", port, tls)
        self.ready(root)
        first = self.updater(folder)
        self.check_tree(folder, root, first, "case 4 first run")

        def unchanged():
            self.ready(root)
            r = self.updater(folder)
            fetched = [ln for ln in r.log.splitlines() if ln.endswith(".txt")]
            if fetched:
                raise RuntimeError(f"unchanged run fetched {len(fetched)} files: {fetched[:3]}")
            return r

        def loop():
            self.ready(root)
            r = self.wine(self.win_bin / "bench_status_loop.exe", *self.client_args(port, tls),
                          env=self.client_env())
            if r.rc != 0 or "entries" not in r.stdout:
                raise RuntimeError(f"status loop failed ({r.rc}): {r.stdout} {r.stderr[-800:]}")
            return r

        def floor():
            r = self.floor(port, tls, "check", folder, root)
            if r.figures.get("differ") != "0" or r.figures.get("files") != str(self.stat_files):
                raise RuntimeError(f"the floor found a different tree: {r.stdout}")
            return r
        up, loops, fl = self.turns(self.runs, unchanged, loop, floor)
        self.stop_server(name)
        shutil.rmtree(folder)
        u, b, f = self.med(up), self.med(loops), self.med(fl)
        inner = statistics.median(float(r.stdout.split("total_s")[1].split()[0]) for r in loops)
        vs_floor, floor_text = self.spread([a.wall / c.wall for a, c in zip(up, fl)])
        _, loop_text = self.spread([a.wall / c.wall for a, c in zip(up, loops)])
        key = "4tls" if tls else "4"
        self.line(f"case {key} {self.stat_files} unchanged files, {mode}: updater {u:.2f} s "
                  f"(first run fetching all: {first.wall:.1f} s), floor {f:.2f} s, bare status "
                  f"loop {b:.2f} s (requests alone {inner:.2f} s, "
                  f"{inner / self.stat_files * 1e6:.0f} us each); vs floor {floor_text}, vs loop "
                  f"{loop_text} | target <= 1.15x floor: {self.verdict(vs_floor <= 1.15)}")

    def case_connect(self):
        """Connect and TLS handshake alone, beside curl's time_appconnect
        against nginx on the same certificate."""
        root = self.roots["one"]
        port = self.testserver_start("ts-connect", root, tls=True)
        nport = self.nginx_start(root)
        again = 3  # connects per process: the first pays the TLS engine's loading

        def client():
            r = self.wine(self.win_bin / "bench_floor.exe", *self.client_args(port, True),
                          "connect", str(again), env=self.client_env())
            if r.rc != 0 or "connect_s" not in r.stdout:
                raise RuntimeError(f"client connect failed ({r.rc}): {r.stdout} "
                                   f"{r.stderr[-800:]}")
            r.connects = [float(x) for x in r.stdout.split("connect_s")[1].split()]
            return r

        def curl():
            r = self.peer(["curl", "-sS", "--fail", "--head", "--cacert", str(self.ca), *CURL_TLS,
                           "-o", os.devnull, "-w", "%{time_appconnect}",
                           f"https://127.0.0.1:{nport}/one.bin"], root)
            r.appconnect = float(r.stdout.strip().replace(",", "."))
            return r
        cl, cu = self.turns(self.runs, client, curl)
        self.stop_server("ts-connect")
        self.stop_server("nginx")
        first = statistics.median(r.connects[0] for r in cl)
        later = statistics.median(x for r in cl for x in r.connects[1:])
        c = statistics.median(r.appconnect for r in cu)
        ratio, text = self.spread([a.connects[0] / b.appconnect for a, b in zip(cl, cu)])
        _, later_text = self.spread([statistics.median(a.connects[1:]) / b.appconnect
                                     for a, b in zip(cl, cu)])
        self.line(f"connect TLS connect+handshake: client {first * 1e3:.1f} ms (the first in its "
                  f"process, as the updater's; later ones {later * 1e3:.1f} ms), curl "
                  f"time_appconnect {c * 1e3:.1f} ms; vs curl {text} (later ones {later_text}) | "
                  f"target <= 3.00x curl's time_appconnect: {self.verdict(ratio <= 3.0)}")

    def case5(self):
        port = self.testserver_start("ts-one", self.roots["one"], tls=True)
        up = self.updater_runs("c5", self.roots["one"], port, True, self.runs)
        self.stop_server("ts-one")
        small = max(r.peak_kb for r in up)
        if not hasattr(self, "peak_big"):
            port = self.testserver_start("ts-big-tls", self.roots["big"], tls=True)
            self.peak_big = max(r.peak_kb for r in
                                self.updater_runs("c5b", self.roots["big"], port, True, 1))
            self.stop_server("ts-big-tls")
        diff = (self.peak_big - small) / 1024
        self.line(f"case 5 peak memory (VmHWM of the Wine process running TarvelVers.exe, TLS): "
                  f"1 MiB file {small / 1024:.1f} MiB | {self.big_bytes // MIB} MiB file "
                  f"{self.peak_big / 1024:.1f} MiB | difference {diff:+.1f} MiB | target <= 8 MiB: "
                  f"{self.verdict(diff <= 8)}")

    def diag(self):
        """Where the time goes: the client alone, by block size and mode."""
        size = min(self.big_bytes, 256 * MIB)
        root = self.work / "srv" / "diag"
        self.write_random(root / "d.bin", size)
        env = self.client_env()
        for tls in (False, True):
            for block in (256 * 1024, 512 * 1024, MIB, 4 * MIB):
                port = self.testserver_start("ts-diag", root, tls=tls, block_size=block)
                local = self.work / "diag.out"
                r = self.wine(self.win_bin / "bench_get_file.exe", *self.client_args(port, tls),
                              "d.bin", win_path(local), env=env)
                self.stop_server("ts-diag")
                ok = r.rc == 0 and local.exists() and local.stat().st_size == size
                local.unlink(missing_ok=True)
                if not ok:
                    self.line(f"diag   client alone failed (exit code {r.rc}, "
                              f"{'TLS' if tls else 'plain'}, block {block // 1024} KiB): "
                              f"{r.stdout} {r.stderr[-300:]}")
                    return
                get_s = float(r.stdout.split("get_s")[1].split()[0])
                self.line(f"diag   client alone, GetFile {size // MIB} MiB, "
                          f"{'TLS  ' if tls else 'plain'} block {block // 1024:5d} KiB: "
                          f"{size / get_s / MB:.0f} MB/s, peak {r.peak_kb / 1024:.1f} MiB")
        shutil.rmtree(root)

    def entry_costs(self):
        folder = self.work / "costs"
        folder.mkdir()
        for i in range(1000):
            (folder / f"f{i}.txt").write_bytes(b"x" * 100)
        r = self.wine(self.win_bin / "bench_entry_costs.exe", win_path(folder), "1000")
        for ln in r.stdout.splitlines():
            self.line(f"diag   per entry: {ln}")
        shutil.rmtree(folder)

    def main(self):
        missing = [p for p in ("TarvelVers.exe", "bench_empty.exe", "bench_status_loop.exe",
                               "bench_get_file.exe", "bench_floor.exe") if not (self.win_bin / p).exists()]
        if missing or not self.testserver:
            raise SystemExit(f"not built: {' '.join(missing) or 'tv_testserver'}")
        # A fresh wineserver and Xvfb, so that they take the affinity below.
        subprocess.run([str(self.wine_sh), "stop", str(self.wine_state)], check=True)
        subprocess.run([str(self.wine_sh), "start", str(self.wine_state)], check=True)
        self.make_certs()
        t = time.time()
        self.make_data()
        print(f"data made in {time.time() - t:.0f} s under {self.work}", flush=True)
        self.case_wine()
        steps = [("1", self.case1), ("2", self.case2), ("3", self.case3),
                 ("4", lambda: self.case4(False)), ("4tls", lambda: self.case4(True)),
                 ("connect", self.case_connect),
                 ("5", self.case5), ("diag", self.diag), ("costs", self.entry_costs)]
        failed = False
        for key, fn in steps:
            if key not in self.cases and "all" not in self.cases:
                continue
            try:
                fn()
            except Exception as e:  # one broken case must not hide the others' figures
                failed = True
                self.line(f"case {key} FAILED: {e}")
            finally:
                self.stop_all()
        (self.build / "bench-results.txt").write_text("\n".join(self.results) + "\n")
        return 1 if failed else 0


def pin(cpus_wanted):
    """On this kind of VM waking a process on another idle CPU takes a few
    hundred microseconds; Wine pays it on every wineserver call. Every process
    of the run (servers, peers, Wine) shares the same CPUs, so all sides meet
    the same conditions. cpus_wanted: a count of CPUs (the last ones) or "all"."""
    if cpus_wanted == "all":
        return
    cpus = sorted(os.sched_getaffinity(0))[-int(cpus_wanted):]
    os.sched_setaffinity(0, cpus)
    print(f"pinned to CPU {','.join(map(str, cpus))} (BENCH_CPUS={cpus_wanted})", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--testserver")
    ap.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", 5)))
    ap.add_argument("--big-runs", type=int, default=int(os.environ.get("BENCH_BIG_RUNS", 5)))
    ap.add_argument("--big-mib", type=int, default=int(os.environ.get("BENCH_BIG_MIB", 1024)))
    ap.add_argument("--small-files", type=int, default=int(os.environ.get("BENCH_SMALL_FILES", 2000)))
    ap.add_argument("--stat-files", type=int, default=int(os.environ.get("BENCH_STAT_FILES", 10000)))
    ap.add_argument("--cases", default=os.environ.get("BENCH_CASES", "all"))
    ap.add_argument("--cpus", default=os.environ.get("BENCH_CPUS", "1"))
    args = ap.parse_args()
    pin(args.cpus)
    b = Bench(args)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        return b.main()
    finally:
        b.stop_all()


if __name__ == "__main__":
    sys.exit(main())
