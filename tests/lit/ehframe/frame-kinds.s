## The form of unwind tables the inputs carry decides on .eh_frame_hdr:
## DWARF .eh_frame gets a header only under --eh-frame-hdr, compact
## .eh_frame_entry sections always make one, and the two forms do not mix.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj dwarf.s -o dwarf.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj compact.s -o compact.o

# RUN: %zek -T link.ld dwarf.o -o plain
# RUN: llvm-readelf -S plain | FileCheck %s --check-prefix=NOHDR
# NOHDR-NOT: .eh_frame_hdr
# NOHDR: .eh_frame
# NOHDR-NOT: .eh_frame_hdr
# RUN: %zek -T link.ld --eh-frame-hdr dwarf.o -o hdr
# RUN: llvm-readelf -S hdr | FileCheck %s --check-prefix=HDR
## The 8-byte .text, then a header of 12 bytes and one table row.
# HDR: .eh_frame_hdr PROGBITS 00010008 {{[0-9a-f]+}} 000014

## The header (version 2, the MIPS pointer encoding 0x1b, two rows) at
## 0x1000c after the 12-byte .text, the entry for .text, and the closing
## row that the linker adds, whose offset runs from the entry's end at
## 0x1001c back to the code's end at 0x1000c.
# RUN: %zek -T link.ld -e compact_start compact.o -o compact
# RUN: llvm-objdump -s -j .eh_frame_hdr compact | FileCheck %s --check-prefix=COMPACT
# COMPACT: 1000c 021b0000 02000000 00000100 015d5d01
# COMPACT-NEXT: 1001c f0ffffff 015d5d01

# RUN: not %zek -T link.ld dwarf.o compact.o -o mixed 2>&1 \
# RUN:   | FileCheck %s --check-prefix=MIXED1
# MIXED1: zek: compact frame descriptions incompatible with DWARF2 .eh_frame from compact.o
# RUN: not %zek -T link.ld compact.o dwarf.o -o mixed 2>&1 \
# RUN:   | FileCheck %s --check-prefix=MIXED2
# MIXED2: zek: compact frame descriptions incompatible with DWARF2 .eh_frame from dwarf.o

#--- dwarf.s
 .set noreorder
 .text
 .globl _start
_start:
 .cfi_startproc
 jr $31
 nop
 .cfi_endproc

#--- compact.s
 .set noreorder
 .text
 .globl compact_start
compact_start:
 jr $31
 nop
 nop
 .section .eh_frame_entry,"a",@progbits
 .4byte .text
 .4byte 0x015d5d01

#--- link.ld
ENTRY(_start)
SECTIONS {
  .text 0x10000 : { *(.text) }
  .eh_frame_hdr : { *(.eh_frame_hdr) *(.eh_frame_entry) }
  .eh_frame : { KEEP(*(.eh_frame)) }
}
