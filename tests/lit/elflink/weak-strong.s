## A strong definition replaces a weak one from an earlier object; a weak
## definition alone stays; an undefined weak reference is 0, and an
## executable's symbol table leaves it out.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj weak.s -o weak.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj strong.s -o strong.o
# RUN: %zek -T link.ld weak.o strong.o -o both
# RUN: llvm-nm both | FileCheck %s --check-prefix=BOTH
# BOTH-DAG: 00020010 D foo
# BOTH-DAG: 00010000 T _start
# BOTH-NOT: nothing
# RUN: llvm-objdump -s -j .data both | FileCheck %s --check-prefix=DATA
# DATA: 20000 01000000 00000000 00000000 00000000
# DATA-NEXT: 20010 02000000
# RUN: %zek -T link.ld weak.o -o alone
# RUN: llvm-nm alone | FileCheck %s --check-prefix=ALONE
# ALONE: 00020000 W foo

## A weak definition after a strong one changes nothing.
# RUN: %zek -T link.ld strong.o weak.o -o reversed
# RUN: llvm-nm reversed | FileCheck %s --check-prefix=REVERSED
# REVERSED: 00020000 D foo

#--- weak.s
.set noreorder
.globl _start
.text
_start: nop
.weak foo
.data
foo: .word 1
.weak nothing
.word nothing
#--- strong.s
.globl foo
.data
foo: .word 2
#--- link.ld
SECTIONS {
  .text 0x10000 : { *(.text) }
  .data 0x20000 : { *(.data) }
}
