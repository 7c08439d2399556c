## A needed library whose own DT_NEEDED names another version of a library
## already in the link is passed over while a later directory may still
## give one without that need; only when none does is it taken after all.
# RUN: rm -rf %t && split-file %s %t && cd %t && mkdir d1 d2 only
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj lib.s -o lib.o
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj main.s -o main.o
# RUN: ld.lld -shared -soname libfoo.so.1 lib.o -o libfoo.so.1
# RUN: ld.lld -shared -soname libfoo.so.2 lib.o -o libfoo.so.2
# RUN: ld.lld -shared -soname libx.so lib.o libfoo.so.2 -o d1/libx.so
# RUN: cp d1/libx.so only/libx.so
# RUN: ld.lld -shared -soname libx.so lib.o -o d2/libx.so
# RUN: ld.lld -shared -soname liby.so lib.o d2/libx.so -o liby.so

# RUN: %zek main.o libfoo.so.1 liby.so -rpath-link d1:d2 -o out --verbose 2>&1 \
# RUN:   | FileCheck %s --check-prefix=LATER
# LATER:     libx.so needed by liby.so
# LATER-NOT: warning
# LATER:     found libx.so at d2/libx.so
# LATER-NOT: warning
# LATER-NOT: libfoo.so.2

## The forced pass takes the only candidate.
# RUN: %zek main.o libfoo.so.1 liby.so -rpath-link only -o forced --verbose 2>&1 \
# RUN:   | FileCheck %s --check-prefix=FORCED
# FORCED: found libx.so at only/libx.so
# FORCED: libfoo.so.2 needed by only/libx.so

#--- lib.s
  .text
  .globl f
  .type f,@function
f:
  jr $ra
  nop
#--- main.s
  .text
  .globl _start
_start:
  jr $ra
  nop
