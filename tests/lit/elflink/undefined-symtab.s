## Outside a relocatable link an undefined symbol that only .symtab would
## hold is left out of it: an undefined weak reference of a static program
## has its value 0 and no entry, and a strong one stays only when the sweep
## of unreferenced sections kept it. A relocatable output keeps both.
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj %s -o %t.o
# RUN: %zek -e _start --unresolved-symbols=ignore-all %t.o -o %t.static
# RUN: llvm-nm %t.static | FileCheck %s --check-prefix=STATIC
# STATIC-NOT: {{ [Uw] }}
# RUN: llvm-objdump -s -j .data %t.static | FileCheck %s --check-prefix=ZERO
# ZERO: 00000000 00000000
# RUN: %zek -e _start --gc-sections --unresolved-symbols=ignore-all %t.o -o %t.swept
# RUN: llvm-nm %t.swept | FileCheck %s --check-prefix=SWEPT
# SWEPT-NOT: w weak_ref
# SWEPT:     U strong_ref
# SWEPT-NOT: w weak_ref
# RUN: %zek -r %t.o -o %t.r.o
# RUN: llvm-nm %t.r.o | FileCheck %s --check-prefix=KEPT
# KEPT: U strong_ref
# KEPT: w weak_ref

  .text
  .globl _start
_start:
  lui $2, %hi(strong_ref)
  addiu $2, $2, %lo(strong_ref)
  jr $ra
  nop
  .weak weak_ref
  .data
  .word weak_ref
  .word strong_ref
