INPUT(in.srec)
SECTIONS { .text 0x100 : { *(.sec1) } }
