"""Whole runs against a faulty or hostile service: every failed download names
its reason right after the file's path, the old copy stays whole, TempVers
stays empty, and the application is started all the same."""
import os
import re
import tempfile
import time
import unittest

from harness import TestServer
from test_update import FILES, FIRST, LAST, MTIME_NS, STRUCTURE, Run, put, read

OLD = b"old copy of a.bin"
NEW = bytes(range(256)) * 4  # 1024 bytes in three blocks of 400
AFTER = b"after"
SKIPPED = "Пропущено: "


def expect_lines(case, lines, patterns):
    case.assertEqual(len(lines), len(patterns), lines)
    for line, pattern in zip(lines, patterns):
        if isinstance(pattern, str):
            case.assertEqual(line, pattern)
        else:
            case.assertRegex(line, pattern)


class FaultyService(unittest.TestCase):
    def test_failed_downloads_keep_the_old_copy_and_log_why(self):
        a, z = "A", "Z"  # stand for the two files' local paths in a case's lines
        invalid = r"^Invalid data: GET reply "
        cases = [
            # name, switches, lines after the files' line, a.bin and z.txt after the run
            ("total below the status size", ["--get-total", "500"],
             [a, re.compile(invalid + "announces 500 bytes, the file's status 1024$"), z,
              re.compile(invalid + "announces 500 bytes, the file's status 5$")], OLD, None),
            ("total of a terabyte", ["--get-total", str(1 << 40)],
             [a, re.compile(invalid + "announces 1099511627776 bytes"), z,
              re.compile(invalid + "announces 1099511627776 bytes")], OLD, None),
            ("empty block before the end", ["--empty-block"],
             [a, re.compile(invalid + "block is empty"), z, re.compile(invalid + "block is empty")],
             OLD, None),
            ("GET answered with an error", ["--fail-get"],
             [a, "Injected failure of GET request (SERVER)", z,
              "Injected failure of GET request (SERVER)"], OLD, None),
            # The lost connection ends the pass at the next request.
            ("connection lost midway", ["--drop-after-bytes", "500"],
             [a, re.compile(r"\S"), re.compile(r"^Not connected")], OLD, None),
            ("reply trickled past the request time-out",
             ["--trickle-ms", "300", "--trickle-request", "GET"],
             [a, re.compile(r"^Receive: no answer within 2000 ms"), re.compile(r"^Not connected")],
             OLD, None),
        ]
        for name, switches, after_files, a_content, z_content in cases:
            with self.subTest(name), Run(self) as r:
                put(r.root, "a.bin", NEW)
                put(r.root, "z.txt", AFTER)
                put(r.folder.path, "a.bin", OLD, MTIME_NS - 9_000_000)
                with TestServer(r.root, extra=["--block-size", "400"] + switches) as server:
                    started = time.monotonic()
                    lines = r.run(server.settings(RequestTimeout=2))
                    took = time.monotonic() - started
                paths = {a: r.win("a.bin"), z: r.win("z.txt")}
                expect_lines(self, lines, [FIRST, STRUCTURE, FILES]
                             + [paths.get(p, p) if isinstance(p, str) else p for p in after_files]
                             + [LAST])
                self.assertEqual(read(r.local("a.bin")), a_content)
                if z_content is None:
                    self.assertFalse(os.path.exists(r.local("z.txt")))
                else:
                    self.assertEqual(read(r.local("z.txt")), z_content)
                self.assertEqual(r.temp_files(), [])
                self.assertEqual(r.launches(1), 1)
                # A bound, not a speed figure: no wait may outlast the time-outs.
                self.assertLess(took, 60, name)

    def test_connection_lost_during_the_last_listed_file(self):
        with Run(self) as r:
            put(r.root, "a.txt", AFTER)
            put(r.root, "z.bin", NEW)
            put(r.folder.path, "z.bin", OLD, MTIME_NS - 9_000_000)
            with TestServer(r.root, extra=["--block-size", "400",
                                           "--drop-after-bytes", "500"]) as server:
                lines = r.run(server.settings())
            expect_lines(self, lines, [FIRST, STRUCTURE, FILES, r.win("a.txt"), r.win("z.bin"),
                                       re.compile(r"\S"), LAST])
            self.assertNotIn(lines[5], (LAST, r.win("z.bin")))
            self.assertEqual(read(r.local("a.txt")), AFTER)
            self.assertEqual(read(r.local("z.bin")), OLD)
            self.assertEqual(r.temp_files(), [])
            self.assertEqual(r.launches(1), 1)

    def test_times_no_file_can_hold_skip_the_file_before_its_download(self):
        cases = [
            # name, switches, the local copy (of the same size or not)
            ("modify time not a number, sizes equal", ["--status-modify-time", "nan"],
             bytes(len(NEW))),
            ("modify time past year 9999", ["--status-modify-time", "1e308"], bytes(len(NEW))),
            ("creation time before 1601", ["--status-create-time", "-200000"], OLD),
        ]
        for name, switches, local in cases:
            with self.subTest(name), Run(self) as r:
                put(r.root, "a.bin", NEW)
                put(r.folder.path, "a.bin", local, MTIME_NS)
                with TestServer(r.root, extra=switches) as server:
                    lines = r.run(server.settings())
                expect_lines(self, lines, [FIRST, STRUCTURE, FILES,
                                           re.compile("^" + SKIPPED + r"a\.bin \(.+\)$"), LAST])
                self.assertEqual(read(r.local("a.bin")), local)
                self.assertEqual(r.temp_files(), [])
                self.assertEqual(r.launches(1), 1)


