"""Whole update runs against the test service: the tree on disk, the log and
the launch, on the normal paths and the failure paths."""
import os
import re
import tempfile
import unittest

from harness import (PROGRAM, WIN_BIN, ProgramFolder, TestServer, closed_port, copy_fixture,
                     read_records, run_fixture, windows_path)

STAMP = re.compile(r"^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d: ")
FIRST = "Подключение к серверу: 127.0.0.1"
STRUCTURE = "Проверка структуры"
FILES = "Проверка файлов"
LAST = "Запуск приложения"
# Whole milliseconds, as the service reports them and the program sets them.
MTIME_NS = 1_600_000_000_123 * 1_000_000
ATIME_NS = 1_600_000_100_456 * 1_000_000
FILE_STAMP = r"\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d-\d{3}"


def computer_name():
    with tempfile.TemporaryDirectory() as d:
        record = os.path.join(d, "r.jsonl")
        run_fixture({"TV_FIXTURE_RECORD": windows_path(record), "TV_FIXTURE_LIFETIME_MS": "0"})
        return read_records(record, 1)[0]["computer"]


def put(root, entry, content, mtime_ns=MTIME_NS):
    """A file at the service-relative `entry` (backslashes), with known times."""
    path = os.path.join(root, *entry.split("\\"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)
    os.utime(path, ns=(ATIME_NS, mtime_ns))
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Run:
    """One program folder and a served root side by side in a scratch folder."""

    def __init__(self, case):
        self.case = case
        self.scratch = tempfile.TemporaryDirectory(prefix="tv-update-")
        self.root = os.path.join(self.scratch.name, "root")
        os.makedirs(self.root)
        self.folder = ProgramFolder(parent=self.scratch.name)
        self.record = self.folder.file("record.jsonl")
        copy_fixture(self.folder.file("Tarvel.exe"))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.folder.__exit__()
        self.scratch.cleanup()

    def local(self, entry):
        return os.path.join(self.folder.path, *entry.split("\\"))

    def win(self, entry):
        return self.folder.windows_path() + "\\" + entry

    def run(self, server_settings, env=None):
        """Runs the program once; gives the log's texts without their stamps."""
        self.folder.write_ini(server_settings + "[RUN]\nPAUSEONSTART=0\nPAUSEONEXIT=0\n")
        extra = {"TV_FIXTURE_RECORD": windows_path(self.record), "TV_FIXTURE_LIFETIME_MS": "100"}
        extra.update(env or {})
        result = self.folder.run(env_extra=extra)
        self.case.assertEqual(result.returncode, 0, result.stdout)
        lines = self.folder.read_log()
        for line in lines:
            self.case.assertRegex(line, STAMP)
        return [line[21:] for line in lines]

    def temp_files(self):
        temp = self.folder.file("TempVers")
        return sorted(os.listdir(temp)) if os.path.isdir(temp) else None

    def launches(self, count):
        return len(read_records(self.record, count))


class NormalPaths(unittest.TestCase):
    TREE = {
        "a.txt": b"alpha\r\n",
        "ab": b"short entry",
        "sub\\deep\\b.bin": bytes(range(256)) * 40,
        "notes.v1.2": b"several points",
    }

    def first_and_second_run(self, tls):
        with Run(self) as r:
            for entry, content in self.TREE.items():
                put(r.root, entry, content)
            put(r.root, "empty.dat", b"")
            put(r.root, "kept-empty.dat", b"")
            os.makedirs(os.path.join(r.root, "only\\folder".replace("\\", os.sep)))
            with open(r.local("kept-empty.dat"), "wb") as f:
                f.write(b"local content")
            with TestServer(r.root, tls=tls) as server:
                lines = r.run(server.settings())
                fetched = sorted(entry for entry in self.TREE)
                self.assertEqual(lines[:3], [FIRST, STRUCTURE, FILES])
                self.assertEqual(lines[-1], LAST)
                self.assertEqual(sorted(lines[3:-1]), sorted(r.win(e) for e in fetched))
                for entry, content in self.TREE.items():
                    path = r.local(entry)
                    st = os.stat(path)  # before reading, which moves the access time
                    self.assertEqual(st.st_mtime_ns, MTIME_NS, entry)
                    self.assertEqual(st.st_atime_ns, ATIME_NS, entry)
                    self.assertEqual(read(path), content, entry)
                self.assertFalse(os.path.exists(r.local("empty.dat")))
                self.assertEqual(read(r.local("kept-empty.dat")), b"local content")
                self.assertTrue(os.path.isdir(r.local("only\\folder")))
                self.assertEqual(r.temp_files(), [])
                self.assertFalse([n for n in os.listdir(r.folder.path) if n.endswith(".old")])

                self.assertEqual(r.run(server.settings()), [FIRST, STRUCTURE, FILES, LAST])
                self.assertEqual(r.launches(2), 2)

    def test_first_run_into_an_empty_folder_then_nothing_fetched_plain(self):
        self.first_and_second_run(tls=False)

    def test_first_run_into_an_empty_folder_then_nothing_fetched_tls(self):
        self.first_and_second_run(tls=True)

    def test_cyrillic_names(self):
        with Run(self) as r:
            entry = "Данные\\отчёт.txt"
            put(r.root, entry, "текст".encode("utf-8"))
            with TestServer(r.root) as server:
                lines = r.run(server.settings())
            self.assertEqual(lines[3:-1], [r.win(entry)])
            self.assertEqual(os.stat(r.local(entry)).st_mtime_ns, MTIME_NS)
            self.assertEqual(read(r.local(entry)), "текст".encode("utf-8"))
            self.assertEqual(r.temp_files(), [])

    def test_changed_files_are_replaced_and_unchanged_ones_kept(self):
        with Run(self) as r:
            put(r.root, "size.txt", b"new and longer")
            put(r.root, "time.txt", b"same size")
            put(r.root, "same.txt", b"unchanged")
            for entry, content, mtime in [("size.txt", b"old", MTIME_NS),
                                          ("time.txt", b"SAME SIZE", MTIME_NS - 1_000_000),
                                          ("same.txt", b"UNCHANGED", MTIME_NS)]:
                put(r.folder.path, entry, content, mtime)
            with TestServer(r.root) as server:
                lines = r.run(server.settings())
            self.assertEqual(lines[3:-1], [r.win("size.txt"), r.win("time.txt")])
            self.assertEqual(read(r.local("size.txt")), b"new and longer")
            self.assertEqual(read(r.local("time.txt")), b"same size")
            self.assertEqual(read(r.local("same.txt")), b"UNCHANGED")  # contents are not compared
            self.assertEqual(r.temp_files(), [])
            self.assertEqual(sorted(os.listdir(r.folder.path)),
                             sorted([PROGRAM, "Tarvel.exe", "TarvelVers.ini", "TarvelVers.log",
                                     "TempVers", "record.jsonl", "same.txt", "size.txt",
                                     "time.txt"]))

    def test_workstation_files(self):
        name = computer_name()
        other = "OTHER" + name[:1]
        taken = ["cfg\\(%s)\\a.def" % name, "(%s)\\a.def" % name, "a(%s).DEF" % name,
                 "notes(%s).txt" % other, "x(%s).Def" % name]
        skipped = ["cfg\\(%s)\\a.def" % other, "b.def", "c.Def"]
        if name.lower() != name:
            skipped.append("cfg\\(%s)\\a.def" % name.lower())
        with Run(self) as r:
            for entry in taken + skipped:
                put(r.root, entry, entry.encode("utf-8"))
            with TestServer(r.root) as server:
                lines = r.run(server.settings())
            self.assertEqual(sorted(lines[3:-1]), sorted(r.win(e) for e in taken))
            for entry in skipped:
                self.assertFalse(os.path.exists(r.local(entry)), entry)
            self.assertTrue(os.path.isdir(r.local("cfg\\(%s)" % other)))

    def test_hostile_entries_stay_inside_the_program_folder(self):
        with Run(self) as r:
            # Names Windows or Wine fold into "..", and a drive form.
            put(r.root, "...\\up1.txt", b"x")
            put(r.root, "a\\...\\up2.txt", b"x")
            put(r.root, "C:up3.txt", b"x")
            put(r.root, "good.txt", b"good")
            with TestServer(r.root) as server:
                lines = r.run(server.settings())
            self.assertEqual(lines[-1], LAST)
            self.assertIn(r.win("good.txt"), lines)
            self.assertEqual(sorted(os.listdir(r.scratch.name)),
                             sorted(["root", os.path.basename(r.folder.path)]))
            outside = [os.path.join(dirpath, f)
                       for dirpath, _, names in os.walk(r.scratch.name)
                       for f in names if f.startswith("up") and not dirpath.startswith(r.root)]
            for path in outside:
                self.assertTrue(path.startswith(r.folder.path + os.sep), path)
            parent = os.path.dirname(r.scratch.name)
            for n in ("up1.txt", "up2.txt", "up3.txt"):
                self.assertFalse(os.path.exists(os.path.join(parent, n)), n)

    def test_own_executable_is_replaced_with_a_backup_beside_it(self):
        with Run(self) as r:
            old = read(r.folder.file(PROGRAM))
            new = old + b"\0"
            put(r.root, "tarvelvers.EXE", new)  # another letter case
            with TestServer(r.root) as server:
                lines = r.run(server.settings())
                self.assertEqual(lines[3:-1], [r.win("tarvelvers.EXE")])
                names = os.listdir(r.folder.path)
                backups = [n for n in names if re.fullmatch("tarvelvers-" + FILE_STAMP + r"\.EXE", n)]
                self.assertEqual(len(backups), 1, names)
                self.assertEqual(read(r.folder.file(backups[0])), old)
                current = [n for n in names if n.lower() == "tarvelvers.exe"]
                self.assertEqual(len(current), 1, names)
                self.assertEqual(read(r.folder.file(current[0])), new)
                self.assertEqual(r.temp_files(), [])
                self.assertEqual(r.launches(1), 1)


class FailurePaths(unittest.TestCase):
    def test_connection_refused(self):
        with Run(self) as r:
            lines = r.run("[SERVER]\nPORT=%d\nUseTLS=0\nConnectTimeOut=5\n" % closed_port())
            self.assertEqual([lines[0], lines[-1]], [FIRST, LAST])
            self.assertEqual(len(lines), 3, lines)
            self.assertEqual(r.temp_files(), None)
            self.assertEqual(r.launches(1), 1)

    def test_stalled_service_times_out_after_the_structure_line(self):
        with Run(self) as r:
            with TestServer(r.root, extra=["--stall"]) as server:
                lines = r.run(server.settings(RequestTimeout=2))
            self.assertEqual(lines[:2], [FIRST, STRUCTURE])
            self.assertEqual(len(lines), 4, lines)
            self.assertEqual(lines[-1], LAST)
            self.assertEqual(r.launches(1), 1)

    def test_refused_credentials(self):
        for tls in (False, True):
            with self.subTest(tls=tls), Run(self) as r:
                put(r.root, "sub\\a.txt", b"a")
                with TestServer(r.root, tls=tls) as server:
                    lines = r.run(server.settings(PASSWORD="wrong"))
                self.assertEqual(len(lines), 4, lines)
                self.assertEqual([lines[0], lines[1], lines[3]], [FIRST, STRUCTURE, LAST])
                self.assertNotIn(lines[2], (FILES, ""))
                self.assertFalse(os.path.exists(r.local("sub")))
                self.assertEqual(r.temp_files(), None)
                self.assertEqual(r.launches(1), 1)

    def test_download_dropped_midway(self):
        with Run(self) as r:
            put(r.root, "big.bin", b"N" * 3000)
            put(r.root, "next.txt", b"next")
            put(r.folder.path, "big.bin", b"old copy", MTIME_NS - 5_000_000)
            with TestServer(r.root, extra=["--block-size", "1000",
                                           "--drop-after-bytes", "1500"]) as server:
                lines = r.run(server.settings())
            self.assertEqual(lines[3], r.win("big.bin"))
            self.assertNotIn(lines[4], (LAST, r.win("next.txt")))  # why the download failed
            self.assertEqual(read(r.local("big.bin")), b"old copy")
            self.assertEqual(r.temp_files(), [])
            # The next entry is visited: over the lost connection its status
            # request fails and ends the pass with the failure's text.
            self.assertEqual(lines[-1], LAST)
            self.assertEqual(len(lines), 7, lines)
            self.assertFalse(os.path.exists(r.local("next.txt")))

    def test_status_failure_mid_pass_keeps_what_is_in_place(self):
        with Run(self) as r:
            for entry in ("a.txt", "b.txt", "c.txt"):
                put(r.root, entry, entry.encode())
            with TestServer(r.root, extra=["--fail-status-after", "1"]) as server:
                lines = r.run(server.settings())
            self.assertEqual(lines[:4], [FIRST, STRUCTURE, FILES, r.win("a.txt")])
            self.assertEqual(len(lines), 6, lines)
            self.assertIn("STATUS", lines[4])
            self.assertEqual(read(r.local("a.txt")), b"a.txt")
            self.assertFalse(os.path.exists(r.local("b.txt")))

    def test_long_local_path_ends_the_pass_after_the_move(self):
        with Run(self) as r:
            head = r.folder.windows_path() + "\\"
            folder_entry = "d" * (200 - len(head))
            entry = folder_entry + "\\" + "f" * (250 - len(head) - len(folder_entry) - 1)
            self.assertEqual(len(head + entry), 250)
            put(r.root, entry, b"long")
            put(r.root, "z.txt", b"after")
            with TestServer(r.root) as server:
                for _ in range(2):  # brought in again at every run
                    lines = r.run(server.settings())
                    self.assertEqual(lines[3], r.win(entry))
                    self.assertEqual(len(lines), 6, lines)
                    self.assertIn("too long", lines[4])
            self.assertEqual(read(r.local(entry)), b"long")
            self.assertNotEqual(os.stat(r.local(entry)).st_mtime_ns, MTIME_NS)
            self.assertFalse(os.path.exists(r.local("z.txt")))

    def test_move_into_place_refused_old_copy_stays_download_deleted(self):
        with Run(self) as r:
            put(r.root, "blocked.bin", b"new")
            put(r.root, "c.txt", b"after")
            os.makedirs(r.local("blocked.bin"))  # a folder stands in the way
            with TestServer(r.root) as server:
                lines = r.run(server.settings())
            self.assertEqual(len(lines), 7, lines)
            self.assertEqual([lines[3], lines[5]], [r.win("blocked.bin"), r.win("c.txt")])
            self.assertRegex(lines[4], r"^Cannot move .*TempVers\\blocked\.bin~" + FILE_STAMP
                             + r" to .*blocked\.bin: ")
            self.assertTrue(os.path.isdir(r.local("blocked.bin")))
            self.assertEqual(r.temp_files(), [])
            self.assertEqual(read(r.local("c.txt")), b"after")
            self.assertEqual(r.launches(1), 1)

    def test_file_held_open_is_fetched_but_the_old_copy_stays(self):
        with Run(self) as r:
            put(r.root, "held.bin", b"new")
            put(r.root, "z.txt", b"after")
            put(r.folder.path, "held.bin", b"new", MTIME_NS)  # equal, but unreadable
            ready = os.path.join(r.scratch.name, "held.jsonl")
            holder = start_holder(r.local("held.bin"), ready)
            try:
                self.assertTrue(read_records(ready, 1)[0]["held"])
                with TestServer(r.root) as server:
                    lines = r.run(server.settings())
            finally:
                holder.terminate()
                holder.wait()
            self.assertEqual(len(lines), 7, lines)
            self.assertEqual([lines[3], lines[5]], [r.win("held.bin"), r.win("z.txt")])
            self.assertTrue(lines[4].startswith("Cannot move "), lines[4])
            self.assertEqual(read(r.local("held.bin")), b"new")
            self.assertEqual(r.temp_files(), [])
            self.assertEqual(sorted(os.listdir(r.folder.path)),
                             sorted([PROGRAM, "Tarvel.exe", "TarvelVers.ini", "TarvelVers.log",
                                     "TempVers", "record.jsonl", "held.bin", "z.txt"]))


def start_holder(path, record):
    from harness import start_fixture
    return start_fixture({"TV_FIXTURE_HOLD": windows_path(path),
                          "TV_FIXTURE_RECORD": windows_path(record),
                          "TV_FIXTURE_LIFETIME_MS": "60000"})


if __name__ == "__main__":
    unittest.main()
