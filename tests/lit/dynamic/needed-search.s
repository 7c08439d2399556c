## Libraries that a shared input needs are looked for in the -rpath-link
## directories, whose $ORIGIN is the directory of the library that needs
## them, then in the default library directories; one found nowhere is
## reported once and the link goes on. A library also named on the command
## line is not looked for.
# RUN: rm -rf %t && split-file %s %t && cd %t && mkdir deps
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj b.s -o b.o
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj a.s -o a.o
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj main.s -o main.o
# RUN: ld.lld -shared -soname libb.so.1 b.o -o deps/libb.so.1
# RUN: ld.lld -shared -soname liba.so.1 a.o deps/libb.so.1 -o liba.so.1

# RUN: %zek main.o liba.so.1 -rpath-link deps -o found --verbose | FileCheck %s --check-prefix=FOUND
# FOUND:      libb.so.1 needed by liba.so.1
# FOUND-NEXT: found libb.so.1 at deps/libb.so.1

# RUN: %zek main.o liba.so.1 '-rpath-link=$ORIGIN/deps' -o origin --verbose | FileCheck %s --check-prefix=ORIGIN
# ORIGIN: found libb.so.1 at {{/.*}}/deps/libb.so.1

# RUN: %zek main.o liba.so.1 -rpath-link '/none:$PLATFORM/x' -o lost --verbose 2>&1 \
# RUN:   | FileCheck %s --check-prefix=LOST -DZEK=%zek
# LOST:     unrecognised or unsupported token '$PLATFORM' in search path
# LOST:     [[ZEK]]: warning: libb.so.1, needed by liba.so.1, not found (try using -rpath or -rpath-link)
# LOST-NOT: not found
# RUN: llvm-readelf -d lost | FileCheck %s --check-prefix=LOSTTAGS
# LOSTTAGS:     (NEEDED) Shared library: [liba.so.1]
# LOSTTAGS-NOT: libb.so.1

# RUN: %zek main.o liba.so.1 deps/libb.so.1 -o given --verbose | FileCheck %s --check-prefix=GIVEN
# GIVEN-NOT: needed by

## A -l name found as a shared library is needed under the base name of the
## file found; a -l: name under the name given.
# RUN: ld.lld -shared b.o -o deps/libnoname.so
# RUN: %zek main.o -L deps -lnoname -o byname
# RUN: llvm-readelf -d byname | FileCheck %s --check-prefix=BYNAME
# BYNAME: (NEEDED) Shared library: [libnoname.so]
# RUN: %zek main.o -L deps -l:libnoname.so -o full
# RUN: llvm-readelf -d full | FileCheck %s --check-prefix=BYNAME

#--- b.s
  .text
  .globl bfunc
  .type bfunc,@function
bfunc:
  jr $ra
  nop
#--- a.s
  .text
  .globl afunc
  .type afunc,@function
afunc:
  jr $ra
  nop
#--- main.s
  .text
  .globl __start
__start:
  jr $ra
  nop
