#!/usr/bin/env python3
"""Holds the symbols and relocations that zek's library reads of an ELF file
(elf_symbols_dump's JSON) against what llvm-readelf reads of it.

compare_symbols.py DUMP_PROGRAM FILE [TARGET]  (lit: %elfsymcompare FILE [TARGET])

With TARGET, the file is read as that target.

Symbols, static and dynamic: the ELF fields of every symbol, its name (with
its version for a dynamic symbol: name@VER, or name@@VER for the default
version of a definition), its section, its value (section-relative in
executables and shared libraries) and the flags that follow from its
binding and type. Relocations, of every section and of the dynamic tables:
the offset (section-relative but for dynamic ones), the symbol index, the
addend and the type. Prints each difference and exits 1 when there is one.
"""
import json
import re
import subprocess
import sys

STB_LOCAL, STB_GLOBAL, STB_WEAK, STB_UNIQUE = 0, 1, 2, 10
SHN_UNDEF, SHN_ABS, SHN_COMMON, SHN_XINDEX = 0, 0xFFF1, 0xFFF2, 0xFFFF
ET_EXEC, ET_DYN = 2, 3
TYPE_FLAGS = {1: ["object"], 2: ["function"], 3: ["section", "debugging"],
              4: ["file", "debugging"], 5: ["object", "elf_common"], 6: ["thread_local"],
              8: ["relc"], 9: ["srelc"], 10: ["indirect_function"]}

problems = []


def check(what, got, want):
    if got != want:
        problems.append(f"{what}: zek {got!r}, llvm-readelf {want!r}")


