## A generic ELF object without relocations links into a generic ELF
## output: its symbols enter the ELF linker's symbol input, and the output's
## generic final link copies the sections' contents.
# RUN: rm -rf %t && mkdir %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj %s -o g.o
## e_machine 62.
# RUN: printf '\076' | dd of=g.o bs=1 seek=18 conv=notrunc status=none
# RUN: %zek --accept-unknown-input-arch --oformat elf32-little -e start g.o -o out
# RUN: llvm-readelf -h out | FileCheck %s --check-prefix=HEADER
# HEADER: Class: ELF32
# HEADER: Data: 2's complement, little endian
# HEADER: Type: EXEC (Executable file)
# RUN: llvm-nm out | FileCheck %s --check-prefix=SYMS
# SYMS: {{[0-9a-f]+}} D value
# RUN: llvm-objdump -s -j .data out | FileCheck %s --check-prefix=DATA
# DATA: Contents of section .data:
# DATA-NEXT: {{^ [0-9a-f]+}} 78563412 efcdab89
	.text
	.globl start
start:
	nop
	.data
	.globl value
value:
	.word 0x12345678, 0x89abcdef
