## The flag words: without --enable-new-dtags "-z now" gives DT_BIND_NOW,
## with it DT_FLAGS; DF_1_NODELETE never reaches an executable's
## DT_FLAGS_1; -pie sets DF_1_PIE. --dynamic-linker names the interpreter.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj lib.s -o lib.o
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj main.s -o main.o
# RUN: ld.lld -shared -soname libl.so.1 lib.o -o libl.so.1

# RUN: %zek -z now -z nodelete --dynamic-linker /lib/ld.so.1 main.o libl.so.1 -o old
# RUN: llvm-readelf -d old | FileCheck %s --check-prefix=OLD
# OLD:     (NEEDED) Shared library: [libl.so.1]
# OLD:     (BIND_NOW) 0x0
# OLD-NOT: (FLAGS)
# OLD:     (FLAGS_1) NOW{{ *$}}
# RUN: llvm-readelf -p .interp old | FileCheck %s --check-prefix=INTERP
# INTERP: /lib/ld.so.1

# RUN: %zek --enable-new-dtags -z now -z origin main.o libl.so.1 -o new
# RUN: llvm-readelf -d new | FileCheck %s --check-prefix=NEW
# NEW-NOT: (BIND_NOW)
# NEW:     (FLAGS) ORIGIN BIND_NOW
# NEW:     (FLAGS_1) NOW ORIGIN

# RUN: %zek -shared -z nodelete lib.o -o kept.so
# RUN: llvm-readelf -d kept.so | FileCheck %s --check-prefix=LIB
# LIB: (FLAGS_1) NODELETE

# RUN: %zek -pie main.o libl.so.1 -o pie
# RUN: llvm-readelf -d pie | FileCheck %s --check-prefix=PIE
# PIE: (FLAGS_1) PIE

#--- lib.s
  .text
  .globl lib_function
  .type lib_function,@function
lib_function:
  jr $ra
  nop
#--- main.s
  .text
  .globl __start
__start:
  jr $ra
  nop
