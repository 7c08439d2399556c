#!/usr/bin/env python3
"""Builds one of the test programs for one ABI at every optimisation level
and code model, links it with zek in every way, runs each link under
qemu-user and compares its output with the program's expected.txt.

Where ld.lld is present and links the same objects, its program must print
the same: a peer whose output is compared, never the expected text.

    matrix.py --zek build/zek --work DIR PROGRAM ABI   run the cells
    matrix.py --native PROGRAM                         print the program's
                                                       output on this host

Exit status: 0 when every cell passes (cells marked as expected failures
must fail), 1 otherwise, 77 (a skip) when the cross tools are missing and
ZEK_REQUIRE_PROGRAMS is not set.
"""

import argparse
import concurrent.futures
import difflib
import fnmatch
import glob
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
RUN_TIMEOUT = 60


def abi(triple, qemu, zek_options, text, pics, loader, libdirs):
    return {"triple": triple, "qemu": qemu, "zek_options": zek_options, "text": text, "pics": pics,
            "loader": loader, "libdirs": libdirs}


# n64 code is PIC only: for the Linux n64 ABI clang ignores -fno-pic (its
# code always uses abicalls), so there is no second code model to build.
ABIS = {
    "o32el": abi("mipsel-linux-gnu", "qemu-mipsel", [], "0x400200", ["pic", "nopic"], "/lib/ld.so.1", ["lib"]),
    "o32eb": abi("mips-linux-gnu", "qemu-mips", ["-EB"], "0x400200", ["pic", "nopic"], "/lib/ld.so.1", ["lib"]),
    "n64el": abi("mips64el-linux-gnuabi64", "qemu-mips64el", ["--oformat", "elf64-littlemips"], "0x120000200",
                 ["pic"], "/lib64/ld.so.1", ["lib", "lib64"]),
}

PROGRAMS = {
    "vm": {"sources": ["vm_main.c", "vm_exec.c", "vm_compile.c"], "cxx": False, "libm": False},
    "checksum": {"sources": ["checksum_main.c", "hashes.c", "lz.c"], "cxx": False, "libm": False},
    "cxx": {"sources": ["cxx_main.cc", "shapes.cc", "errors.cc"], "cxx": True, "libm": True},
    "runtime": {"sources": ["rt_main.c", "rt_tls.c", "rt_sort.c"], "cxx": False, "libm": True},
}

OPTS = ["O0", "O2"]

# static: the built-in script, -static, the C library's archives.
# gc: the same from objects with a section per function and datum, with
#     --gc-sections.
# reloc: the objects joined by zek -r, then linked as static.
# dynamic: an executable against the C library's shared objects, run by its
#     loader.
# shared: the files other than the main one as a shared library that zek
#     makes from their position-independent objects, and the main file's
#     object linked against it as in dynamic.
# ehhdr (C++ only): static with --eh-frame-hdr.
WAYS = ["static", "gc", "reloc", "dynamic", "shared"]
CXX_WAYS = ["ehhdr"]

# EXPECTED FAILURES: cells that fail now because of zek faults that are
# being fixed; each pattern matches cell names (PROGRAM_ABI_OPT_PIC_WAY). A
# marked cell that passes fails the run, so that its mark goes when the fix
# lands.
EXPECTED_FAILURES = [
]

# Cells left out for good, with the reason: zek's MIPS targets keep IRIX
# conventions in shared libraries that the C library's loader does not share.
# Run them with --left-out to see what they do.
IRIX_DYNAMIC_RELOCS = ("IRIX dynamic relocations",
                       "a zek-made library's dynamic relocation against a local target names its output "
                       "section's symbol, one against a defined global keeps the target's address in the "
                       "field, and the C library's loader adds the symbol's address to either: vm's and "
                       "runtime's pointer tables, C++ vtables and crtbeginS.o's __dso_handle point "
                       "nowhere")
IRIX_COPY_RELOCS = ("IRIX dynamic relocations and symbols",
                    IRIX_DYNAMIC_RELOCS[1] + "; and the library's dynamic symbols have the IRIX text and "
                    "data indexes, which zek reads as sections of no contents, so a -fno-pic program "
                    "gets no copy relocations for the vtables and type information it takes from the "
                    "library")
