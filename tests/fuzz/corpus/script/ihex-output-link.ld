OUTPUT_FORMAT(ihex)
SECTIONS
{
  .a 0xfff8 : { *(.data) }
  .b 0x20000000 : { *(.sec1) }
}
