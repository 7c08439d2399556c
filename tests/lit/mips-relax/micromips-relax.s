## "--relax" on microMIPS code: LUI/ADDIU to one instruction, a branch with a
## NOP delay slot to its compact form, a near B to B16, a near BEQZ to
## BEQZ16, JAL with a NOP to JALS; the near misses stay. What follows moves
## down by the 18 bytes deleted, the function over them shrinks by them, and
## the relocations kept with "--emit-relocs" move and take the short types.
## Without "--relax" nothing changes.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -mattr=+micromips -filetype=obj code.s -o code.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj data.s -o data.o
# RUN: %zek --relax -T link.ld code.o data.o -o relaxed
# RUN: %zek -T link.ld code.o data.o -o plain
# RUN: llvm-objdump -d --mattr=+micromips --no-show-raw-insn relaxed \
# RUN:   | FileCheck %s --check-prefix=RELAXED
# RUN: llvm-objdump -d --mattr=+micromips --no-show-raw-insn plain \
# RUN:   | FileCheck %s --check-prefix=PLAIN
# RUN: llvm-readelf -s plain relaxed | FileCheck %s --check-prefix=SIZES
# RUN: llvm-nm relaxed | FileCheck %s --check-prefix=NM
# RUN: %zek --relax --emit-relocs -T link.ld code.o data.o -o kept
# RUN: llvm-readelf -r kept | FileCheck %s --check-prefix=RELOCS

## llvm-objdump prints a 32-bit branch's offset from the branch, and a 16-bit
## one's without the 2 of its base: b16 50 at 0x1002c reaches
## 0x1002c + 2 + 50 = 0x10060, callee.
# RELAXED:      <_start>:
# RELAXED-NEXT: 10000: addiu $4, $zero, 28672
# RELAXED-NEXT: 10004: addiupc $5, 1048572
## The LO16 six bytes on, past a JR16 of the same register: kept.
# RELAXED-NEXT: 10008: lui $6, 17
# RELAXED-NEXT: 1000c: jr16 $6
# RELAXED-NEXT: 1000e: addiu $6, $6, 0
## 0x110006 fits neither 16 bits nor, not being 4-aligned, ADDIUPC: kept.
# RELAXED-NEXT: 10012: lui $7, 17
# RELAXED-NEXT: 10016: addiu $7, $7, 6
# RELAXED-NEXT: 1001a: beqzc $7, 70 <callee>
## A compare of two registers has no compact form.
# RELAXED-NEXT: 1001e: beq $8, $9, 66 <callee>
# RELAXED-NEXT: 10022: nop
# RELAXED-NEXT: 10026: jals 65632 <callee>
# RELAXED-NEXT: 1002a: nop
# RELAXED-NEXT: 1002c: b16 50
# RELAXED-NEXT: 1002e: addiu $2, $2, 1
# RELAXED-NEXT: 10032: beqz16 $3, 44
# RELAXED-NEXT: 10034: addiu $2, $2, 1
## A delay slot that is neither a NOP nor a move: kept.
# RELAXED-NEXT: 10038: jal 65632 <callee>
# RELAXED-NEXT: 1003c: addiu $3, $3, 1
## 0x7c0 bytes on is past the reach of B16 and BEQZ16: kept.
# RELAXED-NEXT: 10040: b 1984 <distant>
# RELAXED-NEXT: 10044: addiu $2, $2, 1
# RELAXED-NEXT: 10048: beqz $3, 1976 <distant>
# RELAXED-NEXT: 1004c: addiu $2, $2, 1
## A call of MIPS code stays a 32-bit JALX.
# RELAXED-NEXT: 10050: jalx 65648 <mips_code>
# RELAXED-NEXT: 10054: nop
# RELAXED-EMPTY:
# RELAXED-NEXT: <inner>:
# RELAXED-NEXT: 10058: jr $ra
# RELAXED:      <callee>:
# RELAXED-NEXT: 10060: jr $ra
# RELAXED:      <mips_code>:
# RELAXED-NEXT: 10070:
# RELAXED:      <distant>:
# RELAXED-NEXT: 10800: jr $ra

# PLAIN:      <_start>:
# PLAIN-NEXT: 10000: lui $4, 0
# PLAIN-NEXT: 10004: addiu $4, $4, 28672
# PLAIN-NEXT: 10008: lui $5, 17
# PLAIN-NEXT: 1000c: addiu $5, $5, 0
# PLAIN-NEXT: 10010: lui $6, 17
# PLAIN-NEXT: 10014: jr16 $6
# PLAIN-NEXT: 10016: addiu $6, $6, 0
# PLAIN-NEXT: 1001a: lui $7, 17
# PLAIN-NEXT: 1001e: addiu $7, $7, 6
# PLAIN-NEXT: 10022: beqz $7, 80 <callee>
# PLAIN-NEXT: 10026: nop
# PLAIN-NEXT: 1002a: beq $8, $9, 72 <callee>
# PLAIN-NEXT: 1002e: nop
# PLAIN-NEXT: 10032: jal 65650 <callee>
# PLAIN-NEXT: 10036: nop
# PLAIN-NEXT: 1003a: b 56 <callee>
# PLAIN-NEXT: 1003e: addiu $2, $2, 1
# PLAIN-NEXT: 10042: beqz $3, 48 <callee>
# PLAIN-NEXT: 10046: addiu $2, $2, 1
# PLAIN-NEXT: 1004a: jal 65650 <callee>
# PLAIN-NEXT: 1004e: addiu $3, $3, 1
# PLAIN-NEXT: 10052: b 1966 <distant>
# PLAIN-NEXT: 10056: addiu $2, $2, 1
# PLAIN-NEXT: 1005a: beqz $3, 1958 <distant>
# PLAIN-NEXT: 1005e: addiu $2, $2, 1
# PLAIN-NEXT: 10062: jalx 65664 <mips_code>
# PLAIN-NEXT: 10066: nop
# PLAIN-EMPTY:
# PLAIN-NEXT: <inner>:
# PLAIN-NEXT: 1006a: jr $ra
# PLAIN:      <callee>:
# PLAIN-NEXT: 10072: jr $ra

