"""The launch at the end of a run: the configured program is started once,
after the log was saved, with the configured command line and folder. The
service is unreachable, so each update pass ends at the connection."""
import os
import unittest

from harness import ProgramFolder, closed_port, copy_fixture, read_records, windows_path

QUIET = "[RUN]\nPAUSEONSTART=0\nPAUSEONEXIT=0\n"


class Launch(unittest.TestCase):
    def run_program(self, folder, run_keys, runs=1):
        record = folder.file("record.jsonl")
        folder.write_ini("[SERVER]\nPORT=%d\nUseTLS=0\n%s%s" % (closed_port(), QUIET, run_keys))
        env = {"TV_FIXTURE_RECORD": windows_path(record), "TV_FIXTURE_LIFETIME_MS": "200",
               "TV_FIXTURE_WATCH": windows_path(folder.log_path)}
        for _ in range(runs):
            result = folder.run(env_extra=env)
            self.assertEqual(result.returncode, 0, result.stdout)
        return record

    def test_configured_program_started_once_per_run_after_the_log(self):
        with ProgramFolder() as folder:
            exe = copy_fixture(folder.file("main app/bin dir/app.exe"))
            work = folder.file("work dir")
            os.makedirs(work)
            record = self.run_program(folder, "FILENAME=%s\nPARAMETERS=first second\n"
                                      "DIRECTORY=%s\nShowCmd=SW_HIDE\n"
                                      % (windows_path(exe), windows_path(work)), runs=2)
            records = read_records(record, 2)
            self.assertEqual(len(records), 2, records)
            log_size = os.path.getsize(folder.log_path)
            for r in records:
                self.assertEqual(r["exe"], windows_path(exe))
                self.assertEqual(r["cmdline"], "first second")
                self.assertEqual(r["argv"], ["first", "second"])
                self.assertEqual(r["cwd"], windows_path(work))
                self.assertEqual(r["show_window"], 1, "ShowCmd is not consulted")
                self.assertEqual(r["startup_flags"], 0x41)
                # The log was complete on disk when the program started.
                self.assertEqual(r["watch_size"], log_size)
            self.assertEqual(read_records(record, 3, timeout=2), records, "one start per run")

    def test_default_relative_name_resolves_against_the_current_folder(self):
        with ProgramFolder() as folder:
            copy_fixture(folder.file("Tarvel.exe"))
            record = self.run_program(folder, "")
            records = read_records(record, 1)
            self.assertEqual(len(records), 1, records)
            self.assertEqual(records[0]["exe"], folder.windows_path("Tarvel.exe"))
            self.assertEqual(records[0]["cwd"], folder.windows_path())

    def test_missing_program_is_not_reported(self):
        with ProgramFolder() as folder:
            copy_fixture(folder.file("Tarvel.exe"))  # no extension is added to the name
            record = self.run_program(folder, "FILENAME=Tarvel\n")
            lines = folder.read_log()
            self.assertEqual(lines[-1][21:], "Запуск приложения")
            self.assertEqual(len(lines), 3, lines)
            self.assertEqual(read_records(record, 1, timeout=3), [])


if __name__ == "__main__":
    unittest.main()
