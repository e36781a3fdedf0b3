"""Whole runs of the program in an empty folder: settings written back, run
log, exit code. The service is unreachable (a closed port), so each update
pass ends at the connection."""
import re
import unittest

from harness import ProgramFolder, closed_port

STAMP = r"\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d: "
FIRST = "Подключение к серверу: "
LAST = "Запуск приложения"


class ProgramRun(unittest.TestCase):
    def assertLogShape(self, lines, host):
        """First line with the host, closing line last, every line stamped."""
        self.assertGreaterEqual(len(lines), 2, lines)
        for line in lines:
            self.assertRegex(line, "^" + STAMP)
        self.assertEqual(lines[0][21:], FIRST + host)
        self.assertEqual(lines[-1][21:], LAST)

    def test_first_run_writes_back_twelve_keys_and_saves_its_log(self):
        with ProgramFolder() as folder:
            # Only the port is set, so that nothing can answer; every other key is new.
            folder.write_ini("[SERVER]\nPORT=%d\n" % closed_port())
            result = folder.run()
            self.assertEqual(result.returncode, 0, result.stdout)

            keys = [(s, k) for s, k, _ in folder.read_ini()]
            self.assertEqual(keys, [
                ("SERVER", "PORT"), ("SERVER", "UseTLS"), ("SERVER", "HOST"),
                ("SERVER", "RequestTimeout"), ("SERVER", "ConnectTimeOut"),
                ("SERVER", "USERNAME"), ("RUN", "FILENAME"), ("RUN", "PARAMETERS"),
                ("RUN", "DIRECTORY"), ("RUN", "ShowCmd"), ("RUN", "PAUSEONEXIT"),
                ("RUN", "PAUSEONSTART")])
            values = {k: v for _, k, v in folder.read_ini()}
            self.assertEqual(values["DIRECTORY"], folder.windows_path())
            self.assertEqual(values["UseTLS"], "1")
            self.assertEqual(values["PAUSEONSTART"], "1")
            self.assertEqual(values["PAUSEONEXIT"], "1")

            log = folder.read_log_bytes()
            self.assertFalse(log.startswith(b"\xef\xbb\xbf"), "no byte-order mark in code page 1251")
            self.assertLogShape(folder.read_log(), "127.0.0.1")

    def test_second_run_replaces_the_log(self):
        with ProgramFolder() as folder:
            port = closed_port()
            settings = "[SERVER]\nHOST=%s\nPORT=%d\nUseTLS=0\n[RUN]\nPAUSEONSTART=1\nPAUSEONEXIT=0\n"
            folder.write_ini(settings % ("127.0.0.1", port))
            self.assertEqual(folder.run().returncode, 0)
            self.assertLogShape(folder.read_log(), "127.0.0.1")

            folder.write_ini(settings % ("localhost", port))
            self.assertEqual(folder.run().returncode, 0)
            lines = folder.read_log()
            self.assertLogShape(lines, "localhost")
            self.assertFalse([l for l in lines if "127.0.0.1" in l], lines)
            self.assertNotIn("PASSWORD", [k for _, k, _ in folder.read_ini()])

    def test_log_starts_with_a_byte_order_mark_when_the_ansi_code_page_is_utf8(self):
        with ProgramFolder() as folder:
            folder.write_ini("[SERVER]\nPORT=%d\n[RUN]\nPAUSEONSTART=0\nPAUSEONEXIT=0\n"
                             % closed_port())
            # A locale without an ANSI code page of its own: Wine then uses 65001.
            result = folder.run(locale="hi_IN.UTF-8")
            self.assertEqual(result.returncode, 0, result.stdout)
            log = folder.read_log_bytes()
            self.assertTrue(log.startswith(b"\xef\xbb\xbf"), log[:20])
            lines = log[3:].decode("utf-8")[:-2].split("\r\n")
            self.assertLogShape(lines, "127.0.0.1")


if __name__ == "__main__":
    unittest.main()
