## Hidden and protected definitions keep their visibility in the output's
## symbol table; a hidden symbol that is never defined fails the link.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj defs.s -o defs.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj uses.s -o uses.o
# RUN: %zek -T link.ld defs.o uses.o -o out
# RUN: llvm-readelf -s out | FileCheck %s
# CHECK:     Symbol table '.symtab'
# CHECK-DAG: 00020000 0 NOTYPE GLOBAL HIDDEN {{[0-9]+}} hid
# CHECK-DAG: 00020004 0 NOTYPE GLOBAL PROTECTED {{[0-9]+}} prot
# RUN: llvm-objdump -s -j .data out | FileCheck %s --check-prefix=DATA
# DATA: 20000 01000000 02000000 00000000 00000000
# DATA-NEXT: 20010 00000200 04000200

# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj missing.s -o missing.o
# RUN: not %zek -T link.ld missing.o -o bad 2>&1 | FileCheck %s --check-prefix=MISSING
# MISSING: bad: hidden symbol `gone' isn't defined

#--- defs.s
.globl _start
.text
_start: nop
.globl hid
.hidden hid
.data
hid: .word 1
.globl prot
.protected prot
prot: .word 2
#--- uses.s
.data
.word hid
.word prot
#--- missing.s
.globl _start
.text
_start: nop
.hidden gone
.data
.word gone
#--- link.ld
SECTIONS {
  .text 0x10000 : { *(.text) }
  .data 0x20000 : { *(.data) }
}
