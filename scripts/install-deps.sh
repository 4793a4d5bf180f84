#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Packages already present are skipped, so running it again costs nothing.
#
#   scripts/install-deps.sh           what the build, the tests and CI need
#   scripts/install-deps.sh --bench   that, and the peer programs the
#                                     benchmarks compare against
set -euo pipefail

bench=0
for arg in "$@"; do
  case "$arg" in
    --bench) bench=1 ;;
    *)
      echo "install-deps.sh: unknown option: $arg (only --bench is known)" >&2
      exit 2
      ;;
  esac
done

packages=(
  build-essential g++ cmake ninja-build ccache pkg-config locales
  libgtest-dev libgmock-dev libbenchmark-dev
  libtinyobjloader-dev
  zlib1g-dev libexpat1-dev libminizip-dev
  libopenexr-dev libimath-dev libfreeimage-dev openexr
  libjpeg-dev  # the JPEG check of a file's coded data calls the decoder the image library uses
  libopenimageio-dev libpugixml-dev
  libembree-dev
  libhdf5-dev libaec-dev
  libosd-dev
  libfreetype-dev fonts-dejavu-core fonts-dejavu-extra  # the glyph tests read faces of both
  libflxmlrpc-dev libssl-dev
  libcurl4-openssl-dev
  libwxgtk3.2-dev xvfb
  iproute2  # ip: the port tests bring up the loopback of their own network namespace
  clang libclang-rt-14-dev
)

# Only the benchmarks run these, so the normal build and CI go without:
# embree-tools gives the reference path tracer that pathtracer_bench times
# ours against; heaptrack gives the memory profiles of bench/README.md's big
# frames.
if [ "$bench" -eq 1 ]; then
  packages+=(embree-tools heaptrack)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps.sh: these packages are missing: ${missing[*]}" >&2
    echo "install-deps.sh: installing them needs root, and sudo is not installed:" >&2
    echo "install-deps.sh: run this script as root, or install sudo and run it again." >&2
    exit 1
  fi
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
