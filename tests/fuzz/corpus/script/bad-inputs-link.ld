OUTPUT_FORMAT(srec)
SECTIONS { .text 0x100 : { *(*) } }
