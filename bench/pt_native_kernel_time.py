#!/usr/bin/env python3
"""Times the path tracer's native kernel build against its portable one on
the bundled sample scene, rendered as scripts/render-scene.sh renders it.

    bench/pt_native_kernel_time.py [--runs N] [--bin FOLDER] [width height]

The sample is rendered by the path tracer at 64 samples a pixel (a copy of
it asking for "aaSamples 8", four bounces) at 640 x 480 unless a size is
given, N times with each build (7 by default), in turn: the two renders of a
pair run one after the other, and which of them runs first alternates from
pair to pair, so a change in the machine's load touches both alike. The
portable build is the one the device takes when DIDOVI_CPU_NO_SSE2 refuses
the native build. FOLDER holds TDRender and TDRenderDriver (default: the
Release test build, build-reltest); where the machine gives this user a
network namespace (tests/TestSupport/own-network.sh) each render runs in one
of its own, so other renders on the node's fixed ports do not meet it.

Prints, per build, the median time of the render stage (from the driver's
"Rendering" line to its "Wrote" line) and of the whole command, and the
native build's time over the portable one's: the median of the pairs'
ratios and the ratio of the medians, with the load average before and after.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OWN_NETWORK = os.path.join(ROOT, "tests", "TestSupport", "own-network.sh")


def scene_copy(folder):
    """The sample scene with its files in folder, asking for the path tracer
    at 64 samples a pixel."""
    samples = os.path.join(ROOT, "samples")
    for name in os.listdir(samples):
        with open(os.path.join(samples, name), "rb") as src, open(os.path.join(folder, name), "wb") as dst:
            dst.write(src.read())
    lines = []
    with open(os.path.join(samples, "sample.dv3")) as f:
        for line in f:
            if line.startswith("\tuseRenderer "):
                lines += ["\tuseRenderer halorift\n", "\thaloriftOptions\n", "\t\t{\n", "\t\taaSamples 8\n",
                          "\t\tmaxBounce 4\n", "\t\ttransparentBackground 1\n", "\t\t}\n"]
            else:
                lines.append(line)
    if "\tuseRenderer halorift\n" not in lines:
        sys.exit("pt_native_kernel_time: the sample names no renderer")
    scene = os.path.join(folder, "sample.dv3")
    with open(scene, "w") as f:
        f.writelines(lines)
    return scene


def render(scene, out, width, height, bin_folder, portable, wrap):
    """(render stage seconds, whole command seconds) of one render."""
    env = dict(os.environ, DRAVO_RENDER_BIN=bin_folder)
    env.pop("DIDOVI_CPU_NO_SSE2", None)
    if portable:
        env["DIDOVI_CPU_NO_SSE2"] = "1"
    command = wrap + [os.path.join(ROOT, "scripts", "render-scene.sh"), scene, out, str(width), str(height)]
    start = time.monotonic()
    stage_start = stage_end = None
    with subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True) as p:
        for line in p.stdout:
            now = time.monotonic()
            if line.startswith("Rendering ") and stage_start is None:
                stage_start = now
            elif line.startswith("Wrote "):
                stage_end = now
        status = p.wait()
    whole = time.monotonic() - start
    if status != 0 or stage_start is None or stage_end is None:
        sys.exit(f"pt_native_kernel_time: the render failed (status {status})")
    return stage_end - stage_start, whole


def main():
    args = sys.argv[1:]
    runs, bin_folder = 7, os.path.join(ROOT, "build-reltest")
    while args and args[0].startswith("--"):
        if args[0] == "--runs" and len(args) > 1:
            runs = int(args[1])
            args = args[2:]
        elif args[0] == "--bin" and len(args) > 1:
            bin_folder = os.path.abspath(args[1])
            args = args[2:]
        else:
            sys.exit(__doc__)
    width, height = (int(args[0]), int(args[1])) if len(args) == 2 else (640, 480)
    wrap = [OWN_NETWORK] if subprocess.run([OWN_NETWORK, "true"], capture_output=True).returncode == 0 else []
    load_before = os.getloadavg()[0]
    times = {False: [], True: []}
    ratios = []
    with tempfile.TemporaryDirectory() as folder:
        scene = scene_copy(folder)
        out = os.path.join(folder, "out.png")
        for pair in range(runs):
            order = (False, True) if pair % 2 == 0 else (True, False)
            got = {portable: render(scene, out, width, height, bin_folder, portable, wrap) for portable in order}
            for portable in order:
                times[portable].append(got[portable])
            ratios.append(got[False][0] / got[True][0])
            print(f"pair {pair + 1}: native {got[False][0]:.2f} s, portable {got[True][0]:.2f} s "
                  f"(render stage; ratio {ratios[-1]:.3f})", flush=True)
    load_after = os.getloadavg()[0]
    for portable, name in ((False, "native"), (True, "portable")):
        stage = statistics.median(t[0] for t in times[portable])
        whole = statistics.median(t[1] for t in times[portable])
        print(f"{name}: render stage median {stage:.2f} s, whole command median {whole:.2f} s")
    stage_ratio = statistics.median(t[0] for t in times[False]) / statistics.median(t[0] for t in times[True])
    print(f"native over portable, {width} x {height}, 64 samples, {runs} pairs: median of the pairs' ratios "
          f"{statistics.median(ratios):.3f} ({min(ratios):.3f} to {max(ratios):.3f}), ratio of the medians "
          f"{stage_ratio:.3f}; load {load_before:.1f} before, {load_after:.1f} after")


if __name__ == "__main__":
    main()
