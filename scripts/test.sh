#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer test build and a Release
# build of the tests, and runs every test: each test on its own in the
# sanitizer build, then each test program whole, all its tests in one
# process, in the Release build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build-test -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DDRAVO_SANITIZE=ON -DDRAVO_BUILD_TESTS=ON -DDRAVO_WERROR=ON
cmake --build build-test -j "$jobs"
cmake -S . -B build-reltest -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAVO_BUILD_TESTS=ON
cmake --build build-reltest -j "$jobs"

# Both runs go ahead whatever the other finds; either failing fails the script.
status=0
# UBSan prints where a report came from (CTest passes only one variable per
# ENVIRONMENT entry of a discovered test, so this one comes from here).
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
# The whole programs, as a user or a packager runs them: a test that
# depends on what an earlier one left behind fails here. Most of that run is
# the queue program waiting on its child processes, so where every port
# test has a network of its own it goes beside the sanitizer build's tests
# (its report follows theirs); elsewhere the two runs' port tests would meet
# on the fixed ports, so they go in turn.
whole() { ctest --test-dir build-reltest --output-on-failure -j "$jobs" -L whole; }
if tests/TestSupport/own-network.sh true 2>/dev/null; then
  whole_log=$(mktemp)
  trap 'rm -f "$whole_log"' EXIT
  whole >"$whole_log" 2>&1 &
  whole_pid=$!
  ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 600 || status=1
  wait "$whole_pid" || status=1
  cat "$whole_log"
else
  ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 600 || status=1
  whole || status=1
fi
exit "$status"
