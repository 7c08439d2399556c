## A link-order section whose section lies in a group the link discarded
## points to the copy of that section the link kept in its place: the
## message says so, and sh_link is the kept copy's output section. Only
## when no kept copy matches (here: one of another size) does the link fail.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj kept.s -o kept.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj --defsym=LONGER=1 kept.s -o longer.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj meta.s -o meta.o
# RUN: %zek kept.o meta.o -o out 2>&1 | FileCheck %s --check-prefix=KEPT
# KEPT: out: sh_link of section `.meta' points to discarded section `.text.foo[foo]' of `meta.o'
# KEPT-NOT: {{.}}
# RUN: llvm-readelf -S out | FileCheck %s --check-prefix=LINK
# LINK: [ [[TEXT:[0-9]+]]] .text PROGBITS
# LINK: .meta PROGBITS {{[0-9a-f]+ [0-9a-f]+ [0-9a-f]+}} 00 AL [[TEXT]] 0 1
# RUN: not %zek longer.o meta.o -o out2 2>&1 | FileCheck %s --check-prefix=NONE
# RUN: not ls out2
# NONE:      out2: sh_link of section `.meta' points to discarded section `.text.foo[foo]' of `meta.o'
# NONE-NEXT: final link failed: bad value

#--- kept.s
	.section .text.foo,"axG",@progbits,foo,comdat
	.globl foo
foo:
	nop
	nop
	.ifdef LONGER
	nop
	.endif
	.text
	.globl _start
_start:
	nop

#--- meta.s
	.section .text.foo,"axG",@progbits,foo,comdat
	.globl foo
foo:
	nop
	nop
## Outside the group, ordered by its member.
	.section .meta,"ao",@progbits,.text.foo
	.word 1
