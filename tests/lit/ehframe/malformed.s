## An .eh_frame that cannot be parsed is reported once, copied as it is,
## and only the .eh_frame_hdr table is given up; the link succeeds.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj good.s -o good.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj bad.s -o bad.o
# RUN: %zek -T link.ld --eh-frame-hdr good.o bad.o -o out 2>&1 | FileCheck %s --check-prefix=MSG
# MSG-COUNT-1: zek: error in bad.o(.eh_frame); no .eh_frame_hdr table will be created
# MSG-NOT: error
# RUN: llvm-readelf -x .eh_frame_hdr out | FileCheck %s --check-prefix=HDR
# HDR: 011bffff
# RUN: %zek -T link.ld --gc-sections good.o bad.o -o swept 2>&1 | FileCheck %s --check-prefix=MSG

#--- good.s
 .text
 .globl _start
_start:
 .cfi_startproc
 jr $ra
 nop
 .cfi_endproc
#--- bad.s
 .text
f: jr $ra
 nop
 .section .eh_frame,"a",@progbits
 .4byte 12
 .4byte 0
 .byte 2, 0, 1, 0x7c, 31, 0, 0, 0
 .4byte 0
#--- link.ld
ENTRY(_start)
SECTIONS {
  .text 0x10000 : { *(.text) }
  .eh_frame_hdr : { *(.eh_frame_hdr) }
  .eh_frame : { KEEP(*(.eh_frame)) }
}