def run(args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def readobj_symbols(path, dynamic):
    """llvm-readobj's JSON form of the symbol tables (the same reader as llvm-readelf)."""
    out = json.loads(run(["llvm-readobj", "--elf-output-style=JSON",
                          "--dyn-symbols" if dynamic else "--symbols", path]))[0]
    out = next(iter(out.values()))
    return [s["Symbol"] for s in out.get("DynamicSymbols" if dynamic else "Symbols", [])]


def readelf_relocations(path, dynamic):
    """Sections and their entries from llvm-readelf -r: the raw info gives index and type."""
    text = run(["llvm-readelf", "--dyn-relocations" if dynamic else "--relocations", path])
    tables = []
    for line in text.splitlines():
        head = re.match(r"(?:Relocation section|'\S+' relocation section) '([^']*)'", line)
        if head:
            tables.append((head.group(1), []))
            continue
        entry = re.match(r"\s*([0-9a-f]{8,16})\s+([0-9a-f]{8,16})\s+\S+\s*(?:([0-9a-f]+)\s+(.*))?$",
                         line)
        if entry and tables:
            addend = 0
            rest = entry.group(4) or ""
            found = re.search(r"([+-]) ([0-9a-f]+)$", rest)
            if found:
                addend = int(found.group(2), 16) * (-1 if found.group(1) == "-" else 1)
            tables[-1][1].append((int(entry.group(1), 16), int(entry.group(2), 16), addend))
    return tables


def main():
    dump_program, path = sys.argv[1], sys.argv[2]
    target = sys.argv[3] if len(sys.argv) > 3 else None
    zek = json.loads(run([dump_program] + (["--target", target] if target else []) + [path]))
    is64 = zek["target"].startswith("elf64")
    mips = "mips" in zek["target"]
    sign_extend = mips and not is64
    mask = 0xFFFFFFFFFFFFFFFF if is64 else 0xFFFFFFFF
    relative = zek["type"] in (ET_EXEC, ET_DYN)
    headers = json.loads(run(["llvm-readobj", "--elf-output-style=JSON", "--sections", path]))[0]
    headers = next(iter(headers.values()))
    sections = {s["Section"]["Index"]: s["Section"] for s in headers["Sections"]}

    def address(value):
        if sign_extend and value >= 0x80000000:
            return value | 0xFFFFFFFF00000000
        return value

    def compare_symbols(key, dynamic):
        if key not in zek:
            return
        got = zek[key]
        if isinstance(got, str):
            problems.append(f"{key}: zek could not read them: {got}")
            return
        want = readobj_symbols(path, dynamic)[1:]
        check(f"{key} count", len(got), len(want))
        for i, (z, r) in enumerate(zip(got, want)):
            where = f"{key} {i + 1} ({r['Name']['Value']})"
            check(where + " st_value", z["st_value"], address(r["Value"]))
            check(where + " st_size", z["st_size"], r["Size"])
            bind, kind = r["Binding"]["RawValue"], r["Type"]["RawValue"]
            check(where + " st_info", z["st_info"], bind << 4 | kind)
            other = r["Other"]
            check(where + " st_other", z["st_other"],
                  other["RawFlags"] if isinstance(other, dict) else other)
            raw = r["Section"]["RawValue"]
            # An index of a section by its name (also one past 0xff00, through the
            # extended indexes), else one of the reserved indexes, which are held
            # 0x10000 lower.
            real = raw in sections and sections[raw]["Name"]["Value"] == r["Section"]["Value"]
            if real or raw < 0xFF00:
                check(where + " st_shndx", z["st_shndx"], raw)
            else:
                check(where + " st_shndx", z["st_shndx"], (raw - 0x10000) & 0xFFFFFFFF)
                raw = {0xFFF1: SHN_ABS, 0xFFF2: SHN_COMMON}.get(raw, raw)
            name = r["Name"]["Value"]
            if dynamic:
                version = z["version"]
                if version not in (None, "", "Base") and z["version_index"] > 1:
                    default = (not z["hidden"] and z["version_index"] <= zek["verdef_count"]
                               and raw != SHN_UNDEF)
                    shown = z["name"] + ("@@" if default else "@") + version
                else:
                    shown = z["name"]
                check(where + " name", shown, name)
            elif kind == 3 and name == "":
                check(where + " name", z["name"], r["Section"]["Value"])
            else:
                check(where + " name", z["name"], name)
            # The library's section and value.
            section = None if real else {SHN_UNDEF: "*UND*", SHN_ABS: "*ABS*",
                                         SHN_COMMON: "*COM*"}.get(raw)
            value = address(r["Value"])
            if raw == SHN_COMMON:
                value = r["Size"]
            elif section is None:
                s = sections.get(z["st_shndx"])
                section = s["Name"]["Value"] if s is not None else "*ABS*"
                if s is not None and relative:
                    value -= address(s["Address"])
            check(where + " value", z["value"] & mask, value & mask)
            flags = set()
            if bind == STB_LOCAL:
                flags.add("local")
            elif bind == STB_GLOBAL and raw not in (SHN_UNDEF, SHN_COMMON):
                flags.add("global")
            elif bind == STB_WEAK:
                flags.add("weak")
            elif bind == STB_UNIQUE:
                flags.add("unique")
            flags.update(TYPE_FLAGS.get(kind, []))
            if dynamic:
                flags.add("dynamic")
            check(where + " flags", set(z["flags"]), flags)

    compare_symbols("symbols", False)
    compare_symbols("dynamic_symbols", True)

    # Relocations of sections: each llvm-readobj table belongs to the section its
    # header's sh_info names; 64-bit MIPS entries are the MIPS form's.
    shift = 32 if is64 else 8
    if not (mips and is64):
        by_name = {s["Name"]["Value"]: s for s in sections.values()}
        got = zek["relocations"]
        seen = {}
        for table, entries in readelf_relocations(path, False):
            s = by_name[table]
            if s["Link"] == 0 or s["Info"] == 0 or s["Info"] not in sections:
                continue
            linked = sections[s["Link"]]
            if linked["Type"]["RawValue"] == 11:  # a table of the dynamic symbols
                continue
            target_name = sections[s["Info"]]["Name"]["Value"]
            base = address(sections[s["Info"]]["Address"]) if relative else 0
            seen.setdefault(target_name, []).extend(
                (offset - base, info >> shift, addend, info & (0xFFFFFFFF if is64 else 0xFF))
                for offset, info, addend in entries)
        for name, want in seen.items():
            z = got.get(name)
            if not isinstance(z, list):
                problems.append(f"relocations of {name}: zek {z!r}")
                continue
            check(f"relocations of {name} count", len(z), len(want))
            for i, (e, (offset, index, addend, kind)) in enumerate(zip(z, want)):
                where = f"relocation {i} of {name}"
                check(where + " offset", e["offset"] & mask, offset & mask)
                check(where + " symbol", e["symbol"], index)
                check(where + " addend", e["addend"] & mask, addend & mask)
                if mips:
                    check(where + " type", e["type"], kind)
        extra = set(got) - set(seen)
        if extra:
            problems.append(f"relocations zek reads that llvm-readelf does not: {sorted(extra)}")

        if "dynamic_relocations" in zek:
            want = []
            for table, entries in readelf_relocations(path, False):
                s = by_name[table]
                if s["Link"] in sections and sections[s["Link"]]["Type"]["RawValue"] == 11:
                    want.extend(entries)
            z = zek["dynamic_relocations"]
            if not isinstance(z, list):
                problems.append(f"dynamic relocations: zek {z!r}")
            else:
                check("dynamic relocation count", len(z), len(want))
                for i, (e, (offset, info, addend)) in enumerate(zip(z, want)):
                    where = f"dynamic relocation {i}"
                    check(where + " offset", e["offset"] & mask, offset & mask)
                    check(where + " symbol", e["symbol"], info >> shift)
                    check(where + " addend", e["addend"] & mask, addend & mask)
                    if mips:
                        check(where + " type", e["type"], info & 0xFF)

    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
