## A non-PIC microMIPS executable calling functions of a shared library gets
## the microMIPS PLT: with no standard entry the header is microMIPS code
## too, .got.plt slots point at it with the ISA bit, and each entry reaches
## its slot with ADDIUPC. The script puts .plt at 0x10400 and .got.plt at
## 0x128000, so the ADDIUPC offsets need their high bits and the %hi/%lo
## pairs of --insn32 their carry (hi 0x13, lo 0x8000).
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj %S/Inputs/plt-lib.s -o lib.o
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -mattr=+micromips -filetype=obj main.s -o main.o
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj mips.s -o mips.o
# RUN: %zek -shared -soname lib.so lib.o -o lib.so

# RUN: %zek -T %S/Inputs/plt.ld main.o lib.so -o main
# RUN: llvm-readelf -S -r -d --dyn-syms -s main | FileCheck %s --check-prefix=DYN
# RUN: llvm-objdump -d --mattr=+micromips main | FileCheck %s --check-prefix=CODE
# RUN: llvm-objdump -s -j .got.plt main | FileCheck %s --check-prefix=SLOTS

## A 24-byte header and two 12-byte entries; f's slot is .got.plt + 8.
# DYN: .rel.plt REL {{0*}}[[RELPLT:[0-9a-f]+]] {{[0-9a-f]+}} 000010 08
# DYN: .plt PROGBITS 00010400 {{[0-9a-f]+}} 000030 00 AX 0 0 32
# DYN: .got.plt PROGBITS 00128000 {{[0-9a-f]+}} 000010
# DYN: (PLTREL) REL
# DYN-NEXT: (JMPREL) 0x[[RELPLT]]
# DYN-NEXT: (PLTRELSZ) 16 (bytes)
# DYN-NEXT: (MIPS_PLTGOT) 0x128000
# DYN: Relocation section '.rel.plt'
# DYN-NEXT: Offset
# DYN-NEXT: 00128008 {{.*}} R_MIPS_JUMP_SLOT 00010419 f
# DYN-NEXT: 0012800c {{.*}} R_MIPS_JUMP_SLOT 00000000 g
## f's address is taken, so its entry is its address everywhere: odd, as
## microMIPS code, and marked STO_MIPS_PLT; g is only called.
# DYN: Symbol table '.dynsym'
# DYN: 00010419 0 FUNC GLOBAL DEFAULT [<other: 0x8>] UND f
# DYN: 00000000 0 FUNC GLOBAL DEFAULT UND g
# DYN: Symbol table '.symtab'
# DYN: 00010400 0 FUNC LOCAL DEFAULT [<other: 0x80>] 9 _PROCEDURE_LINKAGE_TABLE_

## Header: offset 0x128000 - 0x10400 = 0x117c00 gives 0x7980 | 4, 0x5f00.
## Entries: 0x128008 - 0x10418 = 0x117bf0 and 0x12800c - 0x10424 = 0x117be8.
# CODE:      <_PROCEDURE_LINKAGE_TABLE_>:
# CODE-NEXT: 10400: 84 79 00 5f addiupc $3,
# CODE-NEXT: 10404: 23 ff 00 00 lw $25, 0($3)
# CODE-NEXT: 10408: 35 05 subu16 $2, $2, $3
# CODE-NEXT: 1040a: 25 25 srl16 $2, $2, 2
# CODE-NEXT: 1040c: 02 33 fe ff addiu $24, $2, -2
# CODE-NEXT: 10410: ff 0d move $15, $ra
# CODE-NEXT: 10412: f9 45 jalrs16 $25
# CODE-NEXT: 10414: 83 0f move $gp, $3
# CODE-NEXT: 10416: 00 0c nop
# CODE-NEXT: 10418: 04 79 fc 5e addiupc $2,
# CODE-NEXT: 1041c: 22 ff 00 00 lw $25, 0($2)
# CODE-NEXT: 10420: 99 45 jr16 $25
# CODE-NEXT: 10422: 02 0f move $24, $2
# CODE-NEXT: 10424: 04 79 fa 5e addiupc $2,
# CODE-NEXT: 10428: 22 ff 00 00 lw $25, 0($2)
# CODE-NEXT: 1042c: 99 45 jr16 $25
# CODE-NEXT: 1042e: 02 0f move $24, $2
# CODE:      <_start>:
# CODE-NEXT: lui $2, 1
# CODE-NEXT: addiu $2, $2, 1049
# CODE-NEXT: jal {{.*}} <_PROCEDURE_LINKAGE_TABLE_+0x18>
# CODE:      jal {{.*}} <_PROCEDURE_LINKAGE_TABLE_+0x24>