LEFT_OUT = [
    ("vm_*_shared", IRIX_DYNAMIC_RELOCS),
    ("runtime_*_shared", IRIX_DYNAMIC_RELOCS),
    ("cxx_*_nopic_shared", IRIX_COPY_RELOCS),
    ("cxx_*_pic_shared", IRIX_DYNAMIC_RELOCS),
]


def cell_name(program, abi_name, opt, pic, way):
    return "_".join([program, abi_name, opt, pic, way])


def cells(program, abi_name):
    ways = WAYS + (CXX_WAYS if PROGRAMS[program]["cxx"] else [])
    for opt in OPTS:
        for pic in ABIS[abi_name]["pics"]:
            for way in ways:
                yield opt, pic, way


def marked(name, table):
    """The (tag, explanation) of the first pattern of table that matches."""
    for pattern, reason in table:
        if fnmatch.fnmatchcase(name, pattern):
            return reason
    return None


class Tools:
    """The cross C library, compiler runtime and emulator of one ABI."""

    def __init__(self, abi_name):
        a = ABIS[abi_name]
        self.abi = a
        self.root = os.path.join("/usr", a["triple"])
        self.libdir = os.path.join(self.root, "lib")
        gcc = sorted(glob.glob(os.path.join("/usr/lib/gcc-cross", a["triple"], "*", "libgcc.a")))
        self.gccdir = os.path.dirname(gcc[-1]) if gcc else None
        self.qemu = shutil.which(a["qemu"])
        self.clang = shutil.which("clang")
        self.clangxx = shutil.which("clang++")

    def missing(self, cxx):
        need = []
        if not self.qemu:
            need.append(self.abi["qemu"])
        if not self.clang or not self.clangxx:
            need.append("clang")
        if not self.gccdir:
            need.append("libgcc for " + self.abi["triple"])
        else:
            for f in ["libgcc_eh.a", "crtbeginT.o", "crtbegin.o", "crtend.o"] + (
                    ["libstdc++.a", "crtbeginS.o", "crtendS.o"] if cxx else []):
                if not os.path.exists(os.path.join(self.gccdir, f)):
                    need.append(os.path.join(self.gccdir, f))
        for f in ["crt1.o", "crti.o", "crtn.o", "libc.a", "libm.a", "libc.so.6", "libm.so.6", "libc_nonshared.a"] + (
                ["libstdc++.so.6", "libgcc_s.so.1"] if cxx else []):
            if not os.path.exists(os.path.join(self.libdir, f)):
                need.append(os.path.join(self.libdir, f))
        return need

    def lib(self, name):
        return os.path.join(self.libdir, name)

    def gcc(self, name):
        return os.path.join(self.gccdir, name)


def run(cmd, **kwargs):
    return subprocess.run(cmd, capture_output=True, text=True, errors="replace", **kwargs)


def compile_objects(tools, program, opt, pic, split, objdir):
    """Compiles the program's sources into objdir; returns the objects and
    the commands, or raises CompileError."""
    p = PROGRAMS[program]
    os.makedirs(objdir, exist_ok=True)
    srcdir = os.path.join(HERE, program)
    headers = [os.path.join(srcdir, f) for f in os.listdir(srcdir) if f.endswith(".h")]
    objects, commands = [], []
    for src in p["sources"]:
        path = os.path.join(srcdir, src)
        obj = os.path.join(objdir, os.path.splitext(src)[0] + ".o")
        cmd = [tools.clangxx if p["cxx"] else tools.clang, "--target=" + tools.abi["triple"], "-c", "-" + opt,
               "-Wall", "-Wextra"]
        cmd += ["-std=c++17"] if p["cxx"] else ["-std=c11", "-D_GNU_SOURCE"]
        if pic == "nopic":
            cmd.append("-fno-pic")
        if split:
            cmd += ["-ffunction-sections", "-fdata-sections"]
        cmd += [path, "-o", obj]
        commands.append(cmd)
        objects.append(obj)
        # An object is compiled again when its command or a source changed.
        stamp = obj + ".cmd"
        text = shlex.join(cmd)
        if os.path.exists(obj) and os.path.exists(stamp):
            with open(stamp) as f:
                same = f.read() == text
            if same and all(os.path.getmtime(obj) >= os.path.getmtime(f) for f in [path] + headers):
                continue
        r = run(cmd)
        if r.returncode != 0:
            raise CompileError(text + "\n" + r.stdout + r.stderr)
        with open(stamp, "w") as f:
            f.write(text)
    return objects, commands


