/* .plt at 0x10400 and .got.plt at 0x128000, apart enough that ADDIUPC
   offsets need their high bits and %hi/%lo pairs their carry. */
SECTIONS {
  . = 0x10000 + SIZEOF_HEADERS;
  .interp : { *(.interp) }
  .dynamic : { *(.dynamic) }
  .hash : { *(.hash) }
  .dynsym : { *(.dynsym) }
  .dynstr : { *(.dynstr) }
  .rel.plt : { *(.rel.plt) }
  .plt 0x10400 : { *(.plt) }
  .text : { *(.text) }
  .got.plt 0x128000 : { *(.got.plt) }
  .got : { *(.got) }
}
