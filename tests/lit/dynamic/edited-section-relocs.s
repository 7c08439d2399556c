## Dynamic relocations in sections that are edited on their way out name the
## places the fields end up at.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj a.s -o a.o
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj b.s -o b.o
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj ctors.s -o ctors.o

## .eh_frame of a shared library: a.o gives CIE (0x14 bytes) and FDE (0x14);
## b.o the same CIE, which is merged away, its FDE, then a CIE with the
## absolute personality `pers` at 0x3a. The FDEs' absolute code addresses
## become PC-relative and need no relocation; `pers` may be preempted, so
## its field keeps one, at 0x28 (a.o's part) + 0x3a - 0x14 = 0x4e.
# RUN: %zek -shared a.o b.o -o eh.so
# RUN: llvm-readelf -S -r eh.so | FileCheck %s --check-prefix=EH
# EH:      .eh_frame PROGBITS [[#%x,EH:]] {{[0-9a-f]+}} 00006c
# EH:      Relocation section '.rel.dyn' at offset {{.*}} contains 2 entries:
# EH-NEXT: Offset Info Type
# EH-NEXT: 00000000 00000000 R_MIPS_NONE
# EH-NEXT: [[#%.8x,EH+0x4e]] {{[0-9a-f]+}}03 R_MIPS_REL32 {{[0-9a-f]+}} pers
# EH-NOT:  R_MIPS_

## A constructor list copied backwards into .init_array: the relocation of
## its first word (f1) goes to the second word and the other way round.
# RUN: %zek -shared ctors.o -o ctors.so
# RUN: llvm-readelf -S -r ctors.so | FileCheck %s --check-prefix=CTORS
# CTORS:      .init_array INIT_ARRAY [[#%x,IA:]] {{[0-9a-f]+}} 000008
# CTORS:      Relocation section '.rel.dyn' at offset {{.*}} contains 3 entries:
# CTORS-NEXT: Offset Info Type
# CTORS-NEXT: 00000000 00000000 R_MIPS_NONE
# CTORS-DAG:  [[#%.8x,IA]] {{[0-9a-f]+}}03 R_MIPS_REL32 {{[0-9a-f]+}} f2
# CTORS-DAG:  [[#%.8x,IA+4]] {{[0-9a-f]+}}03 R_MIPS_REL32 {{[0-9a-f]+}} f1

#--- a.s
  .text
  .globl fa
  .type fa,@function
fa:
  .cfi_startproc
  jr $ra
  nop
  .cfi_endproc
#--- b.s
  .text
  .globl fb, fc, pers
  .type fb,@function
  .type fc,@function
  .type pers,@function
fb:
  .cfi_startproc
  jr $ra
  nop
  .cfi_endproc
fc:
  .cfi_startproc
  .cfi_personality 0x0, pers
  jr $ra
  nop
  .cfi_endproc
pers:
  jr $ra
  nop
#--- ctors.s
  .text
  .globl f1, f2
  .type f1,@function
  .type f2,@function
f1:
  jr $ra
  nop
f2:
  jr $ra
  nop
  .section .ctors,"aw"
  .4byte f1
  .4byte f2