class CompileError(Exception):
    pass


def static_tail(tools, program):
    p = PROGRAMS[program]
    group = ["--start-group"]
    if p["cxx"]:
        group.append(tools.gcc("libstdc++.a"))
    if p["libm"]:
        group.append(tools.lib("libm.a"))
    group += [tools.lib("libc.a"), tools.gcc("libgcc.a"), tools.gcc("libgcc_eh.a"), "--end-group"]
    return group + [tools.gcc("crtend.o"), tools.lib("crtn.o")]


def static_link(linker, tools, program, objects, out, extra):
    a = tools.abi
    if linker == "zek":
        head = a["zek_options"] + ["-Ttext-segment=" + a["text"]]
    else:
        head = []
    return (head + ["-static", "-e", "__start", "--defsym=__gnu_local_gp=_gp"] + extra + ["-o", out] +
            [tools.lib("crt1.o"), tools.lib("crti.o"), tools.gcc("crtbeginT.o")] + objects +
            static_tail(tools, program))


def shared_libs(tools, program):
    """The C library's and compiler runtime's shared objects that a
    dynamic link names, in a compiler driver's order."""
    p = PROGRAMS[program]
    libs = []
    if p["cxx"]:
        libs.append(tools.lib("libstdc++.so.6"))
    if p["libm"]:
        libs.append(tools.lib("libm.so.6"))
    if p["cxx"]:
        libs.append(tools.lib("libgcc_s.so.1"))
    return libs + [tools.lib("libc.so.6"), tools.lib("libc_nonshared.a"), tools.gcc("libgcc.a")]


def dynamic_link(linker, tools, program, objects, out, extra):
    a = tools.abi
    head = a["zek_options"] if linker == "zek" else []
    rpath = ":".join(os.path.join(tools.root, d) for d in a["libdirs"])
    return (head + ["--dynamic-linker", a["loader"], "-rpath-link", rpath, "-e", "__start", "--eh-frame-hdr",
                    "--defsym=__gnu_local_gp=_gp"] + extra + ["-o", out, tools.lib("crt1.o"), tools.lib("crti.o"),
                                                                tools.gcc("crtbegin.o")] + objects +
            shared_libs(tools, program) + [tools.gcc("crtend.o"), tools.lib("crtn.o")])


def shared_link(linker, tools, program, objects, out):
    # crtbeginS.o and crtendS.o only for C++, whose static objects need
    # __dso_handle: they hold pointers to local symbols, which zek makes
    # section-relative (see LEFT_OUT).
    cxx = PROGRAMS[program]["cxx"]
    head = tools.abi["zek_options"] if linker == "zek" else []
    return (head + ["-shared", "-soname", os.path.basename(out), "--eh-frame-hdr", "-o", out, tools.lib("crti.o")] +
            ([tools.gcc("crtbeginS.o")] if cxx else []) + objects + shared_libs(tools, program) +
            ([tools.gcc("crtendS.o")] if cxx else []) + [tools.lib("crtn.o")])


def link_steps(linker, tools, program, way, inputs, outdir):
    """The link commands of one way, each a list of arguments after the
    linker's name; the last one writes outdir/prog."""
    exe = os.path.join(outdir, "prog")
    objects = inputs.objects
    if way == "static" or way == "gc":
        return [static_link(linker, tools, program, objects, exe, ["--gc-sections"] if way == "gc" else [])]
    if way == "ehhdr":
        return [static_link(linker, tools, program, objects, exe, ["--eh-frame-hdr"])]
    if way == "reloc":
        joined = os.path.join(outdir, "joined.o")
        head = tools.abi["zek_options"] if linker == "zek" else []
        return [head + ["-r", "-o", joined] + objects, static_link(linker, tools, program, [joined], exe, [])]
    if way == "dynamic":
        return [dynamic_link(linker, tools, program, objects, exe, [])]
    if way == "shared":
        lib = os.path.join(outdir, "libprog.so")
        return [shared_link(linker, tools, program, inputs.library, lib),
                dynamic_link(linker, tools, program, inputs.objects[:1] + [lib], exe, ["-rpath", outdir])]
    raise ValueError(way)


