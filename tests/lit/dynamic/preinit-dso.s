## A shared library may not carry .preinit_array: each input that brings
## one is named, and the link fails.
# REQUIRES: mips-dynamic
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj a.s -o a.o
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj b.s -o b.o
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj c.s -o c.o
# RUN: not %zek -shared a.o c.o b.o -o out.so 2>&1 | FileCheck %s -DZEK=%zek
# CHECK:      [[ZEK]]: a.o: .preinit_array section is not allowed in DSO
# CHECK-NEXT: [[ZEK]]: b.o: .preinit_array section is not allowed in DSO
# CHECK-NEXT: [[ZEK]]: failed to set dynamic section sizes: nonrepresentable section on output

## An executable takes it, with its two entries.
# RUN: %zek -pie a.o c.o -o exe
# RUN: llvm-readelf -d exe | FileCheck %s --check-prefix=EXE
# EXE: (PREINIT_ARRAY) 0x
# EXE: (PREINIT_ARRAYSZ) 4 (bytes)

#--- a.s
  .section .preinit_array,"aw",@preinit_array
  .word 0
#--- b.s
  .section .preinit_array,"aw",@preinit_array
  .word 0
#--- c.s
  .text
  .globl __start
__start:
  jr $ra
  nop
