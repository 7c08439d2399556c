#!/usr/bin/env python3
"""Gives an archive a symbol map: armap.py IN OUT NAME=MEMBER|NAME=@POSITION...

The archive tools of the test machine write no map for members they cannot
read as objects, and the text formats are such members. The map is the
"/" member: a big-endian 32-bit count, one 32-bit header position per
entry, then the names, each ending in a NUL. NAME=MEMBER points at the
header of the member of that name; NAME=@POSITION stores the position as
given, so that a test can name one outside the archive."""
import struct
import sys

MAGIC = b"!<arch>\n"
HEADER = 60


def members(data):
    """(header position, name, header and data) of each member, in order."""
    if not data.startswith(MAGIC):
        sys.exit("armap.py: not an archive")
    long_names = b""
    at = len(MAGIC)
    while at < len(data):
        header = data[at:at + HEADER]
        if len(header) < HEADER or header[58:60] != b"`\n":
            sys.exit("armap.py: bad member header at %d" % at)
        size = int(header[48:58].decode().strip())
        name = header[0:16].decode().rstrip()
        end = at + HEADER + size
        if name == "//":
            long_names = data[at + HEADER:end]
        elif name.startswith("/") and name[1:].isdigit():
            start = int(name[1:])
            name = long_names[start:long_names.index(b"\n", start)].decode()
        yield at, name.rstrip("/"), data[at:end + (size & 1)]
        at = end + (size & 1)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    data = open(argv[1], "rb").read()
    found = list(members(data))
    entries = []
    for arg in argv[3:]:
        name, _, where = arg.partition("=")
        if where.startswith("@"):
            entries.append((name, int(where[1:], 0), None))
        else:
            matches = [at for at, member, _ in found if member == where]
            if not matches:
                sys.exit("armap.py: no member " + where)
            entries.append((name, None, matches[0]))
    names = b"".join(name.encode() + b"\0" for name, _, _ in entries)
    body = struct.pack(">I", len(entries)) + b"\0" * (4 * len(entries)) + names
    shift = HEADER + len(body) + (len(body) & 1)
    positions = b"".join(
        struct.pack(">I", given if given is not None else old + shift)
        for _, given, old in entries)
    body = struct.pack(">I", len(entries)) + positions + names
    header = ("%-16s%-12s%-6s%-6s%-8s%-10s`\n" % ("/", "0", "0", "0", "0", len(body))).encode()
    out = MAGIC + header + body + (b"\n" if len(body) & 1 else b"")
    out += b"".join(chunk for _, _, chunk in found)
    open(argv[2], "wb").write(out)


if __name__ == "__main__":
    main(sys.argv)
