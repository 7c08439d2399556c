OUTPUT_FORMAT(srec)
SECTIONS
{
  .text base : { *(.data) LONG(after) }
}
