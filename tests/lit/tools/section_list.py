"""Prints the sections of an ELF file, one line each, from llvm-readobj:
name, type, flags, address, size, alignment and entry size, and with
--offsets the file offset too. Sections named on the command line after
--skip are left out, so that two files can be compared line by line.

section_list.py [--offsets] FILE [--skip NAME...]
"""
import re
import subprocess
import sys

args = sys.argv[1:]
offsets = args and args[0] == "--offsets"
if offsets:
    args = args[1:]
path, skip = args[0], set(args[2:]) if len(args) > 1 and args[1] == "--skip" else set()
text = subprocess.run(["llvm-readobj", "-S", path], check=True, capture_output=True,
                      text=True).stdout
for block in re.findall(r"Section \{(.*?)\n  \}", text, re.S):
    fields = dict(re.findall(r"^\s+(\w+): (.*)$", block, re.M))
    name = fields["Name"].rsplit(" (", 1)[0]
    if fields["Index"] == "0" or name in skip:
        continue
    flags = re.search(r"Flags \[ \((0x[0-9A-F]+)\)", block).group(1)
    line = [name, fields["Type"].split()[0], flags, fields["Address"], fields["Size"],
            fields["AddressAlignment"], fields["EntrySize"]]
    if offsets:
        line.append(fields["Offset"])
    print(" ".join(line))
