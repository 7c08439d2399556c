INCLUDE inner.ld
/* outer */
