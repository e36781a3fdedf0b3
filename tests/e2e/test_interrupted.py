"""The updater killed at random moments of a pass: every file stays whole,
the old copy or a new one, never missing and never cut."""
import os
import random
import subprocess
import time
import unittest

from harness import WINE, WINE_STATE, PROGRAM, TestServer
from test_update import MTIME_NS, Run, put, read

FILES = 300
KILLS = 20


def entry(i):
    return "d%d\\f%03d.bin" % (i % 7, i)


def content(i, version):
    # Sizes differ between versions, so a cut copy can never pass for a whole one.
    head = ("%s v%d " % (entry(i), version)).encode()
    return head + bytes([version % 251]) * (1000 + (i * 37 + version * 101) % 3000)


class KilledMidPass(unittest.TestCase):
    def test_every_file_is_whole_after_each_kill(self):
        seed = int(os.environ.get("TV_KILL_SEED", time.time_ns() % 1_000_000))
        rng = random.Random(seed)
        with Run(self) as r:
            allowed = {}
            for i in range(FILES):
                put(r.folder.path, entry(i), content(i, 0), MTIME_NS - 7_000_000)
                allowed[entry(i)] = {content(i, 0)}
            with TestServer(r.root) as server:
                r.folder.write_ini(server.settings() + "[RUN]\nPAUSEONSTART=0\nPAUSEONEXIT=0\n")
                for version in range(1, KILLS + 1):
                    for i in range(FILES):
                        data = content(i, version)
                        put(r.root, entry(i), data, MTIME_NS + version * 1_000_000)
                        allowed[entry(i)].add(data)
                    process = subprocess.Popen([WINE, "run", WINE_STATE, r.folder.file(PROGRAM)],
                                               cwd=r.folder.path, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
                    # The start takes about half a second, a pass of these files
                    # about two: most kills land inside the pass.
                    time.sleep(rng.uniform(0.3, 2.5))
                    process.kill()
                    process.wait()
                    for name, versions in allowed.items():
                        path = r.local(name)
                        self.assertTrue(os.path.isfile(path), "seed %d: %s missing" % (seed, name))
                        self.assertIn(read(path), versions, "seed %d: %s cut" % (seed, name))
                    self.assertFalse([n for n in os.listdir(r.folder.path) if n.endswith(".old")])

                # An uninterrupted run then brings everything in.
                lines = r.run(server.settings())
            self.assertEqual(lines[-1], "Запуск приложения")
            for i in range(FILES):
                self.assertEqual(read(r.local(entry(i))), content(i, KILLS), entry(i))
            self.assertEqual(r.launches(1), 1)


if __name__ == "__main__":
    unittest.main()
