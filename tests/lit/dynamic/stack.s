## The stack segment: -z execstack and -z noexecstack decide; otherwise a
## stack note marked as code asks for an executable stack, and without any
## note and stack size there is no stack segment.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj main.s -o main.o
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj exec-note.s -o exec-note.o
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj plain-note.s -o plain-note.o

# RUN: %zek main.o -z execstack -o exec
# RUN: llvm-readelf -l exec | FileCheck %s --check-prefix=RWE
# RWE: GNU_STACK {{.*}} RWE
# RUN: %zek main.o exec-note.o -z noexecstack -o noexec
# RUN: llvm-readelf -l noexec | FileCheck %s --check-prefix=RW
# RW: GNU_STACK {{.*}} RW {{.*}}
# RUN: %zek main.o exec-note.o -o by-note
# RUN: llvm-readelf -l by-note | FileCheck %s --check-prefix=RWE
# RUN: %zek plain-note.o -o plain
# RUN: llvm-readelf -l plain | FileCheck %s --check-prefix=RW
# RUN: %zek main.o -o none
# RUN: llvm-readelf -l none | FileCheck %s --check-prefix=NONE
# NONE-NOT: GNU_STACK

#--- main.s
  .text
  .globl __start
__start:
  jr $ra
  nop
#--- exec-note.s
  .section .note.KIV-stack,"x",@progbits
#--- plain-note.s
  .section .note.KIV-stack,"",@progbits
  .text
  .globl __start
__start:
  jr $ra
  nop
