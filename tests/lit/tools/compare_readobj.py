#!/usr/bin/env python3
"""Holds what zek's library reads of an ELF file (elf_read_dump's JSON)
against what llvm-readobj reads of it.

compare_readobj.py DUMP_PROGRAM FILE [TARGET] [--core]  (lit: %elfcompare FILE [TARGET])

With TARGET, the file must be recognised as that target.

The raw header, section-header and program-header fields must agree; every
section header must have become a library section, or a file-level table
where ELF says it is one, with the flags, addresses, sizes and relocation
counts that follow from its header. Prints each difference and exits 1 when
there is one.
"""
import json
import re
import subprocess
import sys

SHT_NULL, SHT_SYMTAB, SHT_STRTAB, SHT_RELA = 0, 2, 3, 4
SHT_NOBITS, SHT_REL, SHT_DYNSYM, SHT_GROUP, SHT_SYMTAB_SHNDX = 8, 9, 11, 17, 18
SHT_MIPS_DEBUG, SHT_MIPS_REGINFO, SHT_MIPS_ABIFLAGS = 0x70000005, 0x70000006, 0x7000002a
EM_MIPS = 8
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR = 0x1, 0x2, 0x4
SHF_MERGE, SHF_STRINGS, SHF_TLS, SHF_EXCLUDE = 0x10, 0x20, 0x400, 0x80000000
ET_EXEC, ET_DYN = 2, 3
PT_LOAD, PT_TLS = 1, 7

problems = []


def check(what, got, want):
    if got != want:
        problems.append(f"{what}: zek {got!r}, llvm-readobj {want!r}")


def number(value):
    """readobj gives some counts as text, some with the raw value in brackets."""
    if isinstance(value, int):
        return value
    found = re.search(r"\((0x[0-9a-fA-F]+|\d+)\)", value)
    return int(found.group(1), 0) if found else int(value, 0)


def align_power(align):
    power = 0
    while (1 << power) < align:
        power += 1
    return power


def within(start, size, base, limit):
    return start >= base and size <= limit and start - base <= limit - size


