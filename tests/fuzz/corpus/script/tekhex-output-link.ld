OUTPUT_FORMAT(tekhex)
SECTIONS
{
  .text 0x1000 : { *(.sec1) LONG(0) }
  .zero 0x2000 : { LONG(0) LONG(0) }
  mark = 0x12345;
}
