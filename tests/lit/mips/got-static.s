## The GOT of a static link from PIC code: the two reserved words, then
## the local area in the order relocation asks for entries (a call and a
## data address of globals, which bind locally here, and one page entry per
## 64-KB page), the room estimated for pages, then the TLS slots. GP is
## _gp = 0x128010, 0x7ff0 past the GOT at 0x120020.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj a.s -o a.o
# RUN: %zek -T t.ld a.o -o out
# RUN: llvm-readelf -S -x .got out | FileCheck %s
## Two reserved words; f; the page of loc; g; the page of far+0x10; then
## local-dynamic tl {1, 0}, general-dynamic tv {1, tv - (TLS start +
## 0x8000)} and initial-exec tv {tv - (TLS start + 0x7000)}, with tv at the
## TLS start.
# CHECK: .got PROGBITS 00120020 {{[0-9a-f]+}} 00002c
# CHECK: 0x00120020 00000000 00000080 2c000100 00001000
# CHECK: 0x00120030 04001000 00001200 01000000 00000000
# CHECK: 0x00120040 01000000 0080ffff 0090ffff
# RUN: llvm-objdump -d --no-show-raw-insn out | FileCheck %s --check-prefix=CODE
# CODE:      lw $25, -32744($gp)
# CODE-NEXT: lw $4, -32740($gp)
# CODE-NEXT: addiu $4, $4, 0
# CODE-NEXT: lw $5, -32736($gp)
# CODE-NEXT: lw $6, -32732($gp)
# CODE-NEXT: addiu $6, $6, 24
# CODE-NEXT: addiu $4, $gp, -32720
# CODE-NEXT: addiu $4, $gp, -32728
# CODE-NEXT: lw $4, -32712($gp)
## tl - (TLS start + 0x8000) = -0x7ffc.
# CODE-NEXT: lui $4, 0
# CODE-NEXT: addiu $4, $4, -32764

#--- t.ld
ENTRY(__start)
SECTIONS {
  . = 0x10000;
  .text : { *(.text) }
  . = 0x100000;
  .data : { *(.data) }
  .tdata : { *(.tdata) }
  _gp = ALIGN(16) + 0x7ff0;
  .got : { *(.got) }
}
#--- a.s
.abicalls
.set noreorder
.text
.globl __start
__start:
  lw $25, %call16(f)($28)
  lw $4, %got(loc)($28)
  addiu $4, $4, %lo(loc)
  lw $5, %got_disp(g)($28)
  lw $6, %got_page(far+0x10)($28)
  addiu $6, $6, %got_ofst(far+0x10)
  addiu $4, $28, %tlsgd(tv)
  addiu $4, $28, %tlsldm(tl)
  lw $4, %gottprel(tv)($28)
  lui $4, %dtprel_hi(tl)
  addiu $4, $4, %dtprel_lo(tl)
.globl f
f: jr $31
   nop
.data
loc: .word 1
.globl g
g: .word 2
.space 0x20000
.globl far
far: .word 3
.section .tdata,"awT",@progbits
.globl tv
tv: .word 7
tl: .word 8
