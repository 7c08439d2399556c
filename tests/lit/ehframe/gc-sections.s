## --gc-sections drops every section that nothing reachable refers to, and
## --print-gc-sections names each one that held anything; kept code still
## runs its references, and the FDEs of removed functions go with them.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj main.s -o main.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj lib.s -o lib.o
# RUN: %zek -T link.ld --gc-sections --print-gc-sections main.o lib.o -o out 2>&1 \
# RUN:   | FileCheck %s --check-prefix=PRINT --implicit-check-not=removing
# PRINT: zek: removing unused section '.text.unused' in file 'main.o'
# PRINT-NEXT: zek: removing unused section '.data.unused' in file 'main.o'
# PRINT-NEXT: zek: removing unused section '.text.dead' in file 'lib.o'
# RUN: llvm-nm out | FileCheck %s --check-prefix=SYMS --implicit-check-not=unused --implicit-check-not=dead
# SYMS-DAG: T _start
# SYMS-DAG: T helper
# SYMS-DAG: D counter
# SYMS-DAG: R kept_by_script
# RUN: llvm-dwarfdump --eh-frame out | FileCheck %s --check-prefix=FRAMES
# FRAMES-COUNT-1: CIE
# FRAMES-COUNT-2: FDE cie=
# FRAMES-NOT: FDE

## Without --gc-sections everything stays.
# RUN: %zek -T link.ld main.o lib.o -o all
# RUN: llvm-nm all | FileCheck %s --check-prefix=ALL
# ALL-DAG: t unused
# ALL-DAG: t dead

#--- main.s
 .section .text.start,"ax",@progbits
 .globl _start
_start:
 .cfi_startproc
 jal helper
 nop
 lui $4, %hi(counter)
 lw $4, %lo(counter)($4)
 .cfi_endproc
 .section .text.unused,"ax",@progbits
unused:
 .cfi_startproc
 jal helper
 nop
 .cfi_endproc
 .section .data.counter,"aw",@progbits
 .globl counter
counter: .word 1
 .section .data.unused,"aw",@progbits
 .word unused
 .section .rodata.keep,"a",@progbits
 .globl kept_by_script
kept_by_script: .word 2
#--- lib.s
 .section .text.helper,"ax",@progbits
 .globl helper
helper:
 .cfi_startproc
 jr $ra
 nop
 .cfi_endproc
 .section .text.dead,"ax",@progbits
dead:
 .cfi_startproc
 jr $ra
 nop
 .cfi_endproc
#--- link.ld
ENTRY(_start)
SECTIONS {
  /* The register and ABI records are the MIPS back end's to keep. */
  .MIPS.abiflags : { KEEP(*(.MIPS.abiflags)) }
  .reginfo : { KEEP(*(.reginfo)) }
  .text 0x10000 : { *(.text*) }
  .rodata : { KEEP(*(.rodata.keep)) *(.rodata*) }
  .eh_frame : { KEEP(*(.eh_frame)) }
  .data 0x20000 : { *(.data*) }
}
