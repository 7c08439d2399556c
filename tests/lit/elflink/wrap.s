## --wrap=foo sends references to foo to __wrap_foo, and references to
## __real_foo to foo.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj a.s -o a.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj b.s -o b.o
# RUN: %zek --wrap=foo -T link.ld a.o b.o -o out
# RUN: llvm-objdump -d --no-show-raw-insn out | FileCheck %s
# CHECK:      <_start>:
# CHECK-NEXT: jal 65544 <__wrap_foo>
# CHECK:      <__wrap_foo>:
# CHECK-NEXT: jal 65552 <foo>

#--- a.s
.set noreorder
.globl _start
.text
_start: jal foo
 nop
.globl __wrap_foo
__wrap_foo: jal __real_foo
 nop
#--- b.s
.set noreorder
.globl foo
.text
foo: jr $ra
 nop
#--- link.ld
SECTIONS {
  .text 0x10000 : { *(.text) }
}
