#!/usr/bin/env bash
# Renders one frame of any scene file into a picture, the way the render
# queue's local pipeline does: installs what is missing, builds the Release
# programs, then drives the render node through its parse and render modes.
#
#   scripts/render-scene.sh [--scanline | --path-tracer] [--frame N] scene.dv3 [output.png [width height]]
#
# Paths may be relative to the current folder. Without an engine option the
# scene renders with the engine it names ("useRenderer" in its
# "renderDefaults"); with one, a copy of the scene that names that engine is
# rendered (made beside the scene, so that the files it names are found,
# and removed afterwards). The output defaults to the scene's name with
# ".png" in the current folder; the frame number is added to its name
# (my.png gives my_0001.png for frame 1). The size defaults to 320 x 240.
# A stage that makes no progress for DRAVO_STALL_SECONDS (120 by default)
# ends the command with a message and a non-zero status.
#
# DRAVO_RENDER_BIN names a folder that already holds TDRender (with its
# Runtime resources) and TDRenderDriver: nothing is installed or built then.
set -euo pipefail
here="$(pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  echo "usage: $0 [--scanline | --path-tracer] [--frame N] scene.dv3 [output.png [width height]]" >&2
  exit 2
}
absolute() { case "$1" in /*) printf '%s\n' "$1" ;; *) printf '%s\n' "$here/$1" ;; esac; }

engine=""
frame=1
while [ $# -gt 0 ]; do
  case "$1" in
    --scanline) engine=d5; shift ;;
    --path-tracer) engine=halorift; shift ;;
    --frame) [ $# -ge 2 ] || usage; frame="$2"; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] && [ $# -le 4 ] && [ $# -ne 3 ] || usage
case "$frame" in '' | *[!0-9]* | 0) echo "render-scene: the frame must be a number from 1" >&2; exit 2 ;; esac
scene="$(absolute "$1")"
[ -f "$scene" ] || { echo "render-scene: no scene file $scene" >&2; exit 1; }
name="$(basename "$scene")"
name="${name%.*}"
output="$(absolute "${2:-$name.png}")"
width="${3:-320}"
height="${4:-240}"
stall="${DRAVO_STALL_SECONDS:-120}"

if [ -n "${DRAVO_RENDER_BIN:-}" ]; then
  bin="$(cd "$DRAVO_RENDER_BIN" && pwd)"
else
  echo "== Installing missing packages"
  "$root/scripts/install-deps.sh"
  echo "== Building the Release programs"
  jobs="${DRAVO_BUILD_JOBS:-$(nproc)}"
  cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAVO_BUILD_TESTS=OFF >/dev/null
  cmake --build "$root/build-release" -j "$jobs" --target TDRender TDRenderDriver
  bin="$root/build-release"
fi

render="$scene"
if [ -n "$engine" ]; then
  # A copy beside the scene names the engine: its "useRenderer" line is
  # replaced, or one is added to its "renderDefaults" block, or such a block
  # is added at the end of the scene (after everything, when the scene has
  # no closing "}" line: the render node then says what is wrong with it).
  render="$(mktemp -p "$(dirname "$scene")" --suffix=.dv3 ".$name-XXXXXX")"
  trap 'rm -f "$render"' EXIT
  awk -v engine="$engine" '
    { line[NR] = $0 }
    /^[ \t]*useRenderer[ \t]/ && !done { sub(/useRenderer[ \t].*/, "useRenderer " engine, line[NR]); done = 1 }
    /^[ \t]*renderDefaults[ \t]*$/ { defaults = NR }
    /^}[ \t]*$/ { last = NR }
    END {
      for (i = 1; i <= NR; ++i) {
        if (!done && last && i == last && !defaults) { print "renderDefaults"; print "\t{"; print "\tuseRenderer " engine; print "\t}" }
        print line[i]
        if (!done && defaults && i > defaults && line[i] ~ /^[ \t]*\{[ \t]*$/) { print "\tuseRenderer " engine; done = 1 }
      }
      if (!done && !last && !defaults) { print "renderDefaults"; print "\t{"; print "\tuseRenderer " engine; print "\t}" }
    }' "$scene" >"$render"
  grep -q "useRenderer $engine" "$render" || { echo "render-scene: cannot choose the engine in a copy of $scene" >&2; exit 1; }
fi
echo "== Rendering $scene at ${width} x ${height}${engine:+ with the $([ "$engine" = halorift ] && echo path tracer || echo scanline engine)}"
# The folder of TDRender holds the Runtime resources it reads: it is the
# application folder handed to the render node.
# A stop sent to this command alone (SIGTERM, SIGINT or SIGHUP to its process,
# as a supervisor sends one) reaches the driver, which ends its render nodes:
# the command ends once the render has, instead of leaving it running.
if [ "$render" = "$scene" ]; then
  exec "$bin/TDRenderDriver" "$bin/TDRender" "$bin" "$render" "$output" "$width" "$height" "$stall" "$frame"
fi
# The messages name the scene as the user gave it, not its copy.
exec 3>&1 4>&2 > >(awk -v from="$render" -v to="$scene" '{
    out = ""
    while ((i = index($0, from)) > 0) { out = out substr($0, 1, i - 1) to; $0 = substr($0, i + length(from)) }
    print out $0
    fflush()
  }') 2>&1
rewriter=$!
"$bin/TDRenderDriver" "$bin/TDRender" "$bin" "$render" "$output" "$width" "$height" "$stall" "$frame" &
driver=$!
trap 'kill -TERM "$driver" 2>/dev/null || true' TERM INT HUP
status=0
# A stop ends the wait, not the driver: the driver is waited for again.
while :; do
  wait "$driver" && status=0 || status=$?
  kill -0 "$driver" 2>/dev/null || break
done
# Everything the driver said is passed on before the command ends.
exec 1>&3 2>&4 3>&- 4>&-
wait "$rewriter" || true
exit "$status"
