## When the second input's CIE merges into the first's, that input's .eh_frame
## entries move down by the CIE's 20 bytes and its local symbols in .eh_frame
## move with them, as far as the output's symbol table. A symbol on the merged
## CIE itself, local or global, lands on the kept CIE where the final layout
## puts it, also when the first input's .eh_frame shrinks before it, and a
## reference to it gets that address. Symbols on removed FDEs move to the
## next kept entry; -r merges no CIEs and leaves each CIE's symbols on its own.
## (Big-endian, so that the dump of .data shows the word as a number.)
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: sed -e 's/NAME/a/g' frame.s > a.s && sed -e 's/NAME/b/g' frame.s > b.s
# RUN: llvm-mc -triple=mips-unknown-elf -filetype=obj a.s -o a.o
# RUN: llvm-mc -triple=mips-unknown-elf -filetype=obj b.s -o b.o
# RUN: llvm-mc -triple=mips-unknown-elf -filetype=obj ref.s -o ref.o

## Only a's terminator goes: a's .eh_frame shrinks by 4.
# RUN: %zek -EB -T link.ld -e f_a a.o b.o ref.o -o out
# RUN: llvm-dwarfdump --eh-frame out > out.txt
# RUN: llvm-readelf -S -s -x .data out >> out.txt
# RUN: FileCheck %s --check-prefixes=CHECK,ALL < out.txt

## g_a and f_b go, and their FDEs with them: a's .eh_frame shrinks by 24.
# RUN: %zek -EB -T link.ld -e f_a --undefined=g_b --gc-sections a.o b.o ref.o -o gc
# RUN: llvm-dwarfdump --eh-frame gc > gc.txt
# RUN: llvm-readelf -S -s -x .data gc >> gc.txt
# RUN: FileCheck %s --check-prefixes=CHECK,GC < gc.txt

# CHECK:       [[#%x,KEPT:]] 00000010 00000000 CIE
# ALL:         00000014 00000010 00000018 FDE cie=[[#%.8x,KEPT]]
# ALL:         00000028 00000010 0000002c FDE cie=[[#%.8x,KEPT]]
# ALL:         0000003c 00000010 00000040 FDE cie=[[#%.8x,KEPT]]
# ALL:         00000050 00000010 00000054 FDE cie=[[#%.8x,KEPT]]
# GC:          00000014 00000010 00000018 FDE cie=[[#%.8x,KEPT]]
# GC:          00000028 00000010 0000002c FDE cie=[[#%.8x,KEPT]]
# CHECK-NOT:   CIE
# CHECK:       .eh_frame PROGBITS [[#%x,EH:]]
# CHECK-DAG:   [[#%.8x,EH+KEPT]] 0 NOTYPE LOCAL DEFAULT {{.*}} cie_a{{$}}
# CHECK-DAG:   [[#%.8x,EH+KEPT]] 0 NOTYPE LOCAL DEFAULT {{.*}} cie_b{{$}}
# CHECK-DAG:   [[#%.8x,EH+KEPT]] 0 NOTYPE GLOBAL DEFAULT {{.*}} gcie_b{{$}}
# CHECK-DAG:   [[#%.8x,EH+KEPT+17]] 0 NOTYPE LOCAL DEFAULT {{.*}} insns_b{{$}}
# CHECK-DAG:   [[#%.8x,EH+20]] 0 NOTYPE LOCAL DEFAULT {{.*}} fde_a{{$}}
## b's FDEs, at 0x14 and 0x28 of its own .eh_frame, lie 0x3c and 0x50 into
## the output's.
# ALL-DAG:     [[#%.8x,EH+40]] 0 NOTYPE LOCAL DEFAULT {{.*}} fde_a2{{$}}
# ALL-DAG:     [[#%.8x,EH+60]] 0 NOTYPE LOCAL DEFAULT {{.*}} fde_b{{$}}
# ALL-DAG:     [[#%.8x,EH+80]] 0 NOTYPE LOCAL DEFAULT {{.*}} fde_b2{{$}}
## The removed FDE of g_a, the removed one of f_b and the kept one after it.
# GC-DAG:      [[#%.8x,EH+40]] 0 NOTYPE LOCAL DEFAULT {{.*}} fde_a2{{$}}
# GC-DAG:      [[#%.8x,EH+40]] 0 NOTYPE LOCAL DEFAULT {{.*}} fde_b{{$}}
# GC-DAG:      [[#%.8x,EH+40]] 0 NOTYPE LOCAL DEFAULT {{.*}} fde_b2{{$}}
# GC-DAG:      [[#%.8x,EH+60]] 0 NOTYPE LOCAL DEFAULT {{.*}} end_b{{$}}
# CHECK:       Hex dump of section '.data':
# CHECK-NEXT:  0x{{[0-9a-f]+}} [[#%.8x,EH+KEPT]] {{.*}}

## -r: b keeps its CIE at the start of its own entries, behind a's 40 bytes.
# RUN: %zek -EB -r -e f_a --undefined=g_b --gc-sections a.o b.o -o part.o
# RUN: llvm-readelf -s part.o | FileCheck %s --check-prefix=PART
# PART-DAG:    00000028 0 NOTYPE LOCAL DEFAULT {{.*}} fde_a2{{$}}
# PART-DAG:    00000028 0 NOTYPE LOCAL DEFAULT {{.*}} cie_b{{$}}
# PART-DAG:    00000028 0 NOTYPE GLOBAL DEFAULT {{.*}} gcie_b{{$}}
# PART-DAG:    00000039 0 NOTYPE LOCAL DEFAULT {{.*}} insns_b{{$}}
# PART-DAG:    0000003c 0 NOTYPE LOCAL DEFAULT {{.*}} fde_b{{$}}
# PART-DAG:    0000003c 0 NOTYPE LOCAL DEFAULT {{.*}} fde_b2{{$}}

#--- link.ld
SECTIONS { . = 0x10000; .text : { *(.text*) } .data : { KEEP(*(.data)) }
           .eh_frame : { KEEP(*(.eh_frame)) } }

#--- ref.s
 .data
 .4byte gcie_b

#--- frame.s
 .section .text.f_NAME,"ax",@progbits
 .globl f_NAME
f_NAME:
 jr $ra
 nop
 .section .text.g_NAME,"ax",@progbits
 .globl g_NAME
g_NAME:
 jr $ra
 nop
 .section .eh_frame,"a",@progbits
 .globl gcie_NAME
cie_NAME:
gcie_NAME:
 .4byte 16
 .4byte 0
 .byte 1
 .asciz "zR"
 .uleb128 1
 .sleb128 -4
 .byte 31
 .uleb128 1
 .byte 0
insns_NAME:
 .byte 0x0c, 29, 0
fde_NAME:
 .4byte 16
 .4byte . - cie_NAME
 .4byte f_NAME
 .4byte 8
 .uleb128 0
 .byte 0, 0, 0
fde_NAME2:
 .4byte 16
 .4byte . - cie_NAME
 .4byte g_NAME
 .4byte 8
 .uleb128 0
 .byte 0, 0, 0
end_NAME:
 .4byte 0
