## An ELF object of a machine no MIPS target takes is read by a generic ELF
## target, whose one relocation recipe changes nothing: such an object with
## relocations cannot be linked. Its symbols are refused where they would
## enter the link, one message per section with relocations (the 64-bit
## class spells it with a capital), and the link stops there, before any
## section is relocated, in every kind of link and from an archive too.
# RUN: rm -rf %t && mkdir %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj %s -o g32.o
# RUN: llvm-mc -triple=mips64el-unknown-elf -filetype=obj %s -o g64.o
## e_machine 62.
# RUN: printf '\076' | dd of=g32.o bs=1 seek=18 conv=notrunc status=none
# RUN: printf '\076' | dd of=g64.o bs=1 seek=18 conv=notrunc status=none
# RUN: not %zek --noinhibit-exec g32.o -o out 2>&1 | FileCheck %s -DFILE=g32.o --check-prefix=G32
# RUN: not %zek -r g32.o -o out 2>&1 | FileCheck %s -DFILE=g32.o --check-prefix=G32
# RUN: not %zek --oformat elf32-little g32.o -o out 2>&1 | FileCheck %s -DFILE=g32.o --check-prefix=G32
# RUN: not ls out
# G32:      [[FILE]]: relocations in generic ELF (EM: 62)
# G32-NEXT: [[FILE]]: relocations in generic ELF (EM: 62)
# G32-NEXT: [[FILE]]: error adding symbols: file in wrong format
# G32-NOT:  {{.}}
# RUN: not %zek --oformat elf64-littlemips g64.o -o out 2>&1 | FileCheck %s -DFILE=g64.o --check-prefix=G64
# G64:      [[FILE]]: Relocations in generic ELF (EM: 62)
# G64-NEXT: [[FILE]]: Relocations in generic ELF (EM: 62)
# G64-NEXT: [[FILE]]: error adding symbols: file in wrong format
# RUN: llvm-ar rc lib.a g32.o
# RUN: not %zek -u __start lib.a -o out 2>&1 | FileCheck %s --check-prefix=MEMBER
# MEMBER:      lib.a(g32.o): relocations in generic ELF (EM: 62)
# MEMBER-NEXT: lib.a(g32.o): relocations in generic ELF (EM: 62)
# MEMBER-NEXT: lib.a: error adding symbols: file in wrong format
	.text
	.globl __start
__start:
	jal next
	nop
next:
	nop
	.data
	.word __start
