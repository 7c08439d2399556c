OUTPUT_FORMAT(binary)
SECTIONS {
  OVERLAY 0x100 : AT(0x1000) { .ov1 { *a.bin(.data) } .ov2 { *b.bin(.data) } .ov3 { *c.bin(.data) } }
  .after : { *d.bin(.data) }
}
