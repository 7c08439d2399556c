## Two strong definitions of one name in regular objects are an error that
## names the symbol; --allow-multiple-definition keeps the first.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj a.s -o a.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj b.s -o b.o
# RUN: not %zek -T link.ld a.o b.o -o out 2>&1 | FileCheck %s
# CHECK: b.o:(.data+0x0): multiple definition of `foo'
# RUN: %zek --allow-multiple-definition -T link.ld a.o b.o -o out
# RUN: llvm-nm out | FileCheck %s --check-prefix=FIRST
# FIRST: 00020000 D foo

#--- a.s
.globl _start
.text
_start: nop
.globl foo
.type foo, @object
.data
foo: .word 1
#--- b.s
.globl foo
.type foo, @object
.data
foo: .word 2
#--- link.ld
SECTIONS {
  .text 0x10000 : { *(.text) }
  .data 0x20000 : { *(.data) }
}
