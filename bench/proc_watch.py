# Runs one command and reports its wall time and the peak resident size
# (VmHWM), read from /proc while it runs.
import os
import subprocess
import tempfile
import time
from dataclasses import dataclass


@dataclass
class RunResult:
    wall: float
    rc: int
    peak_kb: int
    stdout: str
    stderr: str


def _hwm_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run(cmd, cwd=None, env=None, timeout=1800, poll=0.005):
    """Wine runs the Windows program in the process it was started as (wine.sh
    execs the loader), so that process alone is watched: the Wine services it
    may start are not the program."""
    # Files, not pipes: Wine may leave a service process holding a pipe open.
    with tempfile.TemporaryFile("w+", errors="replace") as out, \
            tempfile.TemporaryFile("w+", errors="replace") as err:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=out, stderr=err,
                                stdin=subprocess.DEVNULL)
        peak, wall = _watch(proc, start, timeout, poll)
        out.seek(0)
        err.seek(0)
        return RunResult(wall, proc.returncode, peak, out.read(), err.read())


def _watch(proc, start, timeout, poll):
    peak = 0
    while proc.poll() is None:
        if time.perf_counter() - start > timeout:
            proc.kill()
            proc.wait()
            break
        peak = max(peak, _hwm_kb(proc.pid))
        time.sleep(poll)
    return peak, time.perf_counter() - start
