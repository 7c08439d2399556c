## Relaxed branches reach their targets when run: a B and a BEQZ become B16
## and BEQZ16, which count from 2 bytes on where the 32-bit forms count
## from 4. Each skips one ADDIUS5; landing short would run it. The program
## exits with 0 when exactly the two ADDIUS5 at the targets ran.
# REQUIRES: run-micromips
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-linux-gnu -mattr=+micromips -filetype=obj run.s -o run.o
# RUN: %zek -e __start run.o -o plain
# RUN: %zek --relax -e __start run.o -o relaxed
# RUN: llvm-objdump -d --mattr=+micromips --no-show-raw-insn relaxed | FileCheck %s
# RUN: %run-micromips ./plain
# RUN: %run-micromips ./relaxed

# CHECK: b16
# CHECK: beqz16

#--- run.s
	.set micromips
	.set noreorder
	.text
	.globl __start, t1, t2
	.type __start,@function
__start:
	li $4, 0
	li $6, 0
	b t1
	addiu $5, $5, 1
	addius5 $4, 1
	.type t1,@function
t1:
	addius5 $4, 4
	beqz $6, t2
	addiu $5, $5, 1
	addius5 $4, 7
	.type t2,@function
t2:
	addius5 $4, 5
	addiu $4, $4, -9
	li $2, 4001
	syscall
