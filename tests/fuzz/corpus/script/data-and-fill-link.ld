OUTPUT_FORMAT(srec)
SECTIONS
{
  .rodata 0x100 : {
    BYTE(0x11)
    . = ALIGN(4);
    SHORT(0x2233)
    LONG(0x44556677)
    QUAD(0x8899aabbccddeeff)
    FILL(0xabcd)
    . += 5;
    BYTE(end_mark - 0x100)
    *(.data)
    end_mark = .;
  } =0xee
  .b ALIGN(0x40) : { SQUAD(-2) }
}
