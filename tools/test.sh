#!/usr/bin/env bash
# Builds the release, the sanitizer and the debug (-O0) build and runs every
# test in each.
# Usage: tools/test.sh [release|sanitize|debug]...   (default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(release sanitize debug)
for p in "${presets[@]}"; do
  echo "== $p"
  start=$SECONDS
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p"
  ctest --preset "$p"
  echo "== $p: $((SECONDS - start)) s"
done
