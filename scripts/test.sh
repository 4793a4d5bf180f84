#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer test build and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build-test -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DDRAVO_SANITIZE=ON -DDRAVO_BUILD_TESTS=ON -DDRAVO_WERROR=ON
cmake --build build-test -j "$jobs"
# UBSan prints where a report came from (CTest passes only one variable per
# ENVIRONMENT entry of a discovered test, so this one comes from here).
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 600