## 18 bytes went: _start loses them; inner, a local symbol, and callee move
## down by them; the next input's code follows at the next 16-byte boundary.
# SIZES:      File: plain
# SIZES:      [[#%x,INNER:]] [[#%d,ISIZE:]] FUNC LOCAL DEFAULT {{.*}} inner
# SIZES:      [[#%x,START:]] [[#%d,SIZE:]] FUNC GLOBAL DEFAULT {{.*}} _start
# SIZES:      [[#%x,CALLEE:]] [[#%d,CSIZE:]] FUNC GLOBAL DEFAULT {{.*}} callee
# SIZES:      File: relaxed
# SIZES:      [[#%x,INNER-18]] [[#ISIZE]] FUNC LOCAL DEFAULT {{.*}} inner
# SIZES:      [[#%x,START]] [[#SIZE-18]] FUNC GLOBAL DEFAULT {{.*}} _start
# SIZES:      [[#%x,CALLEE-18]] [[#CSIZE]] FUNC GLOBAL DEFAULT {{.*}} callee

# NM: 00010058 t inner

## The deleted LUIs leave R_MIPS_NONE at the instruction that took their
## place.
# RELOCS:      Relocation section '.rel.text'
# RELOCS-NEXT: Offset
# RELOCS-NEXT: 00010000 {{.*}} R_MIPS_NONE {{.*}} low_var
# RELOCS-NEXT: 00010000 {{.*}} R_MICROMIPS_HI0_LO16 {{.*}} low_var
# RELOCS-NEXT: 00010004 {{.*}} R_MIPS_NONE {{.*}} far_var
# RELOCS-NEXT: 00010004 {{.*}} R_MICROMIPS_PC23_S2 {{.*}} far_var
# RELOCS-NEXT: 00010008 {{.*}} R_MICROMIPS_HI16 {{.*}} far_var
# RELOCS-NEXT: 0001000e {{.*}} R_MICROMIPS_LO16 {{.*}} far_var
# RELOCS-NEXT: 00010012 {{.*}} R_MICROMIPS_HI16 {{.*}} far_odd
# RELOCS-NEXT: 00010016 {{.*}} R_MICROMIPS_LO16 {{.*}} far_odd
# RELOCS-NEXT: 0001001a {{.*}} R_MICROMIPS_PC16_S1 {{.*}} callee
# RELOCS-NEXT: 0001001e {{.*}} R_MICROMIPS_PC16_S1 {{.*}} callee
# RELOCS-NEXT: 00010026 {{.*}} R_MICROMIPS_26_S1 {{.*}} callee
# RELOCS-NEXT: 0001002c {{.*}} R_MICROMIPS_PC10_S1 {{.*}} callee
# RELOCS-NEXT: 00010032 {{.*}} R_MICROMIPS_PC7_S1 {{.*}} callee
# RELOCS-NEXT: 00010038 {{.*}} R_MICROMIPS_26_S1 {{.*}} callee
# RELOCS-NEXT: 00010040 {{.*}} R_MICROMIPS_PC16_S1 {{.*}} distant
# RELOCS-NEXT: 00010048 {{.*}} R_MICROMIPS_PC16_S1 {{.*}} distant
# RELOCS-NEXT: 00010050 {{.*}} R_MICROMIPS_26_S1 {{.*}} mips_code
# RELOCS-EMPTY:

#--- code.s
	.set micromips
	.set noreorder
	.text
	.globl _start
	.type _start,@function
_start:
	lui $4, %hi(low_var)
	addiu $4, $4, %lo(low_var)
	lui $5, %hi(far_var)
	addiu $5, $5, %lo(far_var)
	lui $6, %hi(far_var)
	jr16 $6
	addiu $6, $6, %lo(far_var)
	lui $7, %hi(far_odd)
	addiu $7, $7, %lo(far_odd)
	beq $7, $0, callee
	nop
	beq $8, $9, callee
	nop
	jal callee
	nop
	b callee
	addiu $2, $2, 1
	beqz $3, callee
	addiu $2, $2, 1
	jal callee
	addiu $3, $3, 1
	b distant
	addiu $2, $2, 1
	beqz $3, distant
	addiu $2, $2, 1
	jal mips_code
	nop
	.size _start, .-_start

	.type inner,@function
inner:
	jr $31
	nop
	.size inner, .-inner

	.globl callee
	.type callee,@function
callee:
	jr $31
	nop
	.size callee, .-callee

	.section .text.distant,"ax",@progbits
	.globl distant
	.type distant,@function
distant:
	jr $31
	nop
	.size distant, .-distant

#--- data.s
	.section .low,"aw"
	.globl low_var
low_var:
	.word 1
	.section .far,"aw"
	.globl far_var, far_odd
far_var:
	.word 2
	.hword 3
far_odd:
	.hword 4
	.text
	.globl mips_code
	.type mips_code,@function
mips_code:
	jr $31
	nop

#--- link.ld
SECTIONS {
  .low 0x7000 : { *(.low) }
  .text 0x10000 : { *(.text) }
  .distant 0x10800 : { *(.text.distant) }
  .far 0x110000 : { *(.far) }
}
