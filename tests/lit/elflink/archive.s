## An archive gives the members that define a symbol still undefined, in
## as many passes over its map as new undefined symbols appear; a weak
## reference pulls nothing in.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj main.s -o main.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj two.s -o two.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj one.s -o one.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj three.s -o three.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj weak.s -o weak.o
# RUN: llvm-ar rcs lib.a two.o one.o three.o weak.o
# RUN: %zek -T link.ld main.o lib.a -o out -Map out.map
# RUN: llvm-nm out | FileCheck %s
# CHECK-NOT: three
# CHECK:     00020010 D one
# CHECK-NOT: three
# CHECK:     00020020 D two
# CHECK-NOT: {{three|wk}}
# RUN: FileCheck %s --check-prefix=MAP < out.map
# MAP:      Archive member included to satisfy reference by file (symbol)
# MAP-EMPTY:
# MAP-NEXT: lib.a(one.o) main.o (one)
# MAP-NEXT: lib.a(two.o) lib.a(one.o) (two)
# MAP-EMPTY:

## An empty archive without a map is accepted.
# RUN: llvm-ar rcS empty.a
# RUN: %zek -T link.ld main.o lib.a empty.a -o out2

#--- main.s
.globl _start
.text
_start: nop
.data
.word one
.weak wk
.word wk
#--- one.s
.globl one
.data
one: .word two
#--- two.s
.globl two
.data
two: .word 2
#--- three.s
.globl three
.data
three: .word 3
#--- weak.s
.globl wk
.data
wk: .word 4
#--- link.ld
SECTIONS {
  .text 0x10000 : { *(.text) }
  .data 0x20000 : { *(.data) }
}
