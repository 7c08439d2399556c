## The ELF link of the inputs of relocated-text-formats.s loads the bytes
## that its S-record and binary images hold.
# RUN: rm -rf %t && split-file %S/relocated-text-formats.s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-elf -filetype=obj a.s -o a.o
# RUN: %zek -T link.ld a.o -o out.elf
# RUN: llvm-readelf -x .text -x .data out.elf | FileCheck %s
# CHECK:      0x00001000 0000043c 08208424
# CHECK:      0x00002000 08200000 04100000 44332211
