#!/usr/bin/env bash
# Renders the bundled sample scene into sample_0001.png in the current folder
# through scripts/render-scene.sh (which installs what is missing, builds the
# Release programs and drives the render node as the render queue does).
#
#   scripts/render-sample.sh [--path-tracer] [output.png [width height]]
#
# With --path-tracer the scene is rendered by the path tracer instead, from
# a copy that asks for it ("useRenderer halorift" and a modest
# "haloriftOptions" block), into sample_pt_0001.png.
# The frame number is added to the output's name (sample.png gives
# sample_0001.png). A stage that makes no progress for DRAVO_STALL_SECONDS
# (120 by default) ends the command with a message and a non-zero status.
set -euo pipefail
here="$(pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"

pathTracer=0
if [ "${1:-}" = "--path-tracer" ]; then
  pathTracer=1
  shift
fi
if [ "$pathTracer" = 1 ]; then output="${1:-sample_pt.png}"; else output="${1:-sample.png}"; fi
width="${2:-320}"
height="${3:-240}"
case "$output" in /*) ;; *) output="$here/$output" ;; esac

scene="$root/samples/sample.dv3"
if [ "$pathTracer" = 1 ]; then
  # The copy lies in a folder of its own beside copies of the files it names.
  copy=$(mktemp -d)
  trap 'rm -rf "$copy"' EXIT
  cp "$root"/samples/* "$copy"/
  scene="$copy/sample.dv3"
  awk '/^\tuseRenderer /{
         print "\tuseRenderer halorift"
         print "\thaloriftOptions"; print "\t\t{"
         print "\t\taaSamples 4"; print "\t\tmaxBounce 4"; print "\t\ttransparentBackground 1"
         print "\t\t}"
         next }
       { print }' "$root/samples/sample.dv3" >"$scene"
  grep -q "useRenderer halorift" "$scene" || { echo "render-sample: the sample names no renderer"; exit 1; }
fi
# A stop sent to this command alone reaches the render command, which
# passes it on to the driver: the command ends once the render has.
if [ "$pathTracer" = 0 ]; then
  exec "$root/scripts/render-scene.sh" "$scene" "$output" "$width" "$height"
fi
"$root/scripts/render-scene.sh" "$scene" "$output" "$width" "$height" &
command=$!
trap 'kill -TERM "$command" 2>/dev/null || true' TERM INT HUP
status=0
# A stop ends the wait, not the render: the render command is waited for again.
while :; do
  wait "$command" && status=0 || status=$?
  kill -0 "$command" 2>/dev/null || break
done
exit "$status"
