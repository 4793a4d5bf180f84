#!/usr/bin/env python3
"""Time of the parse node's export of a big scanline frame, against another build.

    bench/parse_export_time.py --before DIR [--build DIR] [--triangles N | --sample] [--rounds N] [--keep FOLDER]

Makes the scene of bench/big_frame_memory.py (samples/ with a ball of about a
million triangles, the subsurface pre-pass on) and runs the parse node
(BUILD/TDRender in parse mode, 320 x 240) on it alone, for each build in turn
(the order alternates from round to round): it answers "GoForIt", is asked
for frame 1, exports it (the shadow map's, the pre-pass's and the frame's
descriptions and objects files) and is let go with "SetQueueEntryDone".

For each run it prints
  - export: from "SetRequestedFrame" to the "AssetsReady" answer naming the
    frame's files (wall clock; the node looks for a request every 300 ms,
    so up to that much of it is waiting),
  - export cpu: the node's user and system time over the same span (the
    node does nothing else meanwhile, so this is the export's own),
  - whole run: from the start of the process to its end, with its user and
    system time, peak resident size and pages faulted in,
and at the end the medians and the ratios of this build over the other
(the goal of the export: at most 0.5).

The parse node listens on a fixed port: the script runs itself in a network
namespace of its own (tests/TestSupport/own-network.sh, needs root).
--keep FOLDER keeps the files the last run of each build wrote, in
FOLDER/before and FOLDER/build, for `cmp`.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import xmlrpc.client

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from big_frame_memory import make_scene  # noqa: E402

PORT = 11525
TICK = os.sysconf("SC_CLK_TCK")


def sample_scene(folder):
    """The bundled sample unchanged but for the subsurface pre-pass."""
    for name in os.listdir(os.path.join(ROOT, "samples")):
        shutil.copy(os.path.join(ROOT, "samples", name), folder)
    scene = os.path.join(folder, "sample.dv3")
    with open(scene) as f:
        text = f.read()
    with open(scene, "w") as f:
        f.write(text.replace("\tallowRayTracing 1\n", "\tallowRayTracing 1\n\tsubsurface 1\n"))
    return scene


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) / TICK, int(fields[12]) / TICK  # utime, stime


def call(client, method, *args):
    try:
        return getattr(client, method)(*args)
    except (ConnectionError, OSError, xmlrpc.client.Error):
        return None


def run_parse(build, scene, work, wrap=()):
    out = tempfile.mkdtemp(prefix="out-", dir=work)
    home = tempfile.mkdtemp(prefix="home-", dir=work)
    env = dict(os.environ, TMPDIR=out, HOME=home, XDG_DATA_HOME=home)
    started = time.monotonic()
    proc = subprocess.Popen(list(wrap) + [os.path.join(build, "TDRender"), build, scene, out, "320", "240"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    client = xmlrpc.client.ServerProxy("http://127.0.0.1:%d" % PORT)
    while call(client, "GoForIt") is None:
        if proc.poll() is not None or time.monotonic() - started > 120:
            sys.exit("the parse node did not answer: " + proc.stderr.read().decode(errors="replace"))
        time.sleep(0.005)
    user0, system0 = cpu_seconds(proc.pid)
    asked = time.monotonic()
    call(client, "SetRequestedFrame", 0)
    while True:
        answer = call(client, "AssetsReady")
        if answer and answer[0] == 1:
            break
        if (answer and answer[0] == -1) or proc.poll() is not None or time.monotonic() - asked > 600:
            sys.exit("the parse node did not export the frame: %r" % (answer,))
        time.sleep(0.005)
    ready = time.monotonic()
    user1, system1 = cpu_seconds(proc.pid)
    call(client, "SetQueueEntryDone")
    _, status, usage = os.wait4(proc.pid, 0)
    ended = time.monotonic()
    proc.stderr.close()
    return out, {
        "export": ready - asked,
        "export cpu": (user1 - user0) + (system1 - system0),
        "export user": user1 - user0,
        "export system": system1 - system0,
        "whole run": ended - started,
        "run user": usage.ru_utime,
        "run system": usage.ru_stime,
        "peak MiB": usage.ru_maxrss / 1024.0,
        "faults": usage.ru_minflt + usage.ru_majflt,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", required=True, help="the build to compare with")
    parser.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    parser.add_argument("--triangles", type=int, default=1000000)
    parser.add_argument("--sample", action="store_true", help="the bundled sample as it is (its own ball), with the "
                        "subsurface pre-pass on, instead of the big ball: for `cmp` of its files with --keep")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--keep", help="folder to keep each build's last files in")
    parser.add_argument("--wrap", default="", help="a command line the build's runs are started under "
                        "(for example \"perf record -g -o FILE\"; its figures are then the wrapper's)")
    options = parser.parse_args()
    if os.environ.get("PARSE_EXPORT_OWN_NETWORK") != "1":
        os.environ["PARSE_EXPORT_OWN_NETWORK"] = "1"
        script = os.path.join(ROOT, "tests", "TestSupport", "own-network.sh")
        os.execv(script, [script, sys.executable, os.path.abspath(__file__)] + sys.argv[1:])
    builds = [("before", os.path.abspath(options.before)), ("build", os.path.abspath(options.build))]
    work = tempfile.mkdtemp(prefix="parse-export-")
    try:
        scene_folder = os.path.join(work, "scene")
        os.mkdir(scene_folder)
        if options.sample:
            scene, count = sample_scene(scene_folder), 0
        else:
            scene, count = make_scene(scene_folder, options.triangles)
        print("scene: %d triangles in the ball; load %.1f" % (count, os.getloadavg()[0]), flush=True)
        results = {name: [] for name, _ in builds}
        for round_ in range(options.rounds):
            order = builds if round_ % 2 == 0 else builds[::-1]
            for name, build in order:
                out, figures = run_parse(build, scene, work, options.wrap.split() if name == "build" else ())
                results[name].append(figures)
                print("%-6s export %5.2f s (cpu %5.2f: user %5.2f, system %5.2f)  whole run %5.2f s "
                      "(user %5.2f, system %5.2f)  peak %6.1f MiB  faults %7d  load %.1f" %
                      (name, figures["export"], figures["export cpu"], figures["export user"],
                       figures["export system"], figures["whole run"], figures["run user"], figures["run system"],
                       figures["peak MiB"], figures["faults"], os.getloadavg()[0]), flush=True)
                if options.keep and round_ == options.rounds - 1:
                    target = os.path.join(options.keep, name)
                    shutil.rmtree(target, ignore_errors=True)
                    shutil.copytree(out, target, ignore=shutil.ignore_patterns("DravoTextureCache"))
                shutil.rmtree(out, ignore_errors=True)
        print()
        print("%-14s %10s %10s %8s" % ("median", "before", "build", "ratio"))
        for key in ("export", "export cpu", "whole run", "run user", "run system", "peak MiB", "faults"):
            before = statistics.median(r[key] for r in results["before"])
            now = statistics.median(r[key] for r in results["build"])
            print("%-14s %10.2f %10.2f %8.2f" % (key, before, now, now / before if before else float("nan")))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
