## Two functions of a shared library, called through the PLT.
  .abicalls
  .text
  .globl f
  .type f,@function
f:
  jr $ra
  nop
  .globl g
  .type g,@function
g:
  jr $ra
  nop
