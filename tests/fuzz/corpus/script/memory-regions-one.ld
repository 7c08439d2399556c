OUTPUT_FORMAT(srec)
MEMORY { rom : ORIGIN = 0x100, LENGTH = 0x14 }
SECTIONS
{
  .text : { *(.data) } > rom
  .tail : { BYTE(7) } > rom
}
