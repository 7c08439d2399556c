## An ELF object of a machine no MIPS target takes is read by a generic ELF
## target: its relocations have no MIPS recipes, and the link says so and
## fails rather than relocate them (the unknown architecture alone lets a
## --noinhibit-exec link go on).
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj %s -o %t.o
## e_machine 62.
# RUN: printf '\076' | dd of=%t.o bs=1 seek=18 conv=notrunc status=none
# RUN: not %zek --noinhibit-exec %t.o -o %t.out 2>&1 | FileCheck %s -DFILE=%t.o
# CHECK: [[FILE]]: relocations in generic ELF (EM: 62)
# CHECK: final link failed
	.text
	.globl __start
__start:
	jal next
	nop
next:
	nop
