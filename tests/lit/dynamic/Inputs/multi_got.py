# Writes the inputs of a shared library whose GOT entries do not fit one
# GOT: code0.s and code1.s, each with a function sumN that adds up COUNT
# words of data.s, every one loaded through its own global GOT entry, and
# a word of its own reached through a page entry (7 in code0, 8 in code1);
# data.s defines the 2 * COUNT words, v<i> holding i modulo COUNT.
# Arguments: the ABI (o32 or n64) and COUNT.
import sys

abi, count = sys.argv[1], int(sys.argv[2])
n64 = abi == "n64"
load, word, add = ("ld", ".dword", "daddu") if n64 else ("lw", ".word", "addu")
for part in (0, 1):
    fn = "sum%d" % part
    out = [".abicalls", ".set noreorder", ".text", ".globl " + fn,
           ".type %s,@function" % fn, fn + ":"]
    # $14 holds the function's GP: n64 keeps $28 for its caller.
    if n64:
        out += [" lui $3, %%hi(%%neg(%%gp_rel(%s)))" % fn, " daddu $3, $3, $25",
                " daddiu $14, $3, %%lo(%%neg(%%gp_rel(%s)))" % fn,
                " ld $2, %got_page(own)($14)", " ld $2, %got_ofst(own)($2)"]
    else:
        out += [" lui $14, %hi(_gp_disp)", " addiu $14, $14, %lo(_gp_disp)",
                " addu $14, $14, $25", " lw $2, %got(own)($14)", " lw $2, %lo(own)($2)"]
    for i in range(part * count, part * count + count):
        got = ("%%got_disp(v%d)" if n64 else "%%got(v%d)") % i
        out += [" %s $3, %s($14)" % (load, got), " %s $3, 0($3)" % load,
                " %s $2, $2, $3" % add]
    out += [" jr $31", " nop", ".data", "own: %s %d" % (word, 7 + part)]
    with open("code%d.s" % part, "w") as f:
        f.write("\n".join(out) + "\n")
with open("data.s", "w") as f:
    f.write(".data\n")
    for i in range(2 * count):
        f.write(".globl v%d\n.type v%d,@object\n.size v%d,%d\nv%d: %s %d\n"
                % (i, i, i, 8 if n64 else 4, i, word, i % count))
