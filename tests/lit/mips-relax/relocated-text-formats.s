## Outputs of other formats from MIPS ELF inputs with relocations: the
## S-record and binary images hold the relocated bytes (a HI16/LO16 pair, a
## word against a symbol and one against a symbol plus an addend). var is
## at 0x2008 and _start at 0x1000.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj a.s -o a.o
# RUN: %zek -T link.ld a.o --oformat srec -o out.srec
# RUN: FileCheck %s --check-prefix=SREC < out.srec
# SREC:      S10B10000000043C08208424D4
# SREC:      S10F2000082000000410000044332211EA
# SREC-NEXT: S9031000EC
# RUN: %zek -T link.ld a.o --oformat binary -o out.bin
# RUN: od -An -tx1 -v -j 0 -N 8 out.bin | FileCheck %s --check-prefix=BIN-TEXT
# BIN-TEXT: 00 00 04 3c 08 20 84 24
# RUN: od -An -tx1 -v -j 4096 -N 12 out.bin | FileCheck %s --check-prefix=BIN-DATA
# BIN-DATA: 08 20 00 00 04 10 00 00 44 33 22 11

#--- a.s
	.text
	.globl _start
_start:
	lui $4, %hi(var)
	addiu $4, $4, %lo(var)
	.data
	.word var
	.word _start + 4
var:
	.word 0x11223344

#--- link.ld
SECTIONS {
  .text 0x1000 : { *(.text) }
  .data 0x2000 : { *(.data) }
}
