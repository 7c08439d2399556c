## The ELF link of the inputs of relocated-text-formats.s loads the bytes
## that its S-record and binary images hold.
# REQUIRES: mips-link
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj a.s -o a.o
# RUN: %zek -T link.ld a.o -o out.elf
# RUN: llvm-readelf -x .text -x .data out.elf | FileCheck %s --check-prefix=ELF
# ELF:      0x00001000 0000043c 08208424
# ELF:      0x00002000 08200000 04100000 44332211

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