class HostileListing(unittest.TestCase):
    def test_names_windows_cannot_store_are_skipped_with_a_line(self):
        dirs = ["sub", "TarvelVers.log", "bad:dir", "NUL", "..\\up"]
        files = ["sub/x.txt", "ok2.txt", "ok2.txt:ads", "NUL.txt", "a.txt.", "..\\up.txt",
                 "con", "sub\\y.txt", "TarvelVers.log", "say \"hi\".txt"]
        with Run(self) as r, tempfile.TemporaryDirectory() as lists:
            for entry in ("sub\\x.txt", "ok2.txt", "sub\\y.txt"):
                put(r.root, entry, entry.encode())
            paths = {}
            for kind, entries in (("dirs", dirs), ("files", files)):
                paths[kind] = os.path.join(lists, kind + ".txt")
                with open(paths[kind], "w", encoding="utf-8") as f:
                    f.write("\n".join(entries) + "\n")
            with TestServer(r.root, extra=["--dirs-list", paths["dirs"],
                                           "--files-list", paths["files"]]) as server:
                lines = r.run(server.settings())
            skipped = lambda e: re.compile("^" + re.escape(SKIPPED + e + " (") + r".+\)$")
            expect_lines(self, lines, [
                FIRST, STRUCTURE,
                skipped("TarvelVers.log"), skipped("bad:dir"), skipped("NUL"),
                FILES,
                r.win("sub\\x.txt"), r.win("ok2.txt"),
                skipped("ok2.txt:ads"), skipped("NUL.txt"), skipped("a.txt."), skipped("con"),
                r.win("sub\\y.txt"), skipped("TarvelVers.log"), skipped("say \"hi\".txt"),
                LAST])
            for entry in ("sub\\x.txt", "ok2.txt", "sub\\y.txt"):
                self.assertEqual(read(r.local(entry)), entry.encode())
            self.assertTrue(os.path.isfile(r.folder.log_path))
            self.assertEqual(r.temp_files(), [])
            self.assertEqual(sorted(os.listdir(r.folder.path)),
                             sorted(["TarvelVers.exe", "Tarvel.exe", "TarvelVers.ini",
                                     "TarvelVers.log", "TempVers", "record.jsonl", "ok2.txt",
                                     "sub"]))
            self.assertEqual(sorted(os.listdir(r.local("sub"))), ["x.txt", "y.txt"])
            self.assertEqual(sorted(os.listdir(r.scratch.name)),
                             sorted(["root", os.path.basename(r.folder.path)]))
            self.assertEqual(r.launches(1), 1)


if __name__ == "__main__":
    unittest.main()