def run_program(tools, way, exe):
    cmd = [tools.qemu]
    if way in ("dynamic", "shared"):
        cmd += ["-L", tools.root]
    cmd.append(exe)
    try:
        r = run(cmd, timeout=RUN_TIMEOUT, cwd=os.path.dirname(exe))
    except subprocess.TimeoutExpired:
        return cmd, None, "timed out after %d s" % RUN_TIMEOUT
    return cmd, r, None


class Outcome:
    def __init__(self, name):
        self.name = name
        self.ok = False
        self.log = []
        self.peer = ""


def link_and_run(linker_path, linker, tools, program, way, inputs, outdir, expected, outcome):
    """Links and runs one way with one linker; returns the program's output,
    or None after logging why there is none."""
    shutil.rmtree(outdir, ignore_errors=True)
    os.makedirs(outdir)
    for args in link_steps(linker, tools, program, way, inputs, outdir):
        cmd = [linker_path] + args
        outcome.log.append("$ " + shlex.join(cmd))
        r = run(cmd)
        if r.returncode != 0:
            outcome.log.append("link failed with status %d:\n%s%s" % (r.returncode, r.stdout, r.stderr))
            return None
    cmd, r, problem = run_program(tools, way, os.path.join(outdir, "prog"))
    outcome.log.append("$ " + shlex.join(cmd))
    if problem:
        outcome.log.append(problem)
        return None
    if r.returncode != 0:
        outcome.log.append("exit status %d; stderr:\n%s" % (r.returncode, r.stderr))
    if r.stdout != expected:
        diff = difflib.unified_diff(expected.splitlines(True), r.stdout.splitlines(True), "expected.txt", "output")
        outcome.log.append("output differs:\n" + "".join(list(diff)[:80]))
    if r.returncode != 0 or r.stdout != expected:
        return None
    return r.stdout


def run_cell(args, tools, program, abi_name, opt, pic, way, inputs, expected):
    name = cell_name(program, abi_name, opt, pic, way)
    outcome = Outcome(name)
    outcome.log += ["$ " + shlex.join(c) for c in inputs.commands]
    celldir = os.path.join(args.work, "cells", name)
    got = link_and_run(args.zek, "zek", tools, program, way, inputs, os.path.join(celldir, "zek"), expected,
                       outcome)
    outcome.ok = got is not None
    if args.lld:
        peer = Outcome(name)
        peer_got = link_and_run(args.lld, "lld", tools, program, way, inputs, os.path.join(celldir, "lld"),
                                expected, peer)
        if peer_got is not None:
            outcome.peer = "ld.lld same"
        elif any(line.startswith("link failed") for line in peer.log):
            # ld.lld cannot link every cell (some -r outputs): no peer then.
            outcome.peer = "ld.lld did not link"
        else:
            outcome.peer = "ld.lld's program DIFFERS"
            outcome.ok = False
            outcome.log += ["ld.lld, the peer:"] + peer.log
    return outcome


def build_keys(opt, pic, way):
    """The compiles a cell links: (opt, pic, split) of its objects and, for
    the shared way, of the library's (always position-independent)."""
    keys = [(opt, pic, way == "gc")]
    if way == "shared":
        keys.append((opt, "pic", False))
    return keys


class Inputs:
    """What one cell links: all objects, the main file's first, and the
    library's objects (all but the main file's) for the shared way."""

    def __init__(self, build, library_build=None):
        self.objects, self.commands = build
        self.library = []
        if library_build:
            self.library = library_build[0][1:]
            self.commands = self.commands + [c for c in library_build[1] if c not in self.commands]


