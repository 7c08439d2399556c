## Whole-file attributes are read up to the end of their sub-subsection: a
## string attribute that runs to the end without its NUL ends there and is
## kept, and the output's attribute section holds it with its NUL.
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj %s -o %t.o
# RUN: %zek -r %t.o -o %t.out 2>&1 | count 0
# RUN: llvm-readelf -x .kiv.attributes %t.out | FileCheck %s
# CHECK:      0x00000000 41140000 006b6976 00010c00 00000401 A....kiv........
# CHECK-NEXT: 0x00000010 05616263 00                         .abc.
	.text
	.globl __start
__start:
	nop
	.section .kiv.attributes,"",@0x6ffffff5
	.byte 0x41
	.4byte 19
	.asciz "kiv"
	.byte 1
	.4byte 11
	.byte 4, 1
	.byte 5
	.ascii "abc"
