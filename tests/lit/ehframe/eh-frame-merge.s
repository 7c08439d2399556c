## The CIEs of many objects merge into one per distinct CIE; with
## --eh-frame-hdr the header's table holds one row per kept FDE, sorted by
## address, whatever the order of the inputs.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj a.s -o a.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj b.s -o b.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj c.s -o c.o
# RUN: %zek -T link.ld --eh-frame-hdr c.o a.o b.o -o out
# RUN: llvm-dwarfdump --eh-frame out | FileCheck %s --check-prefix=FRAMES
# FRAMES-COUNT-1: CIE
# FRAMES-COUNT-3: FDE cie=00000000
# RUN: llvm-readelf -l out | FileCheck %s --check-prefix=SEGMENT
# SEGMENT: GNU_EH_FRAME
# RUN: llvm-readelf --unwind out | FileCheck %s --check-prefix=TABLE
# TABLE: fde_count: 3
# TABLE: initial_location: 0x10000
# TABLE: initial_location: 0x10010
# TABLE: initial_location: 0x10020

#--- a.s
 .section .text.a,"ax",@progbits
 .globl fa
fa:
 .cfi_startproc
 jr $ra
 nop
 .cfi_endproc
#--- b.s
 .section .text.b,"ax",@progbits
 .globl fb
fb:
 .cfi_startproc
 jr $ra
 nop
 .cfi_endproc
#--- c.s
 .section .text.c,"ax",@progbits
 .globl _start
_start:
 .cfi_startproc
 jr $ra
 nop
 .cfi_endproc
#--- link.ld
ENTRY(_start)
SECTIONS {
  .text 0x10000 : { *(.text.c) . = ALIGN(16); *(.text.a) . = ALIGN(16); *(.text.b) }
  .eh_frame_hdr : { *(.eh_frame_hdr) }
  .eh_frame : { KEEP(*(.eh_frame)) }
}
