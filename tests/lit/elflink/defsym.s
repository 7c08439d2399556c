## --defsym defines symbols of an ELF link: a number becomes an absolute
## symbol, an expression over an input symbol a symbol at that address.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj a.s -o a.o
# RUN: %zek --defsym abs=0x1234 --defsym after=_start+4 -T link.ld a.o -o out
# RUN: llvm-nm out | FileCheck %s
# CHECK-DAG: 00001234 A abs
# CHECK-DAG: 00010004 {{[AT]}} after
# RUN: llvm-objdump -s -j .data out | FileCheck %s --check-prefix=DATA
# DATA: 20000 34120000 04000100

#--- a.s
.globl _start
.text
_start: nop
 nop
.data
.word abs
.word after
#--- link.ld
SECTIONS {
  .text 0x10000 : { *(.text) }
  .data 0x20000 : { *(.data) }
}
