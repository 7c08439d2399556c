## The MIPS back end's part in the sweep and the discard step: every
## .MIPS.abiflags stays without a KEEP, and the .pdr entries of a procedure
## whose COMDAT copy was discarded go while the others keep their order and
## their relocated addresses.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj a.s -o a.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj b.s -o b.o
# RUN: %zek -T link.ld --gc-sections --print-gc-sections a.o -o swept 2>&1 \
# RUN:   | FileCheck %s --check-prefix=SWEPT --implicit-check-not=abiflags
# SWEPT: removing unused section '.text.unused' in file 'a.o'
# RUN: llvm-readelf -S swept | FileCheck %s --check-prefix=ABIFLAGS
# ABIFLAGS: .MIPS.abiflags MIPS_ABIFLAGS {{[0-9a-f]+}} {{[0-9a-f]+}} 000018

# RUN: %zek -T link.ld a.o b.o -o pruned
# RUN: llvm-readelf -S pruned | FileCheck %s --check-prefix=SIZE
# SIZE: .pdr PROGBITS 00000000 {{[0-9a-f]+}} 000080
# RUN: llvm-objdump -s -j .pdr pruned | FileCheck %s --check-prefix=PDR
## Sections of 8 bytes, .text aligned to 16 and the others to 1: _start at
## 0x10000, then b.o's .text with g at 0x10010 and h at 0x10018, a.o's
## .text.unused at 0x10020 and its f at 0x10028; b.o's entry of its
## discarded f is gone.
# PDR:      0000 00000100 a1000000 00000000 00000000
# PDR-NEXT: 0010 00000000 00000000 00000000 00000000
# PDR-NEXT: 0020 28000100 a2000000 00000000 00000000
# PDR-NEXT: 0030 00000000 00000000 00000000 00000000
# PDR-NEXT: 0040 10000100 b1000000 00000000 00000000
# PDR-NEXT: 0050 00000000 00000000 00000000 00000000
# PDR-NEXT: 0060 18000100 b3000000 00000000 00000000
# PDR-NEXT: 0070 00000000 00000000 00000000 00000000

## A relocatable link keeps every entry, as the relocations it copies out
## stand at their input offsets.
# RUN: %zek -r a.o b.o -o r.o
# RUN: llvm-readelf -S -r r.o | FileCheck %s --check-prefix=RELOCATABLE
# RELOCATABLE: .pdr PROGBITS 00000000 {{[0-9a-f]+}} 0000a0
# RELOCATABLE: Relocation section '.rel.pdr'
# RELOCATABLE-NEXT: Offset
# RELOCATABLE-NEXT: 00000000 {{.*}} _start
# RELOCATABLE-NEXT: 00000020 {{.*}} f
# RELOCATABLE-NEXT: 00000040 {{.*}} g
# RELOCATABLE-NEXT: 00000060 {{.*}} f
# RELOCATABLE-NEXT: 00000080 {{.*}} .text

#--- a.s
 .set noreorder
 .text
 .globl _start
_start:
 jal f
 nop
 .section .text.unused,"ax",@progbits
unused:
 jr $31
 nop
 .section .text.f,"axG",@progbits,f,comdat
 .globl f
f:
 jr $31
 nop
 .section .pdr,"",@progbits
 .4byte _start
 .4byte 0xa1
 .fill 24,1,0
 .4byte f
 .4byte 0xa2
 .fill 24,1,0

#--- b.s
 .set noreorder
 .text
 .globl g
g:
 jr $31
 nop
h:
 jr $31
 nop
 .section .text.f,"axG",@progbits,f,comdat
 .globl f
f:
 jr $31
 nop
 .section .pdr,"",@progbits
 .4byte g
 .4byte 0xb1
 .fill 24,1,0
 .4byte f
 .4byte 0xb2
 .fill 24,1,0
 .4byte h
 .4byte 0xb3
 .fill 24,1,0

#--- link.ld
ENTRY(_start)
SECTIONS {
  .text 0x10000 : { *(.text) *(.text.*) }
  .pdr 0 : { *(.pdr) }
}
