## Of two COMDAT groups of one name the first is kept and the second
## dropped, and so is the second of two link-once sections of one key;
## references from the second object go to the copies kept.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj a.s -o a.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj b.s -o b.o
# RUN: %zek -T link.ld a.o b.o -o out
# RUN: llvm-nm out | FileCheck %s
# CHECK-DAG: 00010000 T _start
# CHECK-DAG: 00010010 T g
# CHECK-DAG: 00010020 T f
# CHECK-DAG: 00010028 T once
# RUN: llvm-readelf -S out | FileCheck %s --check-prefix=SECTIONS
# SECTIONS: .text PROGBITS 00010000 {{[0-9a-f]+}} 000030
# RUN: llvm-objdump -d --no-show-raw-insn out | FileCheck %s --check-prefix=CODE
# CODE:      <g>:
# CODE-NEXT: jal 65568 <f>
# CODE-NEXT: nop
# CODE-NEXT: jal 65576 <once>

#--- a.s
.set noreorder
.globl _start
.text
_start: jal f
 nop
.section .text.f,"axG",@progbits,f,comdat
.p2align 2
.globl f
f: jr $ra
 nop
.section .kiv.linkonce.t.once,"ax",@progbits
.p2align 2
.globl once
once: jr $ra
 nop
#--- b.s
.set noreorder
.globl g
.text
g: jal f
 nop
 jal once
 nop
.section .text.f,"axG",@progbits,f,comdat
.p2align 2
.globl f
f: nop
 jr $ra
 nop
.section .kiv.linkonce.t.once,"ax",@progbits
.p2align 2
.globl once
once: nop
 jr $ra
 nop
#--- link.ld
SECTIONS {
  .text 0x10000 : { *(.text) *(.text.f) *(.kiv.linkonce.t.*) }
}
