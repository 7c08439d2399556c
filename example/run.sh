#!/usr/bin/env bash
# Links the bundled example: boot code given as S-records and a raw message
# blob become one S-record image for ROM, with a map file beside it.
# Usage: example/run.sh [output directory]   (default: build/example)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
zek="${ZEK:-$here/../build/zek}"
out="${1:-$here/../build/example}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
cd "$here"
"$zek" -T link.ld --accept-unknown-input-arch \
  -b srec boot.srec -b binary blob.bin \
  -o "$out/image.srec" -Map "$out/image.map"
echo "wrote $out/image.srec and $out/image.map"
cat "$out/image.srec"
