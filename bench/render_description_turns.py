#!/usr/bin/env python3
"""The frame's handling time and peak of one kept description, two builds in turn.

Runs BUILD/bench/render_description and BEFORE/bench/render_description on
the same description (one kept by big_frame_memory.py --keep), alternating
which goes first each round, and prints each run's frame handling time
(from the frame's end call to its data freed) and peak, the load average
before each pair, the medians and the ratio of the medians. Each build's
pictures are compared with the first of the other build's, tile by tile as
the picture holds them (exrmaketiled writes each in one tile order first:
the render's tile file holds its tiles in the order they were done).

  bench/render_description_turns.py --before DIR [--build DIR] [--rounds N] [--steps] DESCRIPTION.xml

--steps sets DRAVO_FRAME_STEPS, so that the engine prints each step's time.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(build, description, picture, steps):
    env = dict(os.environ, TMPDIR=os.path.dirname(os.path.abspath(description)))
    if steps:
        env["DRAVO_FRAME_STEPS"] = "1"
    done = subprocess.run([os.path.join(build, "bench", "render_description"), description, picture], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    found = re.search(r"after the render ([0-9.]+) MiB \(status (\d+)\); frame handling ([0-9.]+) s", done.stdout)
    if done.returncode != 0 or not found:
        sys.exit("%s failed (%d): %s%s" % (build, done.returncode, done.stdout, done.stderr[-2000:]))
    stepped = [line for line in done.stderr.splitlines() if line.startswith("frame step")]
    return float(found.group(3)), float(found.group(1)), stepped


def in_one_order(picture, folder):
    ordered = os.path.join(folder, "ordered-" + os.path.basename(picture))
    subprocess.run(["exrmaketiled", picture, ordered], check=True, stdout=subprocess.DEVNULL)
    with open(ordered, "rb") as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("description")
    parser.add_argument("--before", required=True, help="the build to compare with")
    parser.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--steps", action="store_true")
    options = parser.parse_args()
    builds = [("build", options.build), ("before", options.before)]
    times = {name: [] for name, _ in builds}
    peaks = {name: [] for name, _ in builds}
    folder = tempfile.mkdtemp(prefix="turns-")
    try:
        pictures = {}
        for r in range(options.rounds):
            load = os.getloadavg()[0]
            order = builds if r % 2 == 0 else builds[::-1]
            line = ["round %d (load %.1f):" % (r + 1, load)]
            for name, build in order:
                picture = os.path.join(folder, "%s-%d.exr" % (name, r))
                seconds, peak, stepped = run(build, options.description, picture, options.steps)
                times[name].append(seconds)
                peaks[name].append(peak)
                line.append("%s %.3f s %.1f MiB" % (name, seconds, peak))
                for step in stepped:
                    print("  %s %s" % (name, step))
                pixels = in_one_order(picture, folder)
                pictures.setdefault(name, pixels)
                if pixels != pictures[name]:
                    print("  %s: picture of round %d differs from its first" % (name, r + 1))
            print(" ".join(line), flush=True)
        same = pictures["build"] == pictures["before"]
        ratio = statistics.median(times["build"]) / statistics.median(times["before"])
        for name, _ in builds:
            print("%s: median %.3f s (%.3f to %.3f), peak %.1f to %.1f MiB" %
                  (name, statistics.median(times[name]), min(times[name]), max(times[name]), min(peaks[name]),
                   max(peaks[name])))
        print("ratio of medians %.2f; pairs %s; pictures %s" %
              (ratio, " ".join("%.2f" % (a / b) for a, b in zip(times["build"], times["before"])),
               "the same" if same else "DIFFER"))
        return 0 if same else 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
