## "--relax" leaves alone what it cannot move. llvm-mc resolves a branch to a
## local label of its section with no relocation, so a deletion between such
## a branch and its target would leave it reaching the old distance: a loop
## whose head is a LUI/ADDIU pair and the arm of an if/else that holds a JAL
## keep their code, while the pair and the JAL past every such branch
## shorten. An in-place addend against the section's own symbol does not move
## either: a word in the code that names MIPS code of the section keeps the
## code before its target, and a HI16/LO16 pair against it, whose addend is not read, keeps
## its section whole.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -mattr=+micromips -filetype=obj code.s -o code.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -mattr=+micromips -filetype=obj self.s -o self.o
# RUN: %zek --relax -T link.ld code.o self.o -o relaxed
# RUN: llvm-objdump -d --mattr=+micromips --no-show-raw-insn relaxed | FileCheck %s
# RUN: llvm-readelf -r self.o | FileCheck %s --check-prefix=SELF

## llvm-objdump prints a 32-bit branch's offset from the branch, a 16-bit one's
## from the halfword after it.
# CHECK:      <_start>:
# CHECK-NEXT: 10000: addiu $6, $zero, 3
# CHECK-EMPTY:
# CHECK-NEXT: <loop>:
# CHECK-NEXT: 10004: lui $4, 0
# CHECK-NEXT: 10008: addiu $4, $4, 28672
# CHECK-NEXT: 1000c: addiu $6, $6, -1
## 0x10010 - 12 = 0x10004
# CHECK-NEXT: 10010: bnez $6, -12 <loop>
# CHECK-NEXT: 10014: nop
## 0x10018 + 32 = 0x10038
# CHECK-NEXT: 10018: beqz $4, 32 <else>
# CHECK-NEXT: 1001c: nop
# CHECK-NEXT: 10020: jal 65626 <callee>
# CHECK-NEXT: 10024: nop
# CHECK-NEXT: 10028: lui $5, 0
# CHECK-NEXT: 1002c: addiu $5, $5, 28672
## 0x10030 + 12 = 0x1003c
# CHECK-NEXT: 10030: b 12 <done>
# CHECK-NEXT: 10034: nop
# CHECK-EMPTY:
# CHECK-NEXT: <else>:
# CHECK-NEXT: 10038: addiu $2, $2, 1
# CHECK-EMPTY:
# CHECK-NEXT: <done>:
## callee moved down by the 6 bytes deleted after here: 0x1005a = 65626.
# CHECK-NEXT: 1003c: jals 65626 <callee>
# CHECK-NEXT: 10040: nop
# CHECK-NEXT: 10042: addiu $7, $zero, 28672
# CHECK-EMPTY:
# CHECK-NEXT: <back>:
# CHECK-NEXT: 10046: addiu $3, $3, 1
## A branch that moves with its target: 0x1004a + 4 - 4 = 0x10046.
# CHECK-NEXT: 1004a: bnez $3, -4 <back>
# CHECK-NEXT: 1004e: nop
# CHECK-NEXT: 10052: jr $ra
# CHECK-NEXT: 10056: nop
# CHECK-EMPTY:
# CHECK-NEXT: <callee>:
# CHECK-NEXT: 1005a: jr $ra

# CHECK:      <self_start>:
# CHECK-NEXT: 20000: lui $4, 0
# CHECK-NEXT: 20004: addiu $4, $4, 28672
# CHECK-NEXT: 20008: jr $ra
# CHECK:      <after>:
# CHECK-NEXT: 2001c: addiu $5, $zero, 28672
# CHECK-NEXT: 20020: jr $ra

# CHECK:      <la_start>:
# CHECK-NEXT: 30000: lui $7, 0
# CHECK-NEXT: 30004: addiu $7, $7, 28672
# CHECK-NEXT: 30008: lui $6, 3
# CHECK-NEXT: 3000c: addiu $6, $6, 24

## The addends name the section symbols.
# SELF:      R_MIPS_32 {{.*}} .text.self
# SELF:      R_MICROMIPS_HI16 {{.*}} .text.la
# SELF-NEXT: R_MICROMIPS_LO16 {{.*}} .text.la

#--- code.s
	.set micromips
	.set noreorder
	.text
	.globl _start, callee
_start:
	li $6, 3
loop:
	lui $4, %hi(low_var)
	addiu $4, $4, %lo(low_var)
	addiu $6, $6, -1
	bnez $6, loop
	nop
	beqz $4, else
	nop
	jal callee
	nop
	lui $5, %hi(low_var)
	addiu $5, $5, %lo(low_var)
	b done
	nop
else:
	addiu $2, $2, 1
done:
	jal callee
	nop
	lui $7, %hi(low_var)
	addiu $7, $7, %lo(low_var)
back:
	addiu $3, $3, 1
	bnez $3, back
	nop
	jr $ra
	nop
callee:
	jr $ra
	nop
	.section .low,"aw"
	.globl low_var
low_var:
	.word 1

#--- self.s
	.set micromips
	.set noreorder
	.section .text.self,"ax",@progbits
	.globl self_start
self_start:
	lui $4, %hi(low_var)
	addiu $4, $4, %lo(low_var)
	jr $ra
	nop
	.word mips_fn
	.set nomicromips
mips_fn:
	jr $ra
	nop
	.set micromips
after:
	lui $5, %hi(low_var)
	addiu $5, $5, %lo(low_var)
	jr $ra
	nop

	.section .text.la,"ax",@progbits
la_start:
	lui $7, %hi(low_var)
	addiu $7, $7, %lo(low_var)
	lui $6, %hi(mips_la)
	addiu $6, $6, %lo(mips_la)
	jr $ra
	nop
	.set nomicromips
mips_la:
	jr $ra
	nop

#--- link.ld
SECTIONS {
  .low 0x7000 : { *(.low) }
  .text 0x10000 : { *(.text) }
  .text.self 0x20000 : { *(.text.self) }
  .text.la 0x30000 : { *(.text.la) }
}