def run_matrix(args):
    program, abi_name = args.program, args.abi
    tools = Tools(abi_name)
    need = tools.missing(PROGRAMS[program]["cxx"])
    if need:
        text = "programs: missing " + ", ".join(need)
        if os.environ.get("ZEK_REQUIRE_PROGRAMS"):
            print(text + " (ZEK_REQUIRE_PROGRAMS is set: failing)")
            return 1
        print(text + ": skipped")
        return SKIP
    if args.lld and not shutil.which(args.lld):
        args.lld = None
    with open(os.path.join(HERE, program, "expected.txt")) as f:
        expected = f.read()
    start = time.monotonic()
    todo = []
    compiled = {}
    failures = 0
    reasons = set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        builds = {}
        for opt, pic, way in cells(program, abi_name):
            for key in build_keys(opt, pic, way):
                if key not in builds:
                    objdir = os.path.join(args.work, "obj", "%s-%s%s" % (key[0], key[1], "-split" if key[2] else ""))
                    builds[key] = pool.submit(compile_objects, tools, program, *key, objdir)
        for key, future in builds.items():
            try:
                compiled[key] = future.result()
            except CompileError as e:
                print("compile failed:\n" + str(e))
                return 1
        for opt, pic, way in cells(program, abi_name):
            name = cell_name(program, abi_name, opt, pic, way)
            left_out = marked(name, LEFT_OUT)
            if left_out:
                reasons.add(left_out)
                if not args.left_out:
                    print("%-44s left out (%s)" % (name, left_out[0]))
                    continue
            inputs = Inputs(*[compiled[key] for key in build_keys(opt, pic, way)])
            todo.append(pool.submit(run_cell, args, tools, program, abi_name, opt, pic, way, inputs, expected))
        for future in todo:
            o = future.result()
            reason = marked(o.name, EXPECTED_FAILURES)
            if reason:
                reasons.add(reason)
            left_out = marked(o.name, LEFT_OUT)
            if left_out:
                status, bad = "left out (%s), %s" % (left_out[0], "passes" if o.ok else "fails"), False
            elif reason and o.ok:
                status, bad = "UNEXPECTED PASS (remove its mark: %s)" % reason[0], True
            elif reason:
                status, bad = "expected failure (%s)" % reason[0], False
            else:
                status, bad = ("pass" if o.ok else "FAIL"), not o.ok
            print("%-44s %s%s" % (o.name, status, (" [" + o.peer + "]") if o.peer else ""))
            if bad or (args.verbose and not o.ok):
                print("    " + "\n    ".join("\n".join(o.log).splitlines()))
            failures += bad
    for tag, text in sorted(reasons):
        print("%s: %s" % (tag, text))
    print("%s %s: %d cells, %d failed, %.1f s" % (program, abi_name, len(todo), failures, time.monotonic() - start))
    return 1 if failures else 0


def run_native(program):
    """Builds the program for this host and prints its output: the source of
    expected.txt, checked by reading."""
    p = PROGRAMS[program]
    srcdir = os.path.join(HERE, program)
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, program)
        cmd = ["clang++" if p["cxx"] else "clang", "-O1", "-fuse-ld=lld", "-Wall", "-Wextra", "-Werror"]
        cmd += ["-std=c++17"] if p["cxx"] else ["-std=c11", "-D_GNU_SOURCE"]
        cmd += [os.path.join(srcdir, s) for s in p["sources"]] + ["-o", exe, "-lm", "-lpthread"]
        subprocess.run(cmd, check=True)
        r = subprocess.run([exe], capture_output=True, text=True)
        sys.stdout.write(r.stdout)
        return r.returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--zek")
    parser.add_argument("--lld", default="ld.lld", help="the peer linker; empty for none")
    parser.add_argument("--work", help="directory for objects and links")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--verbose", action="store_true", help="also log expected failures")
    parser.add_argument("--left-out", action="store_true", help="also run the cells left out, for information")
    parser.add_argument("--native", action="store_true")
    parser.add_argument("program", choices=sorted(PROGRAMS))
    parser.add_argument("abi", nargs="?", choices=sorted(ABIS))
    args = parser.parse_args()
    if args.native:
        return run_native(args.program)
    if not args.zek or not args.work or not args.abi:
        parser.error("--zek, --work and ABI are needed")
    args.zek = os.path.abspath(args.zek)
    args.work = os.path.abspath(args.work)
    return run_matrix(args)


if __name__ == "__main__":
    sys.exit(main())
