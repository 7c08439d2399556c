## A shared library lists its soname and run path, its init and fini
## functions, then the string and symbol tables, in that order; the strings
## are those of .dynstr. -Bsymbolic adds DT_SYMBOLIC, and with
## --enable-new-dtags the run path is DT_RUNPATH and the flags get DT_FLAGS.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj lib.s -o lib.o

# RUN: %zek -shared -soname libx.so.1 -rpath /opt/lib lib.o -o libx.so
# RUN: llvm-readelf -d libx.so | FileCheck %s
# CHECK:      (SONAME) Library soname: [libx.so.1]
# CHECK-NEXT: (RPATH) Library rpath: [/opt/lib]
# CHECK-NEXT: (INIT) 0x
# CHECK-NEXT: (FINI) 0x
# CHECK-NEXT: (HASH) 0x
# CHECK-NEXT: (STRTAB) 0x
# CHECK-NEXT: (SYMTAB) 0x
# CHECK-NEXT: (STRSZ) {{[1-9][0-9]*}} (bytes)
# CHECK-NEXT: (SYMENT) 16 (bytes)
# CHECK-NOT:  (SYMBOLIC)
# CHECK-NOT:  (FLAGS)
# CHECK:      (NULL) 0x0

# RUN: %zek -shared -Bsymbolic --enable-new-dtags -soname libx.so.1 -rpath /opt/lib lib.o -o new.so
# RUN: llvm-readelf -d new.so | FileCheck %s --check-prefix=NEW
# NEW:      (SONAME) Library soname: [libx.so.1]
# NEW-NEXT: (SYMBOLIC) 0x0
# NEW-NEXT: (RUNPATH) Library runpath: [/opt/lib]
# NEW:      (FLAGS) SYMBOLIC

## Six DT_NULL entries end .dynamic: the closing one and five spare ones.
## The dump of tags stops at the first, so the words show them: the last
## tag (DT_MIPS_HIPAGENO, 0x70000014) is followed by 48 zero bytes.
# RUN: llvm-readelf -x .dynamic libx.so | FileCheck %s --check-prefix=NULLS
# NULLS:      0x{{[0-9a-f]+}} 13000070 07000000 14000070 00000000
# NULLS-NEXT: 0x{{[0-9a-f]+}} 00000000 00000000 00000000 00000000
# NULLS-NEXT: 0x{{[0-9a-f]+}} 00000000 00000000 00000000 00000000
# NULLS-NEXT: 0x{{[0-9a-f]+}} 00000000 00000000 00000000 00000000
# NULLS-NOT:  0x

#--- lib.s
  .text
  .globl _init, _fini, work
  .type _init,@function
  .type _fini,@function
  .type work,@function
_init:
  jr $ra
  nop
_fini:
  jr $ra
  nop
work:
  jr $ra
  nop
