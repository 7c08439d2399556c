## When the second input's CIE merges into the first's, that input's .eh_frame
## entries move down by the CIE's 20 bytes and its local symbols in .eh_frame
## move with them, as far as the output's symbol table.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: sed -e 's/NAME/a/g' frame.s > a.s && sed -e 's/NAME/b/g' frame.s > b.s
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj a.s -o a.o
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj b.s -o b.o
# RUN: %zek -T link.ld -e f_a a.o b.o -o out
# RUN: llvm-dwarfdump --eh-frame out | FileCheck %s --check-prefix=FRAMES
# RUN: llvm-readelf -S -s out | FileCheck %s --check-prefix=SYMS

# FRAMES:      00000000 00000010 00000000 CIE
# FRAMES:      00000014 00000010 00000018 FDE cie=00000000
# FRAMES:      00000028 00000010 0000002c FDE cie=00000000
# FRAMES:      0000003c 00000010 00000040 FDE cie=00000000
# FRAMES:      00000050 00000010 00000054 FDE cie=00000000
# FRAMES-NOT:  CIE

## b's FDEs, at 0x38 and 0x4c of its own .eh_frame, lie 0x3c and 0x50 into
## the output's.
# SYMS:      .eh_frame PROGBITS [[#%x,EH:]]
# SYMS-DAG:  [[#%.8x,EH+20]] 0 NOTYPE LOCAL DEFAULT {{.*}} fde_a{{$}}
# SYMS-DAG:  [[#%.8x,EH+40]] 0 NOTYPE LOCAL DEFAULT {{.*}} fde_a2{{$}}
# SYMS-DAG:  [[#%.8x,EH+60]] 0 NOTYPE LOCAL DEFAULT {{.*}} fde_b{{$}}
# SYMS-DAG:  [[#%.8x,EH+80]] 0 NOTYPE LOCAL DEFAULT {{.*}} fde_b2{{$}}

#--- link.ld
SECTIONS { . = 0x10000; .text : { *(.text*) } .eh_frame : { *(.eh_frame) } }

#--- frame.s
 .text
 .globl f_NAME, g_NAME
f_NAME:
 jr $ra
 nop
g_NAME:
 jr $ra
 nop
 .section .eh_frame,"a",@progbits
cie_NAME:
 .4byte 16
 .4byte 0
 .byte 1
 .asciz "zR"
 .uleb128 1
 .sleb128 -4
 .byte 31
 .uleb128 1
 .byte 0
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
 .4byte 0
