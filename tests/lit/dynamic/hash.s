## .hash of a shared library: as many chains as .dynsym has entries, and
## without -O the listed bucket count that does not exceed the number of
## hashed symbols (20 exported functions and the few the link adds give 17).
# REQUIRES: mips-dynamic
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj lib.s -o lib.o
# RUN: %zek -shared lib.o -o lib.so
# RUN: llvm-readelf --dyn-syms lib.so > syms.txt
# RUN: llvm-readelf --hash-table lib.so >> syms.txt
# RUN: FileCheck %s < syms.txt
# CHECK: Symbol table '.dynsym' contains [[N:[0-9]+]] entries:
# CHECK: Num Buckets: 17
# CHECK: Num Chains: [[N]]

## --hash-style=both is refused on MIPS: only .hash is made.
# RUN: not %zek -shared --hash-style=both lib.o -o both.so 2>&1 | FileCheck %s --check-prefix=BOTH -DZEK=%zek
# BOTH: [[ZEK]]: .kiv.hash is incompatible with the MIPS ABI

#--- lib.s
  .text
  .irp n, 00, 01, 02, 03, 04, 05, 06, 07, 08, 09, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19
  .globl f\n
  .type f\n,@function
f\n:
  jr $ra
  nop
  .endr
