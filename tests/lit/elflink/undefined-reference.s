## A reference to a symbol that nothing defines fails the link and names the
## symbol and the file; --unresolved-symbols=ignore-all lets it link as 0.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj a.s -o a.o
# RUN: not %zek -T link.ld a.o -o out 2>&1 | FileCheck %s
# CHECK: a.o:(.data+0x4): undefined reference to `missing'
# RUN: %zek --unresolved-symbols=ignore-all -T link.ld a.o -o out
# RUN: llvm-objdump -s -j .data out | FileCheck %s --check-prefix=DATA
# DATA: 20000 01000000 00000000

## A section of a group names the group's key symbol after its own name.
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj group.s -o group.o
# RUN: not %zek -T link.ld group.o -o out 2>&1 | FileCheck %s --check-prefix=GROUP
# GROUP: (.text._Z3inlv[_Z3inlv]+0x10): undefined reference to `missing'

#--- a.s
.globl _start
.text
_start: nop
.data
.word 1
.word missing
#--- group.s
.globl _start
.text
_start: nop
.section .text._Z3inlv,"axG",@progbits,_Z3inlv,comdat
.globl _Z3inlv
_Z3inlv:
  nop
  nop
  nop
  nop
  .word missing
#--- link.ld
SECTIONS {
  .text 0x10000 : { *(.text) }
  .data 0x20000 : { *(.data) }
}
