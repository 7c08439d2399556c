OUTPUT_FORMAT(srec)
SECTIONS { .x 0x500 : { LONG(foo) LONG(bar) } }
