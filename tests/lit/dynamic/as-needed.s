## An --as-needed library is needed only when a regular object uses one of
## its symbols; in a group it is looked at again once later members need it.
# RUN: rm -rf %t && split-file %s %t && cd %t
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj lib.s -o lib.o
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj main.s -o main.o
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj user.s -o user.o
# RUN: llvm-mc -triple=mipsel-unknown-linux-gnu -filetype=obj alone.s -o alone.o
# RUN: ld.lld -shared -soname libl.so.1 lib.o -o libl.so.1
# RUN: rm -f user.a && llvm-ar rcs user.a user.o

## Unused, the library leaves no trace: the output is not even dynamic.
# RUN: %zek alone.o --as-needed libl.so.1 -o unused
# RUN: llvm-readelf -S unused | FileCheck %s --check-prefix=UNUSED
# UNUSED-NOT: .dynamic
# UNUSED:     .text
# UNUSED-NOT: .dynamic

# RUN: %zek main.o user.o --as-needed libl.so.1 -o used
# RUN: llvm-readelf -d used | FileCheck %s --check-prefix=USED
# USED: (NEEDED) Shared library: [libl.so.1]

## The archive member that uses the library comes after it in the group.
# RUN: %zek main.o --start-group --as-needed libl.so.1 --no-as-needed user.a --end-group -o group
# RUN: llvm-readelf -d group | FileCheck %s --check-prefix=USED

## Outside a group the library was dropped before the member came in.
# RUN: not %zek main.o --as-needed libl.so.1 --no-as-needed user.a -o nogroup 2>&1 \
# RUN:   | FileCheck %s --check-prefix=NOGROUP
# NOGROUP: undefined reference to `lib_function'

#--- lib.s
  .text
  .globl lib_function
  .type lib_function,@function
lib_function:
  jr $ra
  nop
#--- alone.s
  .text
  .globl _start
_start:
  jr $ra
  nop
#--- main.s
  .text
  .globl _start
_start:
  jal user
  nop
#--- user.s
  .text
  .globl user
  .type user,@function
user:
  jal lib_function
  nop
