#!/usr/bin/env python3
"""Times each stage of scripts/render-sample.sh and how much of it is waiting.

    bench/render_sample_waits.py [--runs N] [render-sample.sh arguments]

Every line the script prints gets a time stamp; the lines that open a stage
("== Building", "Launching TDRender", "Parser assets are ready",
"Rendering 2 of 3", ...) split the run into stages. Meanwhile the processor
time of every thread of the run's process tree (the script, the driver and
the render nodes) is sampled every 2 ms; a sample in which the whole tree ran
(or stood ready to run) for less than a tenth of the interval, and in which
no thread of it is running at its end, counts as waiting: every process of the road sleeps, in a poll or waiting for an
answer. Such a sample is the render
node's own when the main thread of a render node sleeps in a timed sleep
there (its 300 ms and 100 ms loops and its final wait for "PercentDone",
which the node's design fixes); every other one is the driver's: the node is
gone or ready and the driver has not looked yet. The render stage is
everything from "== Rendering" to the end. Prints the stages of the median
run and, over all runs, the driver's waiting share of the render stage (goal:
at most 0.10) beside the whole road's. Linux only (/proc).
"""

import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PERIOD = 0.002
IDLE_FRACTION = 0.1
STAGES = ("== ", "Launching TDRender", "Parser process is ready", "Parser assets are ready", "Rendering ", "Wrote ")


def tree(pid):
    """pid and its descendants, through the kernel's child lists."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for tid in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{tid}/children") as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return out


def thread_times(pids):
    """Nanoseconds running or ready to run of every thread of the processes,
    and whether one of them is running (or in an uninterruptible wait) now."""
    times, running = {}, False
    for p in pids:
        try:
            tids = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{p}/task/{tid}/schedstat") as f:
                    # time on a processor and time runnable in the run
                    # queue: a thread the loaded machine keeps waiting for a
                    # processor wants to work and is not waiting for an answer
                    on_cpu, queued = f.read().split()[:2]
                    times[(p, tid)] = int(on_cpu) + int(queued)
                # The kernel adds a running thread's time only at its clock
                # ticks, which can be longer apart than a sample.
                with open(f"/proc/{p}/task/{tid}/stat") as f:
                    running = running or f.read().rsplit(")", 1)[1].split()[0] in ("R", "D")
            except (OSError, ValueError, IndexError):
                pass
    return times, running


def node_sleeps(pid):
    """True when pid is a render node whose main thread is in a timed sleep."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            if f.read().strip() != "TDRender":
                return False
        with open(f"/proc/{pid}/wchan") as f:
            return "nanosleep" in f.read()
    except OSError:
        return False


class Sampler(threading.Thread):
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.stop = pid, False
        self.idle, self.node_idle = [], []  # (start, end) of waiting samples: all, the node's own

    def run(self):
        last, then = thread_times(tree(self.pid))[0], time.monotonic()
        while not self.stop:
            time.sleep(PERIOD)
            pids = tree(self.pid)
            (now_times, running), now = thread_times(pids), time.monotonic()
            busy = sum(t - last.get(k, 0) for k, t in now_times.items() if t >= last.get(k, 0))
            if not running and busy < IDLE_FRACTION * (now - then) * 1e9:
                self.idle.append((then, now))
                if any(node_sleeps(p) for p in pids):
                    self.node_idle.append((then, now))
            last, then = now_times, now


def one_run(args):
    out_dir = tempfile.mkdtemp(prefix="render-sample-waits-")
    proc = subprocess.Popen([os.path.join(ROOT, "scripts/render-sample.sh")] + args, cwd=out_dir,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
    sampler = Sampler(proc.pid)
    sampler.start()
    start = time.monotonic()
    marks = [(start, "(start)")]
    for line in proc.stdout:
        line = line.rstrip("\n")
        if line.startswith(STAGES):
            marks.append((time.monotonic(), line.strip()))
    proc.wait()
    end = time.monotonic()
    sampler.stop = True
    sampler.join()
    subprocess.run(["rm", "-rf", out_dir])
    if proc.returncode != 0:
        sys.exit(f"render-sample.sh failed (status {proc.returncode})")
    marks.append((end, "(end)"))

    def waiting(a, b, spans):
        return sum(max(0.0, min(e, b) - max(s, a)) for s, e in spans)

    def driver(a, b):
        return waiting(a, b, sampler.idle) - waiting(a, b, sampler.node_idle)

    stages = [(name, b - a, waiting(a, b, sampler.idle), driver(a, b)) for (a, name), (b, _) in zip(marks, marks[1:])]
    r = next(t for t, name in marks if name.startswith("== Rendering"))
    return stages, end - r, waiting(r, end, sampler.idle), driver(r, end)


def main():
    args, runs = sys.argv[1:], 5
    if args[:1] == ["--runs"]:
        runs, args = int(args[1]), args[2:]
    results = [one_run(args) for _ in range(runs)]
    shares = [d / r for _, r, _, d in results]
    road = [w / r for _, r, w, _ in results]
    median = sorted(range(runs), key=lambda i: shares[i])[runs // 2]
    stages, render, wait, drv = results[median]
    print(f"{'stage (median run)':60} {'wall s':>8} {'waiting s':>10} {'driver s':>9}")
    for name, wall, w, d in stages:
        print(f"{name[:60]:60} {wall:8.3f} {w:10.3f} {d:9.3f}")
    print(f"render stage: {render:.3f} s, waiting {wait:.3f} s, of it the driver's {drv:.3f} s")
    print("driver's waiting share of the render stage, each run: " + " ".join(f"{s:.3f}" for s in shares))
    print(f"whole road's waiting share (median of {runs}): {statistics.median(road):.3f}")
    print(f"render stage (median of {runs}): {statistics.median([r for _, r, _, _ in results]):.3f} s")
    print(f"driver's waiting share (median of {runs}): {statistics.median(shares):.3f} (goal at most 0.10)")


if __name__ == "__main__":
    main()
