## "--relax" leaves microMIPS code alone when the output is of another
## format: that output applies the inputs' own relocations, which relaxed
## code no longer matches.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -mattr=+micromips -filetype=obj code.s -o code.o
# RUN: %zek -T link.ld code.o --oformat binary -o plain.bin
# RUN: %zek --relax -T link.ld code.o --oformat binary -o relaxed.bin
# RUN: cmp plain.bin relaxed.bin
## lui $4, 0 then addiu $4, $4, 0x2000, twice: halfwords little-endian.
# RUN: od -An -tx1 -v -N 16 relaxed.bin | FileCheck %s
# CHECK: a4 41 00 00 84 30 00 20 a5 41 00 00 a5 30 00 20

#--- code.s
.set micromips
.set noreorder
.text
.globl _start
_start:
  lui $4, %hi(d)
  addiu $4, $4, %lo(d)
  lui $5, %hi(d)
  addiu $5, $5, %lo(d)
  jr $31
  nop
.data
d: .word 0

#--- link.ld
SECTIONS {
  .text 0x1000 : { *(.text) }
  .data 0x2000 : { *(.data) }
  /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) }
}
