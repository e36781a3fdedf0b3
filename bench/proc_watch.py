# Runs one command and reports its wall time and its peak resident size.
import os
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass

# Often enough to see the peak of any run worth measuring, rarely enough not
# to disturb it: reading /proc every 5 ms woke a process on the one CPU under
# test 200 times a second and made the 1 GiB plain run up to twice as slow.
SAMPLE_SECONDS = 0.05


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


def run(cmd, cwd=None, env=None, timeout=1800):
    """Wine runs the Windows program in the process it was started as (wine.sh
    execs the loader), so that process alone is watched: the Wine services it
    may start are not the program. VmHWM belongs to the image the process
    runs last (the program), so it is sampled; wait4's ru_maxrss, which also
    keeps the peaks of the loaders before it, stands in only for a run too
    short to be sampled."""
    # Files, not pipes: Wine may leave a service process holding a pipe open.
    with tempfile.TemporaryFile("w+", errors="replace") as out, \
            tempfile.TemporaryFile("w+", errors="replace") as err:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=out, stderr=err,
                                stdin=subprocess.DEVNULL)
        done = threading.Event()
        sampled = [0]

        def sample():
            while not done.wait(SAMPLE_SECONDS):
                sampled[0] = max(sampled[0], _hwm_kb(proc.pid))

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        timer = threading.Timer(timeout, proc.kill)
        timer.start()
        try:
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            timer.cancel()
            done.set()
        wall = time.perf_counter() - start
        sampler.join()
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return RunResult(wall, proc.returncode, sampled[0] or usage.ru_maxrss, out.read(),
                         err.read())
