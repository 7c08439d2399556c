## A relaxed program whose loop and if/else branches the assembler resolved
## without relocations still computes its result: the loop adds 3 five
## times and counts one entry, the if arm and the call after it add 1 each,
## and the exit status is 0 only when each ran as written. The LUI/ADDIU
## at the loop head and the JAL in the arm stay; the pair and the JAL after
## the if/else shorten.
# REQUIRES: run-micromips
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-linux-gnu -mattr=+micromips -filetype=obj run.s -o run.o
# RUN: %zek --relax -e __start run.o -o relaxed
# RUN: llvm-objdump -d --mattr=+micromips --no-show-raw-insn relaxed | FileCheck %s
# RUN: %run-micromips ./relaxed

# CHECK:      <loop>:
# CHECK-NEXT: 40003c: lui $5, 64
# CHECK-NEXT: 400040: addiu $5, $5, 4272
## 0x400050 - 20 = 0x40003c
# CHECK:      400050: bnez $6, -20 <loop>
## 0x40005c + 24 = 0x400074
# CHECK:      40005c: bnez $8, 24 <else>
# CHECK-NEXT: 400060: nop
# CHECK-NEXT: 400064: jal
# CHECK-NEXT: 400068: nop
## 0x40006c + 12 = 0x400078
# CHECK-NEXT: 40006c: b 12 <done>
# CHECK:      <done>:
# CHECK-NEXT: 400078: jals {{.*}} <helper>
# CHECK-NEXT: 40007c: nop
# CHECK-NEXT: 40007e: addiupc $5,

#--- run.s
	.set micromips
	.set noreorder
	.text
	.globl __start, helper
	.type __start,@function
__start:
	li $4, 0
	li $6, 5
	addiu $10, $10, 1
loop:
	lui $5, %hi(val)
	addiu $5, $5, %lo(val)
	lw $7, 0($5)
	addu $4, $4, $7
	addiu $6, $6, -1
	bnez $6, loop
	nop
	addiu $8, $4, -15
	bnez $8, else
	nop
	jal helper
	nop
	b done
	nop
else:
	addiu $4, $4, 100
done:
	jal helper
	nop
	lui $5, %hi(val)
	addiu $5, $5, %lo(val)
	lw $7, 0($5)
	addu $4, $4, $7
	addu $4, $4, $10
	addiu $4, $4, -21
	li $2, 4001
	syscall
	.type helper,@function
helper:
	jr $ra
	addiu $4, $4, 1
	.data
val:
	.word 3
