OUTPUT_FORMAT(srec)
SECTIONS
{
  .text 0x100 : { *(.sec1) }
  .rodata : { *(.data) }
}
