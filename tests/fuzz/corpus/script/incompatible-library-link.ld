OUTPUT_FORMAT(srec)
SECTIONS { .data 0x100 : { *(*) } }
