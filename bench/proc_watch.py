# Runs one command and reports its wall time and its peak resident size, as
# the kernel kept it for the process (wait4's ru_maxrss, in KiB).
import os
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass


@dataclass
class RunResult:
    wall: float
    rc: int
    peak_kb: int
    stdout: str
    stderr: str


def run(cmd, cwd=None, env=None, timeout=1800):
    """Wine runs the Windows program in the process it was started as (wine.sh
    execs the loader), so that process's own peak is the program's: the Wine
    services it may start are not counted. Nothing runs beside the command
    while it runs: reading /proc every few milliseconds woke a process on the
    one CPU under test and slowed the measured run by up to 2x."""
    # Files, not pipes: Wine may leave a service process holding a pipe open.
    with tempfile.TemporaryFile("w+", errors="replace") as out, \
            tempfile.TemporaryFile("w+", errors="replace") as err:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=out, stderr=err,
                                stdin=subprocess.DEVNULL)
        timer = threading.Timer(timeout, proc.kill)
        timer.start()
        try:
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            timer.cancel()
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return RunResult(wall, proc.returncode, usage.ru_maxrss, out.read(), err.read())
