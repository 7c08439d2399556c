OUTPUT_FORMAT(binary)
SECTIONS { .data 0 : { *(.data) } }
