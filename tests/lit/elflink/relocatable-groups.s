## A relocatable link keeps one copy of each COMDAT group, as a group of the
## output whose signature is its symbol in .symtab: a global by its own
## entry, a local one staged with the group.
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj %s -o %t.o
# RUN: cp %t.o %t2.o
# RUN: %zek -r %t.o %t2.o -o %t.r.o
# RUN: llvm-readelf -g -s %t.r.o | FileCheck %s
# CHECK-DAG: NOTYPE LOCAL DEFAULT [[#]] sig_local
# CHECK-DAG: NOTYPE GLOBAL DEFAULT [[#]] f
# CHECK:      COMDAT group section [{{ *}}[[#]]] `.group' [f] contains 1 sections:
# CHECK:      .text.f
# CHECK:      COMDAT group section [{{ *}}[[#]]] `.group' [sig_local] contains 1 sections:
# CHECK:      .data.l
# CHECK-NOT:  COMDAT group

.section .text.f,"axG",@progbits,f,comdat
.globl f
f: nop
.section .data.l,"awG",@progbits,sig_local,comdat
sig_local: .word 1
.text
nop