def main():
    args = [a for a in sys.argv[1:] if a != "--core"]
    core = "--core" in sys.argv[1:]
    dump_program, path = args[0], args[1]
    expected_target = args[2] if len(args) > 2 else None
    readobj = json.loads(subprocess.run(
        ["llvm-readobj", "--elf-output-style=JSON", "--file-headers", "--sections",
         "--program-headers", path], check=True, capture_output=True, text=True).stdout)[0]
    readobj = next(iter(readobj.values()))
    zek = json.loads(subprocess.run([dump_program] + (["--core"] if core else []) + [path],
                                    check=True, capture_output=True, text=True).stdout)

    target = zek["target"]
    if expected_target is not None:
        check("target", target, expected_target)
    mips = "mips" in target
    sign_extend = mips and target.startswith("elf32")
    per_entry = 3 if mips and target.startswith("elf64") else 1

    def address(value):
        if sign_extend and value >= 0x80000000:
            return value | 0xFFFFFFFF00000000
        return value

    eh = readobj["ElfHeader"]
    zh = zek["header"]
    check("class", zh["class"], eh["Ident"]["Class"]["RawValue"])
    check("data", zh["data"], eh["Ident"]["DataEncoding"]["RawValue"])
    check("osabi", zh["osabi"], eh["Ident"]["OS/ABI"]["RawValue"])
    check("type", zh["type"], number(eh["Type"]))
    check("machine", zh["machine"], eh["Machine"]["RawValue"])
    check("version", zh["version"], eh["Version"])
    check("entry", zh["entry"], address(eh["Entry"]))
    check("file entry", zek["entry"], address(eh["Entry"]))
    check("phoff", zh["phoff"], eh["ProgramHeaderOffset"])
    check("shoff", zh["shoff"], eh["SectionHeaderOffset"])
    check("flags", zh["flags"], eh["Flags"]["RawFlags"])
    check("ehsize", zh["ehsize"], eh["HeaderSize"])
    check("phentsize", zh["phentsize"], eh["ProgramHeaderEntrySize"])
    check("phnum", zh["phnum"], number(eh["ProgramHeaderCount"]))
    check("shentsize", zh["shentsize"], eh["SectionHeaderEntrySize"])
    check("shnum", zh["shnum"], number(eh["SectionHeaderCount"]))
    check("shstrndx", zh["shstrndx"], number(eh["StringTableSectionIndex"]))
    e_type = zh["type"]
    e_machine = eh["Machine"]["RawValue"] if isinstance(eh["Machine"], dict) else eh["Machine"]

    phdrs = [p["ProgramHeader"] for p in readobj.get("ProgramHeaders", [])]
    check("program header count", len(zek["program_headers"]), len(phdrs))
    for i, (z, r) in enumerate(zip(zek["program_headers"], phdrs)):
        where = f"program header {i}"
        check(where + " type", z["type"], r["Type"]["RawValue"])
        check(where + " flags", z["flags"], r["Flags"]["RawFlags"])
        check(where + " offset", z["offset"], r["Offset"])
        check(where + " vaddr", z["vaddr"], address(r["VirtualAddress"]))
        check(where + " paddr", z["paddr"], address(r["PhysicalAddress"]))
        check(where + " filesz", z["filesz"], r["FileSize"])
        check(where + " memsz", z["memsz"], r["MemSize"])
        check(where + " align", z["align"], r["Alignment"])

    shdrs = [s["Section"] for s in readobj["Sections"]]
    check("section header count", len(zek["section_headers"]), len(shdrs))
    by_index = {s["Index"]: s for s in shdrs}
    for z in zek["section_headers"]:
        r = by_index.get(z["index"])
        if r is None:
            continue
        where = f"section header {z['index']} ({r['Name']['Value']})"
        check(where + " name", z["name"], r["Name"]["RawValue"])
        check(where + " type", z["type"], r["Type"]["RawValue"])
        check(where + " flags", z["flags"], r["Flags"]["RawFlags"])
        check(where + " address", z["address"], address(r["Address"]))
        check(where + " offset", z["offset"], r["Offset"])
        check(where + " size", z["size"], r["Size"])
        check(where + " link", z["link"], r["Link"])
        check(where + " info", z["info"], r["Info"])
        check(where + " align", z["align"], r["AddressAlignment"])
        check(where + " entsize", z["entsize"], r["EntrySize"])

    # Which headers are file-level tables, and the relocations of each section.
    def type_of(i):
        return by_index[i]["Type"]["RawValue"] if i in by_index else SHT_NULL

    shstrndx = zh["shstrndx"]
    symtab = next((s["Index"] for s in shdrs if type_of(s["Index"]) == SHT_SYMTAB), 0)
    dynamic_file = e_type == ET_DYN
    reloc_of = {}
    tables = set()
    for s in shdrs:
        i, t = s["Index"], type_of(s["Index"])
        flags = s["Flags"]["RawFlags"]
        if t == SHT_NULL or t == SHT_SYMTAB_SHNDX:
            tables.add(i)
        elif t == SHT_SYMTAB and not (flags & SHF_ALLOC and dynamic_file):
            tables.add(i)
        elif t == SHT_STRTAB and (i == shstrndx or (symtab and by_index[symtab]["Link"] == i)):
            tables.add(i)
        elif t in (SHT_REL, SHT_RELA):
            info = s["Info"]
            if (s["Link"] == symtab and symtab != 0 and info != 0 and info in by_index
                    and type_of(info) not in (SHT_REL, SHT_RELA)):
                tables.add(i)
                entries = s["Size"] // s["EntrySize"] if s["EntrySize"] else 0
                reloc_of.setdefault(info, []).append((t, entries * per_entry))

    made = {s["index"]: s for s in zek["sections"]}
    for s in shdrs:
        i = s["Index"]
        name = s["Name"]["Value"]
        if i in tables:
            if i in made:
                problems.append(f"section {i} ({name}) should be a file-level table")
            continue
        z = made.get(i)
        if z is None:
            problems.append(f"section {i} ({name}) was not made")
            continue
        where = f"section {i} ({name})"
        t, f = type_of(i), s["Flags"]["RawFlags"]
        check(where + " name", z["name"], name)
        check(where + " size", z["size"], s["Size"])
        check(where + " vma", z["vma"], address(s["Address"]))
        check(where + " file offset", z["file_offset"], s["Offset"])
        check(where + " alignment", z["align_power"], align_power(s["AddressAlignment"]))
        want = set()
        if t != SHT_NOBITS:
            want.add("contents")
        if t == SHT_GROUP:
            want.add("group")
            # A COMDAT group (GRP_COMDAT in its flag word) is kept once per link.
            with open(path, "rb") as f_in:
                f_in.seek(s["Offset"])
                order = "big" if eh["Ident"]["DataEncoding"]["RawValue"] == 2 else "little"
                if int.from_bytes(f_in.read(4), order) & 1:
                    want.add("link_once")
        if f & SHF_ALLOC:
            want.add("alloc")
            if t != SHT_NOBITS:
                want.add("load")
        if not f & SHF_WRITE:
            want.add("read_only")
        if f & SHF_EXECINSTR:
            want.add("code")
        elif "load" in want:
            want.add("data")
        if f & SHF_MERGE:
            want.add("merge")
            check(where + " entry size", z["entry_size"], s["EntrySize"])
        if f & SHF_STRINGS:
            want.add("strings")
        if f & SHF_TLS:
            want.add("thread_local")
        if f & SHF_EXCLUDE:
            want.add("exclude")
        if not f & SHF_ALLOC and name.startswith(".") and (
                name.startswith((".debug", ".line", ".stab", ".zdebug", ".kiv.linkonce.wi."))
                or name == ".hosk_index"):
            want.add("debugging")
        if name.startswith(".kiv.linkonce"):
            want.add("link_once")
        # MIPS register and ABI records are kept once per link; .mdebug is debugging.
        if e_machine == EM_MIPS and t in (SHT_MIPS_REGINFO, SHT_MIPS_ABIFLAGS):
            want.add("link_once")
        if e_machine == EM_MIPS and t == SHT_MIPS_DEBUG:
            want.add("debugging")
        relocs = reloc_of.get(i, [])
        if relocs:
            want.add("relocs")
        check(where + " flags", set(z["flags"]), want)
        check(where + " relocations", z["reloc_count"], sum(n for _, n in relocs))
        check(where + " REL section", z["rel_section"], int(any(k == SHT_REL for k, _ in relocs)))
        check(where + " RELA section", z["rela_section"],
              int(any(k == SHT_RELA for k, _ in relocs)))

        # The load address from the segment that holds the section.
        lma = address(s["Address"])
        loads = [p for p in phdrs if p["Type"]["RawValue"] == PT_LOAD]
        if f & SHF_ALLOC and not (all(p["PhysicalAddress"] == 0 for p in phdrs)
                                  and sum(1 for p in loads if p["MemSize"]) > 1):
            kind = PT_TLS if f & SHF_TLS else PT_LOAD
            for p in phdrs:
                if p["Type"]["RawValue"] != kind:
                    continue
                if t != SHT_NOBITS and not within(s["Offset"], s["Size"], p["Offset"],
                                                  p["FileSize"]):
                    continue
                if not within(address(s["Address"]), s["Size"], address(p["VirtualAddress"]),
                              p["MemSize"]):
                    continue
                paddr = address(p["PhysicalAddress"])
                if t != SHT_NOBITS:
                    lma = paddr + s["Offset"] - p["Offset"]
                else:
                    lma = paddr + address(s["Address"]) - address(p["VirtualAddress"])
                lma &= 0xFFFFFFFFFFFFFFFF
                break
        check(where + " lma", z["lma"], lma)

    extra = set(made) - set(by_index)
    if extra:
        problems.append(f"sections made from no header: {sorted(extra)}")

    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
