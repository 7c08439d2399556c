OUTPUT_FORMAT(srec)
SECTIONS
{
  .text 0x100 : { *(.data) }
  ASSERT(SIZEOF(.text) > 4, "blob is too small")
}
