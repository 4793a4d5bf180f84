#!/usr/bin/env python3
"""Peak memory of each render node of a big scanline frame.

Makes a copy of samples/ whose ball is a sphere of about a million triangles
(--triangles), with the subsurface pre-pass on, and drives it through the
render road (build-release/TDRenderDriver: a parse node, then a render node
for each description) at 320 x 240. While it runs, every TDRender process of
the run is sampled every 5 ms for its peak resident size (VmHWM of
/proc/<pid>/status); the script prints each node's arguments and peak in MiB.

  bench/big_frame_memory.py [--triangles N] [--keep FOLDER] [--build DIR] [--node PROGRAM] [--picture FILE]

--keep links the render descriptions the parse node writes (the .xml and
.objs files) into FOLDER, which must be on the file system of $TMPDIR, so
that one render can be profiled alone with build-release/bench/
render_description (see bench/README.md). --node runs another program as
the render node (the build's TDRender by default), for example a script that
starts the parse run (the one whose first argument is not a number) under a
profiler and execs the build's TDRender otherwise. --picture copies the
frame's picture (a PNG file) to FILE, to compare two builds' with cmp.
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write_sphere(path, triangles, radius=0.25):
    # rings x segments quads, two triangles each, the poles' fans included.
    segments = max(8, int(math.sqrt(triangles)))
    rings = max(4, triangles // (2 * segments))
    with open(path, "w") as out:
        out.write("v 0 %g 0\n" % radius)
        for r in range(1, rings):
            theta = math.pi * r / rings
            y = radius * math.cos(theta)
            s = radius * math.sin(theta)
            for k in range(segments):
                phi = 2 * math.pi * k / segments
                out.write("v %.6f %.6f %.6f\n" % (s * math.cos(phi), y, -s * math.sin(phi)))
        out.write("v 0 %g 0\n" % -radius)
        out.write("usemtl Ball\n")
        bottom = 2 + (rings - 1) * segments
        lines = []
        for k in range(segments):
            lines.append("f 1 %d %d\n" % (2 + k, 2 + (k + 1) % segments))
        for r in range(rings - 2):
            a = 2 + r * segments
            b = a + segments
            for k in range(segments):
                k1 = (k + 1) % segments
                lines.append("f %d %d %d\n" % (a + k, b + k, b + k1))
                lines.append("f %d %d %d\n" % (a + k, b + k1, a + k1))
        last = 2 + (rings - 2) * segments
        for k in range(segments):
            lines.append("f %d %d %d\n" % (last + k, bottom, last + (k + 1) % segments))
        out.writelines(lines)
        return len(lines)


def make_scene(folder, triangles):
    for name in os.listdir(os.path.join(ROOT, "samples")):
        shutil.copy(os.path.join(ROOT, "samples", name), folder)
    count = write_sphere(os.path.join(folder, "ball.obj"), triangles)
    scene = os.path.join(folder, "sample.dv3")
    with open(scene) as f:
        text = f.read()
    text = text.replace("\tallowRayTracing 1\n", "\tallowRayTracing 1\n\tsubsurface 1\n")
    with open(scene, "w") as f:
        f.write(text)
    return scene, count


def keep_descriptions(work, keep, kept):
    # The driver removes each description once it is rendered: a hard link
    # made while it exists keeps it.
    for top, _, files in os.walk(work):
        for name in files:
            if (name.endswith(".xml") or name.endswith(".objs")) and name not in kept:
                try:
                    os.link(os.path.join(top, name), os.path.join(keep, name))
                    kept.add(name)
                except OSError:
                    pass


def sample_nodes(stop, peaks, work, keep):
    kept = set()
    while not stop.is_set():
        if keep:
            keep_descriptions(work, keep, kept)
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    args = f.read().split(b"\0")
                # Only this run's nodes: each names a file in its folder.
                if not args or not args[0].endswith(b"/TDRender") or work.encode() not in b" ".join(args):
                    continue
                with open("/proc/%s/status" % pid) as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            kb = int(line.split()[1])
                            key = (int(pid), b" ".join(args[1:3]).decode(errors="replace"))
                            peaks[key] = max(peaks.get(key, 0), kb)
            except OSError:
                pass
        time.sleep(0.005)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--triangles", type=int, default=1000000)
    parser.add_argument("--keep", help="folder to copy the render descriptions into")
    parser.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    parser.add_argument("--node", help="the render node program (default: BUILD/TDRender)")
    parser.add_argument("--picture", help="where to copy the frame's picture")
    options = parser.parse_args()
    work = tempfile.mkdtemp(prefix="bigframe-")
    try:
        scene, count = make_scene(work, options.triangles)
        print("scene: %d triangles in the ball" % count, flush=True)
        env = dict(os.environ, TMPDIR=work)
        peaks = {}
        stop = threading.Event()
        if options.keep:
            os.makedirs(options.keep, exist_ok=True)
        sampler = threading.Thread(target=sample_nodes, args=(stop, peaks, work, options.keep))
        sampler.start()
        started = time.time()
        node = options.node or os.path.join(options.build, "TDRender")
        driver = subprocess.run([os.path.join(options.build, "TDRenderDriver"), node,
                                 options.build, scene, os.path.join(work, "big.png"), "320", "240", "600"],
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        stop.set()
        sampler.join()
        print("render road: %.1f s, driver status %d" % (time.time() - started, driver.returncode))
        if driver.returncode != 0:
            print(driver.stdout)
        elif options.picture:
            # The driver numbers the frame's picture.
            made = sorted(name for name in os.listdir(work) if name.startswith("big") and name.endswith(".png"))
            if made:
                shutil.copy(os.path.join(work, made[0]), options.picture)
        for (pid, args), kb in sorted(peaks.items()):
            print("TDRender %-40s peak %7.1f MiB" % (args, kb / 1024.0))
        if options.keep:
            # The descriptions name files of the run's own folder (the point
            # cloud, the objects file): they are made to name the kept ones.
            # Converted textures are not kept.
            folder = re.compile(re.escape(work) + r"/dravo-render-[^/]*/data/[^/\"]*")
            for name in sorted(os.listdir(options.keep)):
                path = os.path.join(options.keep, name)
                if name.endswith(".xml"):
                    with open(path) as f:
                        text = f.read()
                    os.unlink(path)
                    with open(path, "w") as f:
                        f.write(folder.sub(os.path.abspath(options.keep), text))
                print("kept %s (%.1f MB)" % (name, os.path.getsize(path) / 1e6))
        return driver.returncode
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
