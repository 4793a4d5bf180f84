#!/usr/bin/env python3
"""Start-up of the render node: shared objects, memory and time to answer.

    bench/rendernode_startup.py [--runs N] [path/to/TDRender]

For each run (5 by default) it starts TDRender (build-release/TDRender by
default) in render mode on a free local port and
  - times the start until the first XML-RPC answer ("Hello", asked every
    millisecond from the moment the process is started),
  - counts the shared objects mapped into the process at that moment,
then releases it with "GoForIt" (the description it names does not exist, so
it ends at once); and it runs the node once more without a server
("TDRender 0" with a missing description) for the peak resident size of a
run that ends at once.

The same is measured with the libraries the node used to load at every start
preloaded (the path tracer's image library and libcurl, which the node now
loads only when it reads an image or makes a request), and both columns and
their ratio are printed. Goals: at most 60 shared objects, under 60 MB peak,
at most 0.1 s to the first answer. Linux only (/proc).
"""

import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import xmlrpc.client

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EAGER = ["libOpenImageIO.so.2.4", "libcurl.so.4"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def mapped_objects(pid):
    names = set()
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 6 and ".so" in os.path.basename(parts[5]):
                names.add(parts[5])
    return len(names)


def environment(folder, preload):
    env = dict(os.environ, XDG_DATA_HOME=folder)
    if preload:
        env["LD_PRELOAD"] = " ".join(preload)
    return env


def answer_run(node, preload):
    folder = tempfile.mkdtemp(prefix="rendernode-startup-")
    port = free_port()
    missing = os.path.join(folder, "missing.xml")
    start = time.monotonic()
    proc = subprocess.Popen([node, str(port), missing, os.path.join(folder, "tile.exr"), folder],
                            env=environment(folder, preload), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    client = xmlrpc.client.ServerProxy(f"http://127.0.0.1:{port}")
    answered = None
    while time.monotonic() - start < 30:
        try:
            client.Hello()
            answered = time.monotonic() - start
            break
        except (ConnectionError, OSError, xmlrpc.client.ProtocolError):
            if proc.poll() is not None:
                break
            time.sleep(0.001)
    objects = mapped_objects(proc.pid) if answered is not None and proc.poll() is None else 0
    try:
        client.GoForIt()
    except (ConnectionError, OSError, xmlrpc.client.Error):
        pass
    try:
        proc.wait(timeout=70)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    subprocess.run(["rm", "-rf", folder])
    if answered is None:
        sys.exit("the render node did not answer")
    return answered, objects


def peak_run(node, preload):
    folder = tempfile.mkdtemp(prefix="rendernode-startup-")
    proc = subprocess.Popen([node, "0", os.path.join(folder, "missing.xml"), os.path.join(folder, "tile.exr"), folder],
                            env=environment(folder, preload), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(proc.pid, 0)
    subprocess.run(["rm", "-rf", folder])
    return usage.ru_maxrss / 1024.0  # MiB


def measure(node, preload, runs):
    answers, objects, peaks = [], [], []
    for _ in range(runs):
        a, o = answer_run(node, preload)
        answers.append(a)
        objects.append(o)
        peaks.append(peak_run(node, preload))
    return statistics.median(objects), statistics.median(peaks), statistics.median(answers)


def main():
    args, runs = sys.argv[1:], 5
    if args[:1] == ["--runs"]:
        runs, args = int(args[1]), args[2:]
    node = args[0] if args else os.path.join(ROOT, "build-release", "TDRender")
    now = measure(node, [], runs)
    before = measure(node, EAGER, runs)
    print(f"medians of {runs} runs of {node}")
    print(f"{'':36} {'as built':>10} {'eager libs':>11} {'ratio':>7}")
    rows = [("shared objects mapped at the answer", "%.0f", 0), ("peak of a run that ends at once, MiB", "%.1f", 1),
            ("start to the first answer, s", "%.3f", 2)]
    for name, fmt, i in rows:
        print(f"{name:36} {fmt % now[i]:>10} {fmt % before[i]:>11} {now[i] / before[i]:7.2f}")
    print("goals: at most 60 shared objects, under 60 MiB, at most 0.1 s: " +
          ("met" if now[0] <= 60 and now[1] < 60 and now[2] <= 0.1 else "NOT met"))


if __name__ == "__main__":
    main()
