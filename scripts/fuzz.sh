#!/usr/bin/env bash
# Builds the libFuzzer programs (clang, address and undefined-behaviour
# sanitizers) and runs each one over its seed corpus plus the given number of
# seconds of fuzzing (default 60).
#
#   scripts/fuzz.sh [seconds-per-target] [target...]
#
# FUZZ_JOBS targets run at once, one core each (default 8). New inputs that
# reach new code collect in build-fuzz/corpus/<target>/ and are used again
# by the next run. A crash, sanitizer report, hang (over 10 s on one input) or
# allocation over 2 GB is a finding: its input is kept under fuzz/crashes/
# and the script fails. Each target's log is in build-fuzz/fuzz-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
jobs=${FUZZ_JOBS:-8}
build=build-fuzz

scripts/install-deps.sh

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDRAVO_BUILD_FUZZ=ON -DDRAVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --target fuzz_all

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" _fuzz.cpp)
    targets+=("$name")
  done
fi

mkdir -p fuzz/crashes "$build/fuzz-logs"
# A request for more memory than the machine could ever give (over 1 TB)
# gets null, as the C library answers it outside the sanitizer; what the
# reader does with that null is still checked. Requests over 2 GB that could
# be served are findings (-rss_limit_mb also limits single allocations).
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The longest input of a target: 64 KB, or for the network-facing readers
# whatever their own limits let through (a queue request body of 1 MiB plus
# the flag byte, a render node request of a 16 KB header and a 1 MiB body,
# an answer of a 16 KB header and a 1 MiB body, a frame's description from a
# peer of 1 MiB, which its file transfer does not bound lower), so that what
# only a large or deep input does is reached.
max_len_of() {
  case $1 in
    queue_rpc) echo $((1 + 1048576)) ;;
    node_rpc) echo $((16384 + 1048576 + 4)) ;;
    queue_client_answers | queue_bring_to_front) echo $((16384 + 1048576)) ;;
    node_description) echo 1048576 ;;
    *) echo 65536 ;;
  esac
}

run_one() {
  set +e
  local name=$1
  local corpus="$build/corpus/$name"
  local seeds="tests/data/fuzz/$name"
  mkdir -p "$corpus" "$seeds"
  "$build/fuzz/fuzz_$name" "$corpus" "$seeds" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len_of "$name")" -len_control=200 \
    -print_final_stats=1 -artifact_prefix="fuzz/crashes/$name-" >"$build/fuzz-logs/$name.log" 2>&1
  echo $? >"$build/fuzz-logs/$name.rc"
}

for name in "${targets[@]}"; do
  [ -x "$build/fuzz/fuzz_$name" ] || { echo "fuzz: no target $name"; exit 2; }
  rm -f "$build/fuzz-logs/$name.rc"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run_one "$name" &
done
wait

failed=0
for name in "${targets[@]}"; do
  if [ "$(cat "$build/fuzz-logs/$name.rc" 2>/dev/null)" = 0 ]; then
    status=ok
  else
    status=FAILED
    failed=$((failed + 1))
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz-logs/$name.log" | tail -1)
  printf 'fuzz %-16s %-6s %s executions\n' "$name" "$status" "${runs:-?}"
  if [ "$status" = FAILED ]; then
    grep -E 'ERROR:|runtime error|SUMMARY|Test unit written' "$build/fuzz-logs/$name.log" | head -20 || true
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "fuzz: $failed of ${#targets[@]} targets found faults; inputs are under fuzz/crashes/"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran without a finding"
