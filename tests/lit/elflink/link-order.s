## An output section made only of SHF_LINK_ORDER sections is laid out in the
## order of the sections they link to; one that mixes them with other input
## fails the link, naming an example of each kind when it has them.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj a.s -o a.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj b.s -o b.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj c.s -o c.o
# RUN: %zek -T ordered.ld a.o b.o -o out
# RUN: llvm-objdump -s -j .meta out | FileCheck %s
# CHECK: 20000 bbbbbbbb aaaaaaaa

# RUN: not %zek -T mixed.ld a.o b.o c.o -o bad 2>&1 | FileCheck %s --check-prefix=MIXED
# MIXED: .meta has both ordered [`.meta' in a.o] and unordered [`.data' in c.o] sections
# RUN: not %zek -T fill.ld a.o b.o -o bad 2>&1 | FileCheck %s --check-prefix=FILL
# FILL: .meta has both ordered and unordered sections

#--- a.s
.text
.globl fa
fa: nop
.section .meta,"ao",@progbits,.text
.word 0xaaaaaaaa
#--- b.s
.text
.globl fb
fb: nop
 nop
.section .meta,"ao",@progbits,.text
.word 0xbbbbbbbb
#--- c.s
.data
.word 0xcccccccc
#--- ordered.ld
SECTIONS {
  .text 0x10000 : { b.o(.text) a.o(.text) }
  .meta 0x20000 : { *(.meta) }
}
#--- mixed.ld
SECTIONS {
  .text 0x10000 : { *(.text) }
  .meta 0x20000 : { c.o(.data) *(.meta) }
}
#--- fill.ld
SECTIONS {
  .text 0x10000 : { *(.text) }
  .meta 0x20000 : { *(.meta) LONG(1) }
}