# SLOTS: 128000 00000000 00000000 01040100 01040100

## Big-endian: the same halfwords, each stored big-endian.
# RUN: llvm-mc -triple=mips-unknown-linux-gnu -filetype=obj %S/Inputs/plt-lib.s -o lib-eb.o
# RUN: llvm-mc -triple=mips-unknown-linux-gnu -mattr=+micromips -filetype=obj main.s -o main-eb.o
# RUN: %zek -EB -shared -soname lib.so lib-eb.o -o lib-eb.so
# RUN: %zek -EB -T %S/Inputs/plt.ld main-eb.o lib-eb.so -o main-eb
# RUN: llvm-objdump -s -j .plt -j .got.plt main-eb | FileCheck %s --check-prefix=EB
# EB:      10400 79845f00 ff230000 05352525 3302fffe
# EB-NEXT: 10410 0dff45f9 0f830c00 79045efc ff220000
# EB-NEXT: 10420 45990f02 79045efa ff220000 45990f02
# EB:      128000 00000000 00000000 00010401 00010401

## --insn32: the header and entries of 32-bit instructions only, 32 and 16
## bytes, addressing .got.plt with %hi/%lo.
# RUN: %zek --insn32 -T %S/Inputs/plt.ld main.o lib.so -o insn32
# RUN: llvm-readelf -S insn32 | FileCheck %s --check-prefix=SIZE32
# RUN: llvm-objdump -d --mattr=+micromips -j .plt insn32 | FileCheck %s --check-prefix=CODE32
# RUN: llvm-objdump -s -j .got.plt insn32 | FileCheck %s --check-prefix=SLOTS
# SIZE32: .plt PROGBITS 00010400 {{[0-9a-f]+}} 000040
# CODE32:      <_PROCEDURE_LINKAGE_TABLE_>:
# CODE32-NEXT: 10400: bc 41 13 00 lui $gp, 19
# CODE32-NEXT: 10404: 3c ff 00 80 lw $25, -32768($gp)
# CODE32-NEXT: 10408: 9c 33 00 80 addiu $gp, $gp, -32768
# CODE32-NEXT: 1040c: 98 03 d0 c1 subu $24, $24, $gp
# CODE32-NEXT: 10410: 1f 00 90 7a or $15, $ra, $zero
# CODE32-NEXT: 10414: 18 03 40 10 srl $24, $24, 2
# CODE32-NEXT: 10418: f9 03 3c 0f jalr $ra, $25
# CODE32-NEXT: 1041c: 18 33 fe ff addiu $24, $24, -2
# CODE32-NEXT: 10420: af 41 13 00 lui $15, 19
# CODE32-NEXT: 10424: 2f ff 08 80 lw $25, -32760($15)
# CODE32-NEXT: 10428: 19 00 3c 0f jr $25
# CODE32-NEXT: 1042c: 0f 33 08 80 addiu $24, $15, -32760
# CODE32-NEXT: 10430: af 41 13 00 lui $15, 19
# CODE32-NEXT: 10434: 2f ff 0c 80 lw $25, -32756($15)
# CODE32-NEXT: 10438: 19 00 3c 0f jr $25
# CODE32-NEXT: 1043c: 0f 33 0c 80 addiu $24, $15, -32756

