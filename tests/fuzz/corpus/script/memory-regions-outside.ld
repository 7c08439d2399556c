OUTPUT_FORMAT(srec)
MEMORY { rom : ORIGIN = 0x100, LENGTH = 0x10 }
SECTIONS
{
  .text 0x180 : { BYTE(1) } > rom
  .rest : { *(.data) } > rom
}
