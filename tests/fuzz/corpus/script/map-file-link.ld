OUTPUT_FORMAT(srec)
MEMORY { rom (rx) : ORIGIN = 0x1000, LENGTH = 64K }
SECTIONS
{
  .text : { *(.sec1) start = .; } > rom
  .rodata : { *(.data) LONG(0) } > rom
  /DISCARD/ : { *(.sec2) }
}
