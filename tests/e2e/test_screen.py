"""The progress window as a person sees it: the screen grabbed during a slow
download. The program runs on a display of its own, so that no other test's
window can cover it."""
import os
import re
import select
import subprocess
import tempfile
import time
import unittest

from harness import (PROGRAM, WINE_STATE, ProgramFolder, TestServer, copy_fixture, stop_process,
                     windows_path)

WINDOW_WIDTH, WINDOW_HEIGHT = 398, 68
LABEL = (7, 8, 390, 33)  # left, top, right, bottom in the window
# "Проверка файлов" ends about 100 pixels into the label; a full path runs on
# to the label's right edge.
LONG_TEXT_FROM = 180
GAP_BOTTOM = 41  # nothing is painted between the label and the bar
ENTRY = "a-download-slow-enough-to-watch-on-the-screen.bin"
SIZE = 512


class Display:
    """A private Xvfb; the server picks a free display number itself."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write)
        number = b""
        try:
            while not number.endswith(b"\n"):
                if not select.select([read], [], [], 20)[0]:
                    raise RuntimeError("Xvfb gave no display number")
                chunk = os.read(read, 16)
                if not chunk:
                    raise RuntimeError("Xvfb ended at start")
                number += chunk
        except Exception:
            self.stop()
            raise
        finally:
            os.close(read)
        self.name = ":" + number.decode().strip()

    def stop(self):
        stop_process(self.process)

    def grab(self):
        """The whole screen as (width, height, RGB bytes)."""
        ppm = subprocess.run(["import", "-display", self.name, "-window", "root", "-depth", "8",
                              "ppm:-"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30,
                             check=True).stdout
        # P6 <width> <height> 255, then one byte per channel.
        fields = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
        width, height = int(fields.group(1)), int(fields.group(2))
        return width, height, ppm[fields.end():]


def dark_pixels(screen, left, top, right, bottom):
    """Text pixels (dark on the light button face) in a rectangle of the
    centred progress window."""
    width, height, rgb = screen
    x0, y0 = (width - WINDOW_WIDTH) // 2, (height - WINDOW_HEIGHT) // 2
    count = 0
    for y in range(y0 + top, y0 + bottom):
        row = rgb[3 * (y * width + x0 + left):3 * (y * width + x0 + right)]
        count += sum(1 for i in range(0, len(row), 3) if max(row[i:i + 3]) < 110)
    return count


def wine_env(display, extra):
    """The Wine session's settings (tests/harness/wine.sh) on another display."""
    env = dict(os.environ)
    with open(os.path.join(WINE_STATE, "env")) as f:
        for line in f:
            m = re.match(r"export (\w+)='(.*)'$", line.strip())
            if m:
                env[m.group(1)] = m.group(2)
    env.update(extra)
    env["DISPLAY"] = display
    env["LC_ALL"] = "ru_RU.UTF-8"
    return env


class StatusOnScreen(unittest.TestCase):
    def setUp(self):
        self.display = Display()
        self.addCleanup(self.display.stop)

    def test_the_path_is_on_the_screen_while_its_file_downloads(self):
        with tempfile.TemporaryDirectory(prefix="tv-screen-") as scratch:
            root = os.path.join(scratch, "root")
            os.makedirs(root)
            with open(os.path.join(root, ENTRY), "wb") as f:
                f.write(bytes(range(256)) * (SIZE // 256))
            with ProgramFolder(parent=scratch) as folder, \
                    tempfile.TemporaryFile() as out, \
                    TestServer(root, extra=["--block-size", "64", "--trickle-ms", "5",
                                            "--trickle-request", "GET"]) as server:
                copy_fixture(folder.file("Tarvel.exe"))
                folder.write_ini(server.settings(RequestTimeout=60) +
                                 "[RUN]\nPAUSEONSTART=0\nPAUSEONEXIT=0\n")
                env = wine_env(self.display.name, {
                    "TV_FIXTURE_RECORD": windows_path(folder.file("record.jsonl")),
                    "TV_FIXTURE_LIFETIME_MS": "0"})
                program = subprocess.Popen(["wine", folder.file(PROGRAM)], cwd=folder.path,
                                           env=env, stdout=out, stderr=subprocess.STDOUT)
                try:
                    samples = self.watch_download(folder)
                    program.wait(timeout=120)
                finally:
                    if program.poll() is None:
                        program.kill()
                        program.wait()
                out.seek(0)
                self.assertEqual(program.returncode, 0, out.read())
                with open(folder.file(ENTRY), "rb") as f:
                    self.assertEqual(len(f.read()), SIZE)

        self.assertTrue(samples, "no screen grabbed while the file downloaded")
        for gap, start, _ in samples:
            self.assertEqual(gap, 0, "the window's empty face is on the screen")
            self.assertGreater(start, 0, "the label shows a text")
        # Any grab will do: the first may come before the paint reaches the screen.
        self.assertTrue(any(beyond > 20 for _, _, beyond in samples),
                        "the label still shows the previous status: %s" % samples)

    def watch_download(self, folder):
        """Text pixels (below the label, at its start, beyond the previous status)
        of every screen grabbed while the download's temporary file existed."""
        temp = folder.file("TempVers")
        deadline = time.monotonic() + 60
        started = None
        while not started:
            names = os.listdir(temp) if os.path.isdir(temp) else []
            if names:
                started = os.path.join(temp, names[0])
            elif time.monotonic() > deadline:
                self.fail("the download never started")
            else:
                time.sleep(0.02)
        samples = []
        while len(samples) < 8:
            time.sleep(0.3)
            screen = self.display.grab()
            if not os.path.exists(started):
                break  # grabbed after the download: tells nothing
            samples.append((dark_pixels(screen, LABEL[0], LABEL[3], LABEL[2], GAP_BOTTOM),
                            dark_pixels(screen, LABEL[0], LABEL[1], LONG_TEXT_FROM, LABEL[3]),
                            dark_pixels(screen, LONG_TEXT_FROM, LABEL[1], LABEL[2], LABEL[3])))
        return samples


if __name__ == "__main__":
    unittest.main()
