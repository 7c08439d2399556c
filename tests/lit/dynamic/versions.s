## Version definitions of a shared library from its version script: the
## base version named by the soname, one definition per node with the name
## records of its dependencies, the node names as absolute dynamic symbols;
## a name the script makes local leaves .dynsym. The targets are IRIX
## compatible, so the library's functions carry SHN_MIPS_TEXT (0xff01).
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj lib.s -o lib.o
# RUN: %zek -shared -soname libv.so.1 --version-script v.map lib.o -o libv.so.1
# RUN: llvm-readelf -V libv.so.1 | FileCheck %s
# CHECK:      Version definition section '.kiv.version_d' contains 3 entries:
# CHECK:      0x0000: Rev: 1 Flags: BASE Index: 1 Cnt: 1 Name: libv.so.1
# CHECK-NEXT: 0x001c: Rev: 1 Flags: none Index: 2 Cnt: 1 Name: V1
# CHECK-NEXT: 0x0038: Rev: 1 Flags: none Index: 3 Cnt: 2 Name: V2
# CHECK-NEXT: 0x0054: Parent 1: V1
# RUN: llvm-readelf -d libv.so.1 | FileCheck %s --check-prefix=TAGS
# TAGS: (VERDEF) 0x
# TAGS: (VERDEFNUM) 3
# TAGS: (VERSYM) 0x
# RUN: llvm-readelf --dyn-syms libv.so.1 | FileCheck %s --check-prefix=SYMS
# SYMS-DAG: FUNC GLOBAL DEFAULT PRC[0xff01] foo@@V1
# SYMS-DAG: FUNC GLOBAL DEFAULT PRC[0xff01] bar@@V2
# SYMS-DAG: OBJECT GLOBAL DEFAULT ABS V1@@V1
# SYMS-DAG: OBJECT GLOBAL DEFAULT ABS V2@@V2
# RUN: llvm-readelf --dyn-syms libv.so.1 | FileCheck %s --check-prefix=LOCAL
# LOCAL-NOT: hidden_by_script

## A program that uses foo and bar needs both versions of the library, the
## first numbered 2 after its own base version.
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj main.s -o main.o
# RUN: %zek main.o libv.so.1 -o main
# RUN: llvm-readelf -V main | FileCheck %s --check-prefix=NEED
# NEED:      Version needs section '.kiv.version_r' contains 1 entries:
# NEED:      0x0000: Version: 1 File: libv.so.1 Cnt: 2
# NEED-DAG:  Name: V1 Flags: none Version: {{[23]}}
# NEED-DAG:  Name: V2 Flags: none Version: {{[23]}}
# RUN: llvm-readelf -d main | FileCheck %s --check-prefix=MAINTAGS
# MAINTAGS:     (VERNEED) 0x
# MAINTAGS:     (VERNEEDNUM) 1
# MAINTAGS-NOT: (VERDEF)

## With --default-symver and no script: the base and the default version
## share one name record.
# RUN: %zek -shared -soname libd.so.1 --default-symver lib.o -o libd.so.1
# RUN: llvm-readelf -V libd.so.1 | FileCheck %s --check-prefix=DEFAULT
# DEFAULT:      Version definition section '.kiv.version_d' contains 2 entries:
# DEFAULT:      0x0000: Rev: 1 Flags: BASE Index: 1 Cnt: 1 Name: libd.so.1
# DEFAULT-NEXT: 0x0014: Rev: 1 Flags: none Index: 2 Cnt: 1 Name: libd.so.1

## Neither script nor option: no version sections at all.
# RUN: %zek -shared -soname libn.so.1 lib.o -o libn.so.1
# RUN: llvm-readelf -S libn.so.1 | FileCheck %s --check-prefix=NONE
# NONE-NOT: .kiv.version

#--- v.map
V1 { global: foo; local: *; };
V2 { global: bar; } V1;
#--- lib.s
  .text
  .globl foo, bar, hidden_by_script
  .type foo,@function
  .type bar,@function
  .type hidden_by_script,@function
foo:
  jr $ra
  nop
bar:
  jr $ra
  nop
hidden_by_script:
  jr $ra
  nop
#--- main.s
  .text
  .globl __start
__start:
  jal foo
  nop
  jal bar
  nop
