## A shared library lists its soname and run path, its init and fini
## functions, then the string and symbol tables, in that order; the strings
## are those of .dynstr. -Bsymbolic adds DT_SYMBOLIC, and with
## --enable-new-dtags the run path is DT_RUNPATH and the flags get DT_FLAGS.
# REQUIRES: mips-dynamic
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
# RUN: llvm-readelf -d libx.so | FileCheck %s --check-prefix=NULLS
# NULLS-COUNT-6: (NULL) 0x0
# NULLS-NOT:     (NULL)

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
