#!/usr/bin/env bash
# Installs what building and testing zek needs on a fresh Debian machine (run as root).
set -uo pipefail
packages=(clang lld llvm llvm-14-tools libclang-rt-14-dev cmake ninja-build libgtest-dev libgmock-dev zlib1g-dev python3)
# The MIPS programs the tests link run under qemu-user, against Debian's
# cross C library and compiler runtime.
packages+=(qemu-user)
for arch in mipsel mips mips64el; do
  packages+=("libc6-dev-$arch-cross" "libgcc-12-dev-$arch-cross" "libstdc++-12-dev-$arch-cross")
done
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || echo "setup: apt-get update failed" >&2
  apt-get install -y -qq --no-install-recommends "${missing[@]}" || { echo "setup: could not install ${missing[*]}" >&2; exit 1; }
fi
