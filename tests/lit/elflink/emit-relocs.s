## --emit-relocs keeps the relocations of a final link in the output, at
## their output addresses.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj a.s -o a.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj b.s -o b.o
# RUN: %zek --emit-relocs -T link.ld a.o b.o -o out
# RUN: llvm-readelf -h -r out | FileCheck %s
# CHECK:      Type: EXEC (Executable file)
# CHECK:      Relocation section '.rel.text'
# CHECK-NEXT: Offset
# CHECK-NEXT: 00010000 {{[0-9a-f]+}} R_MIPS_26 00010010 g
# CHECK:      Relocation section '.rel.data'
# CHECK-NEXT: Offset
# CHECK-NEXT: 00020000 {{[0-9a-f]+}} R_MIPS_32 00010010 g
# RUN: llvm-objdump -s -j .data out | FileCheck %s --check-prefix=DATA
# DATA: 20000 10000100

## Without the option the output has no relocation sections.
# RUN: %zek -T link.ld a.o b.o -o plain
# RUN: llvm-readelf -r plain | FileCheck %s --check-prefix=PLAIN
# PLAIN: There are no relocations in this file.

#--- a.s
.set noreorder
.globl _start
.text
_start: jal g
 nop
.data
.word g
#--- b.s
.set noreorder
.globl g
.text
g: jr $ra
 nop
#--- link.ld
SECTIONS {
  .text 0x10000 : { *(.text) }
  .data 0x20000 : { *(.data) }
}
