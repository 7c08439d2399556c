#!/usr/bin/env bash
# Builds the release and the sanitizer build and runs every test in each.
# Usage: tools/test.sh [release|sanitize]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(release sanitize)
for p in "${presets[@]}"; do
  echo "== $p"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p"
  ctest --preset "$p"
done
