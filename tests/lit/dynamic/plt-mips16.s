## A non-PIC executable whose MIPS16 code calls functions of a shared
## library (R_MIPS16_26) gets MIPS16 PLT entries of 16 bytes after the o32
## header: each loads the address of its .got.plt slot from the word at its
## end. The assembler cannot encode a MIPS16 jal, so the caller holds the
## instruction as data and settype.py turns its R_MIPS_32 relocations into
## R_MIPS16_26. The script puts .plt at 0x10400 and .got.plt at 0x128000.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj %S/Inputs/plt-lib.s -o lib.o
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -mattr=+mips16 -filetype=obj main.s -o main.o
# RUN: %python settype.py main.o 100
# RUN: llvm-readelf -r main.o | FileCheck %s --check-prefix=INPUT
# INPUT-COUNT-2: R_MIPS16_26
# RUN: %zek -shared -soname lib.so lib.o -o lib.so
# RUN: %zek -T %S/Inputs/plt.ld main.o lib.so -o main
# RUN: llvm-readelf -S -r -d --dyn-syms main | FileCheck %s --check-prefix=DYN
# RUN: llvm-objdump -d --mattr=-mips16 --stop-address=0x10420 -j .plt main | FileCheck %s --check-prefix=HEADER
# RUN: llvm-objdump -s -j .plt -j .text -j .got.plt main | FileCheck %s --check-prefix=BYTES

# DYN: .rel.plt REL {{0*}}[[RELPLT:[0-9a-f]+]] {{[0-9a-f]+}} 000010 08
# DYN: .plt PROGBITS 00010400 {{[0-9a-f]+}} 000040 00 AX 0 0 32
# DYN: .got.plt PROGBITS 00128000 {{[0-9a-f]+}} 000010
# DYN: (PLTREL) REL
# DYN-NEXT: (JMPREL) 0x[[RELPLT]]
# DYN-NEXT: (PLTRELSZ) 16 (bytes)
# DYN-NEXT: (MIPS_PLTGOT) 0x128000
# DYN: Relocation section '.rel.plt'
# DYN-NEXT: Offset
# DYN-NEXT: 00128008 {{.*}} R_MIPS_JUMP_SLOT 00000000 f
# DYN-NEXT: 0012800c {{.*}} R_MIPS_JUMP_SLOT 00000000 g
# DYN: 00000000 0 FUNC GLOBAL DEFAULT UND f
# DYN: 00000000 0 FUNC GLOBAL DEFAULT UND g

## hi = (0x128000 + 0x8000) >> 16 = 0x13, lo = 0x8000.
# HEADER:      <_PROCEDURE_LINKAGE_TABLE_>:
# HEADER-NEXT: 10400: 13 00 1c 3c lui $gp, 19
# HEADER-NEXT: 10404: 00 80 99 8f lw $25, -32768($gp)
# HEADER-NEXT: 10408: 00 80 9c 27 addiu $gp, $gp, -32768
# HEADER-NEXT: 1040c: 23 c0 1c 03 subu $24, $24, $gp
# HEADER-NEXT: 10410: 25 78 e0 03 move $15, $ra
# HEADER-NEXT: 10414: 82 c0 18 00 srl $24, $24, 2
# HEADER-NEXT: 10418: 09 f8 20 03 jalr $25
# HEADER-NEXT: 1041c: fe ff 18 27 addiu $24, $24, -2

## The entries: halfwords b203 9a60 651a eb00 653b 6500, then the slot's
## address (0x128008, 0x12800c) as a word. The calls jal to the entries
## (0x10420 >> 2 = 0x4108, 0x10430 >> 2 = 0x410c) and the slots point at
## the header.
# BYTES:      Contents of section .plt:
# BYTES-NEXT: 10400 13001c3c
# BYTES-NEXT: 10410 2578e003
# BYTES-NEXT: 10420 03b2609a 1a6500eb 3b650065 08801200
# BYTES-NEXT: 10430 03b2609a 1a6500eb 3b650065 0c801200
# BYTES:      Contents of section .text:
# BYTES-NEXT: 10440 00180841 00650018 0c410065
# BYTES:      Contents of section .got.plt:
# BYTES-NEXT: 128000 00000000 00000000 00040100 00040100

#--- main.s
## jal f; nop; jal g; nop in MIPS16 code.
  .abicalls
  .option pic0
  .set mips16
  .text
  .globl _start
  .type _start,@function
_start:
  .reloc ., R_MIPS_32, f
  .hword 0x1800, 0x0000
  .hword 0x6500
  .reloc ., R_MIPS_32, g
  .hword 0x1800, 0x0000
  .hword 0x6500
  .globl f
  .globl g
#--- settype.py
# Gives the R_MIPS_32 relocations of a little-endian ELF32 object's REL
# sections the type given.
import struct
import sys

path, new_type = sys.argv[1], int(sys.argv[2])
data = bytearray(open(path, "rb").read())
shoff, = struct.unpack_from("<I", data, 0x20)
shentsize, shnum = struct.unpack_from("<HH", data, 0x2e)
for i in range(shnum):
    header = shoff + i * shentsize
    sh_type, = struct.unpack_from("<I", data, header + 4)
    offset, size = struct.unpack_from("<II", data, header + 16)
    if sh_type != 9:
        continue
    for entry in range(offset, offset + size, 8):
        if data[entry + 4] == 2:
            data[entry + 4] = new_type
open(path, "wb").write(data)
