#!/usr/bin/env bash
# Fuzzes one target of tests/fuzz/ for a number of seconds in the fuzz build
# (built here when missing). Inputs that reach new code are kept in
# build-fuzz/corpus/TARGET; a finding (crash, sanitizer report, internal
# error, time-out) is written to build-fuzz/findings/TARGET/ and ends the
# run with status 1.
# Usage: tools/fuzz.sh TARGET SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 2 ]; then
  echo "usage: tools/fuzz.sh TARGET SECONDS" >&2
  exit 2
fi
target=$1
seconds=$2
# Absolute paths: a target works in a scratch directory of its own.
program=$PWD/build-fuzz/fuzz/fuzz_$target
seeds=$PWD/tests/fuzz/corpus/$target
if [ ! -d "$seeds" ]; then
  echo "fuzz: no target $target (no $seeds)" >&2
  exit 2
fi
# Runs of several targets at once build one at a time.
mkdir -p build-fuzz
(
  flock 9
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz --target "fuzz_$target" >/dev/null
) 9>build-fuzz/.build-lock
corpus=$PWD/build-fuzz/corpus/$target
findings=$PWD/build-fuzz/findings/$target
mkdir -p "$corpus" "$findings"
# The linker core keeps what one link builds until the run ends, so a long
# run goes in rounds of a minute or of a bounded number of inputs, whichever
# ends first: each round starts a fresh process on the corpus so far. The
# script targets parse thousands of inputs a second, and a minute of them
# kept would pass the memory limit. Leaks are looked for by the corpus
# replay (tests), where each input runs in a process of its own.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
round_inputs=100000
end=$((SECONDS + seconds))
while [ $SECONDS -lt $end ]; do
  round=$((end - SECONDS))
  [ $round -gt 60 ] && round=60
  if ! "$program" -max_total_time="$round" -runs="$round_inputs" -timeout=10 -max_len=8192 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds"; then
    echo "fuzz: $target: finding in $findings" >&2
    exit 1
  fi
done
echo "fuzz: $target: $seconds seconds, $(ls "$corpus" | wc -l) inputs in $corpus, no finding"
