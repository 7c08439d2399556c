## Common symbols of one name become one, of the largest size and the
## largest alignment, allocated with the other commons; a definition
## replaces a common symbol of the same name.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj a.s -o a.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj b.s -o b.o
# RUN: %zek -T link.ld a.o b.o -o out
# RUN: llvm-nm -S out | FileCheck %s
# CHECK-DAG: 00030000 00000010 B buffer
# CHECK-DAG: 00020000 00000008 D table
# RUN: llvm-readelf -s out | FileCheck %s --check-prefix=SYMS
# SYMS: {{ }}00030000 16 OBJECT GLOBAL DEFAULT {{.*}} buffer

#--- a.s
.globl _start
.text
_start: nop
.comm buffer,4,4
.comm table,8,8
#--- b.s
.comm buffer,16,8
.globl table
.type table,@object
.size table,8
.data
table: .word 1, 2
#--- link.ld
SECTIONS {
  .text 0x10000 : { *(.text) }
  .data 0x20000 : { *(.data) }
  .bss 0x30000 : { *(.bss) *(COMMON) }
}
