/* A boot image for a small MIPS board: code from an S-record file at the
   reset address, a message blob after it, both in ROM; a table at the end
   records where the blob lies and how long it is. */
OUTPUT_FORMAT(srec)
ENTRY(reset)

MEMORY
{
  rom (rx) : ORIGIN = 0xbfc00000, LENGTH = 4K
}

SECTIONS
{
  .text : {
    reset = .;
    boot.srec(.sec1)
    . = ALIGN(16);
  } > rom =0

  .rodata : {
    message = .;
    *(.data)
    BYTE(0)
    . = ALIGN(4);
  } > rom

  .table : {
    LONG(message)
    LONG(_binary_blob_bin_size)
    SHORT(0x5a5a)
  } > rom

  rom_used = . - ORIGIN(rom);
  ASSERT(rom_used <= LENGTH(rom), "the image does not fit in ROM")
}
