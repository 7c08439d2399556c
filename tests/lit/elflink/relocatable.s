## A relocatable link (-r) joins the inputs' sections and keeps their
## relocations: against a global symbol by the symbol, against a local one
## by its output section's symbol with the offset moved into place.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj a.s -o a.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj b.s -o b.o
# RUN: %zek -r -T link.ld a.o b.o -o r.o
# RUN: llvm-readelf -h -s r.o | FileCheck %s
# CHECK: Type: REL (Relocatable file)
# CHECK-DAG: 00000000 0 NOTYPE GLOBAL DEFAULT {{[0-9]+}} f
# CHECK-DAG: 00000010 0 NOTYPE GLOBAL DEFAULT {{[0-9]+}} g
## Each input's local symbols follow a FILE symbol of its name; globals
## come after all of them, where .symtab's info says.
# RUN: llvm-readelf -S -s r.o | FileCheck %s --check-prefix=LOCALS
# LOCALS:      .symtab SYMTAB {{[0-9a-f]+ [0-9a-f]+ [0-9a-f]+}} 10 {{[0-9]+}} 10 4
# LOCALS:      00000000 0 FILE LOCAL DEFAULT ABS a.o
# LOCALS-NEXT: 00000008 0 NOTYPE LOCAL DEFAULT {{[0-9]+}} here
# LOCALS-NEXT: 00000000 0 FILE LOCAL DEFAULT ABS b.o
# LOCALS-NEXT: 00000018 0 NOTYPE LOCAL DEFAULT {{[0-9]+}} local
# LOCALS-NEXT: {{ +}}10: {{.*}} GLOBAL
# RUN: llvm-readelf -r r.o | FileCheck %s --check-prefix=RELOCS
# RELOCS:      Relocation section '.rel.text'
# RELOCS:      00000000 {{[0-9a-f]+}} R_MIPS_26 00000010 g
# RELOCS:      00000010 {{[0-9a-f]+}} R_MIPS_26 00000000 .text
# RELOCS:      Relocation section '.rel.data'
# RELOCS:      00000000 {{[0-9a-f]+}} R_MIPS_32 00000000 f
# RELOCS-NEXT: 00000004 {{[0-9a-f]+}} R_MIPS_32 00000000 .data
# RUN: llvm-objdump -s -j .data r.o | FileCheck %s --check-prefix=DATA
# DATA: {{^ [0-9a-f]+}} 00000000 08000000 00000000

## The result links like the inputs it was made from.
# RUN: %zek -T final.ld r.o -o out
# RUN: llvm-objdump -d --no-show-raw-insn out | FileCheck %s --check-prefix=CODE
# CODE:      <f>:
# CODE-NEXT: jal 65552 <g>
# CODE:      <g>:
# CODE-NEXT: jal 65560 <local>

#--- a.s
.set noreorder
.text
.globl f
f: jal g
 nop
.data
.word f
.word here
here: .word 0
#--- b.s
.set noreorder
.text
.globl g
g: jal local
 nop
local: jr $ra
 nop
#--- link.ld
SECTIONS {
  .text : { *(.text) }
  .data : { *(.data) }
}
#--- final.ld
SECTIONS {
  .text 0x10000 : { *(.text) }
  .data 0x20000 : { *(.data) }
}
