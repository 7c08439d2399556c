OUTPUT_FORMAT(binary)
SECTIONS
{
  .a 0x1000 : { *(.data) }
  .b 0x1100 : { LONG(0x01020304) }
  .c 0x3000 (NOLOAD) : { . += 0x100; }
  .d 0x8000 : AT(0x1200) { BYTE(0xaa) BYTE(0xbb) }
}
