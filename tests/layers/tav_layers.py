#!/usr/bin/env python3
"""Checks that the folders of the object-file library depend only on the
folders below them, in the order that the tav_part() lines of
tav/CMakeLists.txt give.

  tav_layers.py includes SOURCE_DIR
      every file sits in a folder that has a library, and no #include names
      a folder that is not below its own;
  tav_layers.py symbols SOURCE_DIR LIBRARY_DIR NM
      no library takes a symbol from a library that is not below it, except
      from the registry of target vectors (targets/): lower folders reach the
      registry, which knows every vector, through the declarations in
      base/targets.h and base/tav.h.

Each fault is printed on a line of its own; the exit status is 1 when there
is one.
"""
import os
import re
import subprocess
import sys

REGISTRY = "targets"
PART = re.compile(r"\s*tav_part\((\w+)((?:\s+[\w:]+)*)\)")
INCLUDE = re.compile(r'\s*#\s*include\s+"tav/([^/"]+)/')


def read_parts(source_dir):
    parts = {}
    with open(os.path.join(source_dir, "tav", "CMakeLists.txt")) as f:
        for line in f:
            m = PART.match(line)
            if m:
                parts[m.group(1)] = [d[len("tav_"):] for d in m.group(2).split()
                                     if d.startswith("tav_")]
    return parts


def below(parts, part):
    seen = set()
    todo = list(parts[part])
    while todo:
        p = todo.pop()
        if p not in seen:
            seen.add(p)
            todo.extend(parts[p])
    return seen


def include_faults(source_dir, parts):
    tav = os.path.join(source_dir, "tav")
    faults = []
    for name in sorted(os.listdir(tav)):
        if name == "CMakeLists.txt":
            continue
        if not os.path.isdir(os.path.join(tav, name)):
            faults.append(f"tav/{name}: not in a folder of the library")
        elif name not in parts:
            faults.append(f"tav/{name}/: a folder without a tav_part() library")
    for part in parts:
        allowed = below(parts, part) | {part}
        folder = os.path.join(tav, part)
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name)) as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m and m.group(1) not in allowed:
                        faults.append(f"tav/{part}/{name}:{number}: includes tav/{m.group(1)}/, "
                                      f"which is not below tav/{part}/")
    return faults


def symbols_of(nm, archive):
    out = subprocess.run([nm, "-P", archive], capture_output=True, text=True, check=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2 or fields[0].endswith(":"):
            continue
        if fields[1] == "U":
            undefined.add(fields[0])
        elif fields[1] in "TDBRV":
            defined.add(fields[0])
    return defined, undefined


def symbol_faults(library_dir, nm, parts):
    owner, wanted = {}, {}
    for part in parts:
        defined, wanted[part] = symbols_of(nm, os.path.join(library_dir, f"libtav_{part}.a"))
        for s in defined:
            owner.setdefault(s, part)
    faults = []
    for part in parts:
        allowed = below(parts, part) | {part, REGISTRY}
        for s in sorted(wanted[part]):
            if s in owner and owner[s] not in allowed:
                faults.append(f"libtav_{part}.a: takes {s} from libtav_{owner[s]}.a, "
                              f"which is not below it")
    return faults


def main(argv):
    if len(argv) == 3 and argv[1] == "includes":
        faults = include_faults(argv[2], read_parts(argv[2]))
    elif len(argv) == 5 and argv[1] == "symbols":
        faults = symbol_faults(argv[3], argv[4], read_parts(argv[2]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
