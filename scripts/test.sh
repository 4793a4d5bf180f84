#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer test build and a Release
# build of the tests, and runs every test: each test on its own in the
# sanitizer build, then each test program whole, all its tests in one
# process, in the Release build; and the tests of the threaded code each on
# its own in a ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)

# The ThreadSanitizer build holds only the test programs of the code that
# runs threads of its own (the request server, the file transfer and the
# hand-off, the path tracer's workers, the edge lists, the objects writer,
# the render node's server thread against its render),
# and CTest runs only those tests (tests/CMakeLists.txt names them). It is
# built beside the other two, with a quarter of the jobs and at a lower
# priority, so the three compilers' memory stays within the machine's.
# Every report (of a test program or of a program a test starts) goes into
# a file of build-tsan/tsan-reports; any file there fails the run.
tsan_log=$(mktemp)
# A run that stops early still waits for the ThreadSanitizer build.
trap 'wait; rm -f "$tsan_log"' EXIT
tsan_build() {
  cmake -S . -B build-tsan -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DDRAVO_TSAN=ON -DDRAVO_BUILD_TESTS=ON -DDRAVO_WERROR=ON &&
    nice -n 10 cmake --build build-tsan -j "$(((jobs + 3) / 4))" --target dravo_tsan_tests
}
# tsan_tests JOBS: its tests, JOBS at a time.
tsan_tests() {
  local reports=build-tsan/tsan-reports result=0
  rm -rf "$reports" && mkdir -p "$reports"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 log_path=$PWD/$reports/report" \
    ctest --test-dir build-tsan --output-on-failure -j "$1" --timeout 600 || result=1
  if [ -n "$(ls -A "$reports")" ]; then
    echo "ThreadSanitizer reports:"
    cat "$reports"/*
    result=1
  fi
  return "$result"
}
# With network namespaces for the port tests it runs its tests right after
# its build, beside everything else and with a quarter of the jobs again;
# elsewhere its port tests would meet the other runs' on the fixed ports, so
# they wait for the others.
if tests/TestSupport/own-network.sh true 2>/dev/null; then
  { tsan_build && tsan_tests "$(((jobs + 3) / 4))"; } >"$tsan_log" 2>&1 &
  tsan_beside=1
else
  tsan_build >"$tsan_log" 2>&1 &
  tsan_beside=0
fi
tsan_pid=$!

cmake -S . -B build-test -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DDRAVO_SANITIZE=ON -DDRAVO_BUILD_TESTS=ON -DDRAVO_WERROR=ON
cmake --build build-test -j "$jobs"
cmake -S . -B build-reltest -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAVO_BUILD_TESTS=ON
cmake --build build-reltest -j "$jobs"

# Every run goes ahead whatever the others find; any failing fails the script.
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
if [ "$tsan_beside" = 1 ]; then
  whole_log=$(mktemp)
  trap 'wait; rm -f "$tsan_log" "$whole_log"' EXIT
  whole >"$whole_log" 2>&1 &
  whole_pid=$!
  ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 600 || status=1
  wait "$whole_pid" || status=1
  cat "$whole_log"
else
  ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 600 || status=1
  whole || status=1
fi
# The ThreadSanitizer run's report comes last.
tsan_built=1
wait "$tsan_pid" || { status=1; tsan_built=0; }
cat "$tsan_log"
if [ "$tsan_beside" = 0 ] && [ "$tsan_built" = 1 ]; then
  tsan_tests "$jobs" || status=1
fi
# A whole program's output runs to thousands of lines, so what failed in it
# is told again at the very end: each failing case with its messages, and
# anything a program left in its home folder.
whole_failures() {
  local log=build-reltest/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  if grep -qE '^\[  FAILED  \] |^empty-home.sh: ' "$log"; then
    echo
    echo "Failing in the whole-program runs:"
    grep -E -A12 ': Failure$|^empty-home.sh: ' "$log" | head -n 400
    grep -E '^\[  FAILED  \] [^ ]+\.[^ ]+' "$log" | sed -E 's/^\[  FAILED  \] ([^ ,]+).*/\1/' | sort -u
  fi
  # A case that never reported its end is where a program died.
  awk '/^\[ RUN      \] /{run=$4} /^\[ *(OK|FAILED|SKIPPED) *\] /{if ($4 == run || $5 == run) run=""}
       /^<end of output>/{if (run != "") print "Ended in the middle of: " run; run=""}' "$log"
}
whole_failures
exit "$status"
