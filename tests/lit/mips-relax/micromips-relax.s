## "--relax" on microMIPS code: LUI/ADDIU to one instruction, a branch with a
## NOP delay slot to its compact form, a near B to B16, JAL with a NOP to
## JALS; the near misses stay. What follows moves down and the function
## over the deleted bytes shrinks by them. Without "--relax" nothing changes.
# REQUIRES: micromips-relax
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

# RELAXED:      <_start>:
# RELAXED-NEXT: 10000: addiu $4, $zero, 28672
# RELAXED-NEXT: 10004: addiupc $5, 1048572
## The LO16 six bytes on, past a JR16 of the same register: kept.
# RELAXED-NEXT: 10008: lui $6, 17
# RELAXED-NEXT: 1000c: jr16 $6
# RELAXED-NEXT: 1000e: addiu $6, $6, 0
# RELAXED-NEXT: 10012: beqzc $7, 0x10032
## A compare of two registers has no compact form.
# RELAXED-NEXT: 10016: beq $8, $9, 0x10032
# RELAXED-NEXT: 1001a: nop
# RELAXED-NEXT: 1001e: jals 0x10032
# RELAXED-NEXT: 10022: nop
# RELAXED-NEXT: 10024: b16 0x10032
# RELAXED-NEXT: 10026: addiu $2, $2, 1
## A delay slot that is neither a NOP nor a move: kept.
# RELAXED-NEXT: 1002a: jal 0x10032
# RELAXED-NEXT: 1002e: addiu $3, $3, 1
# RELAXED-EMPTY:
# RELAXED-NEXT: <callee>:
# RELAXED-NEXT: 10032: jr $ra

# PLAIN:      <_start>:
# PLAIN-NEXT: 10000: lui $4, 0
# PLAIN-NEXT: 10004: addiu $4, $4, 28672
# PLAIN-NEXT: 10008: lui $5, 17
# PLAIN-NEXT: 1000c: addiu $5, $5, 0
# PLAIN-NEXT: 10010: lui $6, 17
# PLAIN-NEXT: 10014: jr16 $6
# PLAIN-NEXT: 10016: addiu $6, $6, 0
# PLAIN-NEXT: 1001a: beqz $7, 0x10042
# PLAIN-NEXT: 1001e: nop
# PLAIN-NEXT: 10022: beq $8, $9, 0x10042
# PLAIN-NEXT: 10026: nop
# PLAIN-NEXT: 1002a: jal 0x10042
# PLAIN-NEXT: 1002e: nop
# PLAIN-NEXT: 10032: b 0x10042
# PLAIN-NEXT: 10036: addiu $2, $2, 1
# PLAIN-NEXT: 1003a: jal 0x10042
# PLAIN-NEXT: 1003e: addiu $3, $3, 1
# PLAIN-EMPTY:
# PLAIN-NEXT: <callee>:
# PLAIN-NEXT: 10042: jr $ra

## 16 bytes went: _start loses them, callee moves down by them.
# SIZES:      File: plain
# SIZES:      [[#%x,CALLEE:]] [[#%d,CSIZE:]] FUNC GLOBAL DEFAULT {{.*}} callee
# SIZES:      [[#%x,START:]] [[#%d,SIZE:]] FUNC GLOBAL DEFAULT {{.*}} _start
# SIZES:      File: relaxed
# SIZES:      [[#%x,CALLEE-16]] [[#CSIZE]] FUNC GLOBAL DEFAULT {{.*}} callee
# SIZES:      [[#%x,START]] [[#SIZE-16]] FUNC GLOBAL DEFAULT {{.*}} _start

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
	beq $7, $0, callee
	nop
	beq $8, $9, callee
	nop
	jal callee
	nop
	b callee
	addiu $2, $2, 1
	jal callee
	addiu $3, $3, 1
	.size _start, .-_start

	.globl callee
	.type callee,@function
callee:
	jr $31
	nop
	.size callee, .-callee

#--- data.s
	.section .low,"aw"
	.globl low_var
low_var:
	.word 1
	.section .far,"aw"
	.globl far_var
far_var:
	.word 2

#--- link.ld
SECTIONS {
  .low 0x7000 : { *(.low) }
  .text 0x10000 : { *(.text) }
  .far 0x110000 : { *(.far) }
}
