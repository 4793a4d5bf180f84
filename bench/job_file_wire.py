#!/usr/bin/env python3
"""Bytes on the wire for a frame's job files between two queues.

Runs a frame through the render road (BUILD/TDRenderDriver, as
bench/big_frame_memory.py does) with TMPDIR in a private folder, keeps the
render descriptions and objects files the parse node writes (hard links, as
that script's --keep: names that share a file keep sharing it), and sends
them with BUILD/bench/job_file_wire from one queue's transfer to another's:
once to a receiver that takes "same file" records and once to one that does
not (the conversation as it was). Two frames: the bundled sample as it
stands, and the sample with a ball of about a million triangles and the
subsurface pre-pass on (--triangles).

  bench/job_file_wire.py [--triangles N] [--build DIR]

Converted textures are not kept: they travel the same either way. The
kept pre-pass objects file may be a copy of the frame's rather than a link
(it is kept as written, before the node links it): the sender finds the
same bytes either way.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import big_frame_memory  # noqa: E402

ROOT = big_frame_memory.ROOT


def kept_frame(build, work, scene, keep):
    stop = threading.Event()
    kept = set()

    def watch():
        while not stop.is_set():
            big_frame_memory.keep_descriptions(work, keep, kept)
            time.sleep(0.005)

    watcher = threading.Thread(target=watch)
    watcher.start()
    env = dict(os.environ, TMPDIR=work)
    driver = subprocess.run([os.path.join(build, "TDRenderDriver"), os.path.join(build, "TDRender"), build, scene,
                             os.path.join(work, "frame.png"), "320", "240", "600"],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    stop.set()
    watcher.join()
    if driver.returncode != 0:
        print(driver.stdout)
    return driver.returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--triangles", type=int, default=1000000)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    options = parser.parse_args()
    status = 0
    for label in ("sample", "ball"):
        work = tempfile.mkdtemp(prefix="jobwire-")
        try:
            keep = os.path.join(work, "kept-" + label)
            os.makedirs(keep)
            if label == "sample":
                for name in os.listdir(os.path.join(ROOT, "samples")):
                    shutil.copy(os.path.join(ROOT, "samples", name), work)
                scene = os.path.join(work, "sample.dv3")
            else:
                scene, count = big_frame_memory.make_scene(work, options.triangles)
                print("ball: %d triangles" % count, flush=True)
            if kept_frame(options.build, work, scene, keep) != 0:
                status = 1
                continue
            for name in sorted(os.listdir(keep)):
                # The export's working names, which the parse node renames
                # to the frame's before its asset list names them.
                if name.startswith("MAIN_CAMERA"):
                    os.unlink(os.path.join(keep, name))
                    continue
                st = os.stat(os.path.join(keep, name))
                print("  %-45s %12d bytes, %d names" % (name, st.st_size, st.st_nlink))
            wire = subprocess.run([os.path.join(options.build, "bench", "job_file_wire"), keep],
                                  env=dict(os.environ, TMPDIR=work))
            status = status or wire.returncode
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
