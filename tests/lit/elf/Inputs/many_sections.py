"""Assembly of COUNT one-byte sections .s0 ... with symbols in the last."""
import sys

count = int(sys.argv[1])
print("\t.text\n\t.globl f\nf:\tnop")
for i in range(count):
    print(f'\t.section .s{i},"a",@progbits\n\t.byte {i & 0xff}')
print("last:\t.byte 0\n\t.globl last_global\nlast_global:\t.byte 1")
print("\t.data\n\t.word last")
