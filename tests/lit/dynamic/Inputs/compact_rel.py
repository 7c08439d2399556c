# Reads `llvm-readelf -r -x .compact_rel` of a little-endian 32-bit output
# and tells whether the relocations that `.compact_rel` describes are those
# of `.rel.dyn` after its null entry: the header's count, and an entry at
# the offset of each relocation.
import re
import sys

rel_offsets = []
words = []
section = None
for line in sys.stdin:
    if line.startswith("Relocation section "):
        section = "rel.dyn" if "'.rel.dyn'" in line else None
    elif line.startswith("Hex dump of section "):
        section = "compact" if "'.compact_rel'" in line else None
    elif section == "rel.dyn" and re.match(r"[0-9a-f]{8} ", line):
        if "R_MIPS_NONE" not in line:
            rel_offsets.append(int(line.split()[0], 16))
    elif section == "compact" and line.startswith("0x"):
        for group in line[11:46].split():
            data = bytes.fromhex(group)
            words += [int.from_bytes(data[i:i + 4], "little") for i in range(0, len(data), 4)]
count = words[1] if len(words) > 1 else 0
addresses = sorted(words[6 + 3 * i + 2] for i in range(count) if 6 + 3 * i + 2 < len(words))
if count == len(rel_offsets) and addresses == sorted(rel_offsets):
    print("agree: %d relocations" % count)
else:
    print("differ: .compact_rel counts %d, .rel.dyn holds %d" % (count, len(rel_offsets)))
