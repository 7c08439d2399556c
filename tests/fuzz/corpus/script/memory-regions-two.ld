OUTPUT_FORMAT(srec)
MEMORY
{
  rom (rx) : ORIGIN = 0x100, LENGTH = 0x10
  ram (w)  : ORIGIN = 0x200, LENGTH = 8
}
SECTIONS
{
  .text : { *(.data) } > rom
  .more : { LONG(1) LONG(2) LONG(3) } > ram
}
