## zek has no n32 target: an n32 object is no MIPS object here but a generic
## ELF one, so no link reaches the n32 PLT header (its words are
## unit-tested). A shared library or an executable made from n32 code fails
## and writes nothing: the library's code is of no known architecture, and
## the executable's has relocations, which a generic ELF input cannot have.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mips64el-unknown-linux-gnuabin32 -target-abi n32 -filetype=obj \
# RUN:   %S/Inputs/plt-lib.s -o lib-n32.o
# RUN: llvm-mc -triple=mips64el-unknown-linux-gnuabin32 -target-abi n32 -filetype=obj \
# RUN:   main.s -o main-n32.o
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj %S/Inputs/plt-lib.s -o lib-o32.o
# RUN: llvm-readelf -h main-n32.o | FileCheck %s --check-prefix=INPUT
# INPUT: Flags: {{.*}} abi2

# RUN: not %zek -shared lib-n32.o -o lib-n32.so 2>&1 | FileCheck %s --check-prefix=SHARED -DZEK=%zek
# RUN: not ls lib-n32.so
# SHARED: [[ZEK]]: unknown architecture of input file `lib-n32.o' is incompatible with mips output

# RUN: %zek -shared -soname lib.so lib-o32.o -o lib.so
# RUN: not %zek lib.so main-n32.o -o main 2>&1 | FileCheck %s --check-prefix=EXEC -DZEK=%zek
# RUN: not ls main
# EXEC: [[ZEK]]: main-n32.o: relocations in generic ELF (EM: 8)
# EXEC: [[ZEK]]: main-n32.o: error adding symbols: file in wrong format

#--- main.s
  .abicalls
  .option pic0
  .text
  .globl _start
  .type _start,@function
_start:
  jal f
  nop
