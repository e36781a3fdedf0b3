# Runs one command and reports its wall time and the peak resident size
# (VmHWM) of the largest process in its tree, read from /proc while it runs.
import os
import subprocess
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


def _hwm_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def _children(pid):
    kids = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                kids += [int(x) for x in f.read().split()]
    except OSError:
        pass
    return kids


def run(cmd, cwd=None, env=None, timeout=1800, poll=0.005):
    """Wine runs the Windows program in the process it was started as (the
    wine.sh script execs the loader), so the tree's root is the one to watch;
    descendants are rescanned now and then in case a tool forks."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, errors="replace")
    peak = 0
    tree = {proc.pid}
    last_scan = 0.0
    out_chunks, err_chunks = [], []
    def drain(stream, sink):
        for chunk in iter(lambda: stream.read(65536), ""):
            sink.append(chunk)

    readers = [threading.Thread(target=drain, args=(proc.stdout, out_chunks), daemon=True),
               threading.Thread(target=drain, args=(proc.stderr, err_chunks), daemon=True)]
    for r in readers:
        r.start()
    while proc.poll() is None:
        now = time.perf_counter()
        if now - start > timeout:
            proc.kill()
            proc.wait()
            break
        if now - last_scan > 0.1:
            last_scan = now
            frontier = list(tree)
            while frontier:
                for kid in _children(frontier.pop()):
                    if kid not in tree:
                        tree.add(kid)
                        frontier.append(kid)
        for pid in list(tree):
            peak = max(peak, _hwm_kb(pid))
        time.sleep(poll)
    wall = time.perf_counter() - start
    for r in readers:
        r.join()
    return RunResult(wall, proc.returncode, peak, "".join(out_chunks), "".join(err_chunks))
