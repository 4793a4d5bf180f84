#!/usr/bin/env bash
# Renders the bundled sample scene into sample_0001.png in the current folder:
# installs what is missing, builds the Release programs, then drives the
# render node through its parse and render modes as the render queue does.
#
#   scripts/render-sample.sh [output.png [width height]]
#
# The frame number is added to the output's name (sample.png gives
# sample_0001.png). A stage that makes no progress for DRAVO_STALL_SECONDS
# (120 by default) ends the command with a message and a non-zero status.
set -euo pipefail
here="$(pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"

output="${1:-sample.png}"
width="${2:-320}"
height="${3:-240}"
stall="${DRAVO_STALL_SECONDS:-120}"
case "$output" in /*) ;; *) output="$here/$output" ;; esac

cd "$root"
echo "== Installing missing packages"
scripts/install-deps.sh
echo "== Building the Release programs"
jobs="${DRAVO_BUILD_JOBS:-$(nproc)}"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAVO_BUILD_TESTS=OFF >/dev/null
cmake --build build-release -j "$jobs" --target TDRender TDRenderDriver
echo "== Rendering samples/sample.dv3 at ${width} x ${height}"
# The Release folder holds TDRender and the Runtime resources it reads: it is
# the application folder handed to the render node.
exec "$root/build-release/TDRenderDriver" "$root/build-release/TDRender" "$root/build-release" "$root/samples/sample.dv3" "$output" \
  "$width" "$height" "$stall"
