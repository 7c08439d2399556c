## An output of 0xff01 sections or more keeps the section indexes of its
## symbols in an extended-index table.
# RUN: %python -c "import sys; sys.stdout.write(''.join('.section .d%%d,\"aw\",@progbits\n.byte 1\n' %% i for i in range(65300)))" > %t.s
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj %t.s -o %t.o
# RUN: %zek -r %t.o -o %t.r.o
# RUN: llvm-readelf -S %t.r.o | FileCheck %s --check-prefix=SECTIONS
# SECTIONS: [[#SYMTAB:]]] .symtab SYMTAB
# SECTIONS: .symtab_shndx SYMTAB SECTION INDICES {{[0-9a-f]+ [0-9a-f]+}} 03fc{{[0-9a-f]+}} 04 [[#SYMTAB]] 0 4
# RUN: llvm-readelf -s %t.r.o | FileCheck %s
# CHECK: 0 SECTION LOCAL DEFAULT 65290 .d65285
