#!/usr/bin/env bash
# Compiles example/hello.c for little-endian 32-bit MIPS Linux, links it
# with zek's built-in script against the cross C library as a static
# program, and runs it under qemu-mipsel.
# Usage: example/hello.sh [output directory]   (default: build/example)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
zek="${ZEK:-$here/../build/zek}"
out="${1:-$here/../build/example}"
mkdir -p "$out"
libc=/usr/mipsel-linux-gnu/lib
gcc=$(dirname "$(ls /usr/lib/gcc-cross/mipsel-linux-gnu/*/libgcc.a | sort -V | tail -1)")
clang --target=mipsel-linux-gnu -O2 -c "$here/hello.c" -o "$out/hello.o"
# The C library's start file defines __start (the script says _start); its
# code asks for __gnu_local_gp, which is _gp, and reads its own program
# headers, so the text starts past them.
"$zek" -static -e __start -Ttext-segment=0x400200 --defsym=__gnu_local_gp=_gp \
  -o "$out/hello" \
  "$libc/crt1.o" "$libc/crti.o" "$gcc/crtbeginT.o" "$out/hello.o" \
  --start-group "$libc/libc.a" "$gcc/libgcc.a" "$gcc/libgcc_eh.a" --end-group \
  "$gcc/crtend.o" "$libc/crtn.o"
qemu-mipsel "$out/hello"
