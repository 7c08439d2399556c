OUTPUT_FORMAT(symbolsrec)
SECTIONS
{
  .text 0x200 : { *(.data) LONG(used) LONG(_binary_blob_bin_size) }
  PROVIDE(used = 0x1234);
  PROVIDE(unused = 0x5678);
  PROVIDE(_binary_blob_bin_size = 99);
  ASSERT(used == 0x1234, "used is wrong")
}