## A standard MIPS caller of f as well: f gets a standard entry too, which
## becomes its address, and the header is the o32 one (32 bytes); the
## microMIPS entries follow the standard ones.
# RUN: %zek -T %S/Inputs/plt.ld main.o mips.o lib.so -o mixed
# RUN: llvm-readelf -S --dyn-syms mixed | FileCheck %s --check-prefix=MIXED
# RUN: llvm-objdump -d --mattr=-micromips --stop-address=0x10430 -j .plt mixed | FileCheck %s --check-prefix=MIXED-MIPS
# RUN: llvm-objdump -d --mattr=+micromips --start-address=0x10430 mixed | FileCheck %s --check-prefix=MIXED-MICRO
# RUN: llvm-objdump -s -j .got.plt mixed | FileCheck %s --check-prefix=MIXED-SLOTS
# MIXED: .plt PROGBITS 00010400 {{[0-9a-f]+}} 000048
# MIXED: 00010420 0 FUNC GLOBAL DEFAULT [<other: 0x8>] UND f
# MIXED-MIPS:      <_PROCEDURE_LINKAGE_TABLE_>:
# MIXED-MIPS-NEXT: 10400: 13 00 1c 3c lui $gp, 19
# MIXED-MIPS-NEXT: 10404: 00 80 99 8f lw $25, -32768($gp)
# MIXED-MIPS-NEXT: 10408: 00 80 9c 27 addiu $gp, $gp, -32768
# MIXED-MIPS-NEXT: 1040c: 23 c0 1c 03 subu $24, $24, $gp
# MIXED-MIPS-NEXT: 10410: 25 78 e0 03 move $15, $ra
# MIXED-MIPS-NEXT: 10414: 82 c0 18 00 srl $24, $24, 2
# MIXED-MIPS-NEXT: 10418: 09 f8 20 03 jalr $25
# MIXED-MIPS-NEXT: 1041c: fe ff 18 27 addiu $24, $24, -2
# MIXED-MIPS-NEXT: 10420: 13 00 0f 3c lui $15, 19
# MIXED-MIPS-NEXT: 10424: 08 80 f9 8d lw $25, -32760($15)
# MIXED-MIPS-NEXT: 10428: 08 00 20 03 jr $25
# MIXED-MIPS-NEXT: 1042c: 08 80 f8 25 addiu $24, $15, -32760
## 0x128008 - 0x10430 = 0x117bd8, 0x12800c - 0x1043c = 0x117bd0.
# MIXED-MICRO:      10430: 04 79 f6 5e addiupc $2,
# MIXED-MICRO-NEXT: 10434: 22 ff 00 00 lw $25, 0($2)
# MIXED-MICRO-NEXT: 10438: 99 45 jr16 $25
# MIXED-MICRO-NEXT: 1043a: 02 0f move $24, $2
# MIXED-MICRO-NEXT: 1043c: 04 79 f4 5e addiupc $2,
# MIXED-MICRO-NEXT: 10440: 22 ff 00 00 lw $25, 0($2)
# MIXED-MICRO-NEXT: 10444: 99 45 jr16 $25
# MIXED-MICRO-NEXT: 10446: 02 0f move $24, $2
# MIXED-MICRO:      <_start>:
# MIXED-MICRO-NEXT: lui $2, 1
# MIXED-MICRO-NEXT: addiu $2, $2, 1056
# MIXED-MICRO-NEXT: jal {{.*}} <_PROCEDURE_LINKAGE_TABLE_+0x30>
# MIXED-MICRO:      jal {{.*}} <_PROCEDURE_LINKAGE_TABLE_+0x3c>
# MIXED-MICRO:      <callf>:
# MIXED-MICRO-NEXT: 08 41 00 0c
# MIXED-SLOTS: 128000 00000000 00000000 00040100 00040100

## ADDIUPC reaches a signed 25-bit byte offset: the header's offset
## 0xfffffc is the last that fits, 0x1000000 fails; with .got.plt below
## .plt the header's -0x1000000 still fits but the first entry's does not.
# RUN: %zek -T %S/Inputs/plt.ld --section-start=.got.plt=0x10103fc main.o lib.so -o reach
# RUN: llvm-objdump -d --mattr=+micromips -j .plt reach | FileCheck %s --check-prefix=REACH
# REACH: 10400: bf 79 ff ff addiupc $3,
# RUN: not %zek -T %S/Inputs/plt.ld --section-start=.got.plt=0x1010400 main.o lib.so -o far 2>&1 \
# RUN:   | FileCheck %s --check-prefix=FAR -DZEK=%zek
# RUN: not ls far
# FAR: [[ZEK]]: far: `.got.plt' offset of 16777216 from `.plt' beyond the range of ADDIUPC
# RUN: not %zek -T %S/Inputs/plt.ld --section-start=.got.plt=0x10400 --section-start=.plt=0x1010400 \
# RUN:   main.o lib.so -o below 2>&1 | FileCheck %s --check-prefix=BELOW -DZEK=%zek
# RUN: not ls below
# BELOW: [[ZEK]]: below: `.got.plt' offset of -16777232 from `.plt' beyond the range of ADDIUPC

#--- main.s
  .abicalls
  .option pic0
  .set micromips
  .text
  .globl _start
  .type _start,@function
_start:
  lui $2, %hi(f)
  addiu $2, $2, %lo(f)
  jal f
  nop
  jal g
  nop
#--- mips.s
  .abicalls
  .option pic0
  .text
  .globl callf
  .type callf,@function
callf:
  jal f
  nop
