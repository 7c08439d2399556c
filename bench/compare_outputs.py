#!/usr/bin/env python3
"""Checks that two zek binaries write the same files and say the same things.

Runs every link of the benchmark's sets (each variant and size, with a map
file), every zek call of the lit suite (or of some of its folders) and of
any further harness with a baseline zek and a candidate zek, and reports
each call whose output files, map file, standard output, standard error or
exit status differ: for an ELF file the sections whose bytes differ and the
first offset, for text the first lines that differ.

Both binaries run from one path and under one program name, so that the
program name in messages and the paths in outputs and maps are the same;
the lit suite and the benchmark's outputs sit in one place for both too.
Speed work must leave this report empty.
"""

import argparse
import difflib
import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
import bench  # noqa: E402

ROOT = bench.ROOT
HERE = os.path.dirname(os.path.abspath(__file__))
SIDES = ("baseline", "candidate")
LLVM_LIT_PY = "/usr/lib/llvm-14/build/utils/lit/lit.py"
# What differs from run to run in a message: the time --stats shows.
VARYING = re.compile(rb"(total time in link: )\d+\.\d+")
LIT_FAILURE = re.compile(r"^(FAIL|XPASS|UNRESOLVED|TIMEOUT): zek :: (\S+)")


class Work:
    """The folders of one comparison: the zek that runs (one path for both
    sides), its recording launcher, and each side's records."""

    def __init__(self, root):
        self.root = root
        self.exe_dir = os.path.join(root, "exe")
        self.exe = os.path.join(self.exe_dir, "zek")
        self.lit_bin = os.path.join(root, "lit")
        self.launcher = os.path.join(self.lit_bin, "zek")
        self.settings = os.path.join(root, "settings.json")
        self.out = os.path.join(root, "out")

    def records(self, side):
        return os.path.join(self.root, "records", side)

    def prepare(self, binaries):
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.exe_dir)
        os.makedirs(self.lit_bin)
        for side, path in binaries.items():
            shutil.copy2(path, os.path.join(self.exe_dir, "zek." + side))
        with open(self.launcher, "w") as f:
            f.write(f"#!{sys.executable} -SB\n"
                    "import json, sys\n"
                    f"sys.path.insert(0, {HERE!r})\n"
                    "import record_zek\n"
                    f"with open({self.settings!r}) as f:\n"
                    "    record_zek.main(json.load(f))\n")
        os.chmod(self.launcher, 0o755)

    def use(self, side, **settings):
        """Puts SIDE's binary at the one path and points the launcher at its
        records."""
        tmp = self.exe + ".tmp"
        if os.path.lexists(tmp):
            os.unlink(tmp)
        os.link(os.path.join(self.exe_dir, "zek." + side), tmp)
        os.replace(tmp, self.exe)
        with open(self.settings, "w") as f:
            json.dump({"exe": self.exe, "records": self.records(side), **settings}, f)


def run_bench(work, side, args, tc):
    """Links every benchmark set once through the launcher."""
    for variant in args.variant:
        for n in sorted(args.n or bench.VARIANTS[variant]["sizes"]):
            objects = bench.generate(args.bench_work, variant, n, args.jobs, args.clang,
                                     args.clangxx)
            d = os.path.join(work.out, f"{variant}-{n}")
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
            work.use(side, key=f"bench/{variant}-{n}", path_base=d, watch=[d])
            cmd = [work.launcher, *bench.ZEK_STATIC_ARGS,
                   *bench.link_args(tc, objects, os.path.join(d, "a.out"), variant),
                   "-Map", os.path.join(d, "a.map")]
            subprocess.run(cmd, cwd=d, capture_output=True)


def lit_site_config(build):
    """The settings of a build's lit.site.cfg.py."""
    path = os.path.join(build, "tests", "lit", "lit.site.cfg.py")
    if not os.path.exists(path):
        sys.exit(f"compare_outputs: no {path}: configure that build first")

    class Stub:
        pass

    config, lit_config = Stub(), Stub()
    lit_config.load_config = lambda *a: None
    with open(path) as f:
        exec(f.read(), {"config": config, "lit_config": lit_config, "os": os})
    return vars(config)


def default_lit_command():
    if os.path.exists(LLVM_LIT_PY):
        return shlex.join([sys.executable, LLVM_LIT_PY])
    return shutil.which("lit") or "lit"


def run_lit(work, side, args):
    """Runs the lit suite (or its folders ARGS.LIT) through the launcher;
    returns the tests that failed."""
    values = lit_site_config(args.lit_build)
    values["zek_binary_dir"] = work.lit_bin
    root = os.path.join(work.lit_bin, "tests", "lit")
    shutil.rmtree(os.path.join(work.lit_bin, "tests"), ignore_errors=True)
    os.makedirs(root)
    with open(os.path.join(root, "lit.site.cfg.py"), "w") as f:
        f.write("import os\n")
        for k, v in sorted(values.items()):
            f.write(f"config.{k} = {v!r}\n")
        f.write("lit_config.load_config(config, os.path.join(config.zek_source_dir, "
                "'tests', 'lit', 'lit.cfg.py'))\n")
    paths = []
    for p in args.lit or [""]:
        paths.append(os.path.join(root, p))
        os.makedirs(paths[-1], exist_ok=True)
    work.use(side, lit_root=root, path_base=root)
    # The stop-signal tests stop links at a moment of their own choosing:
    # what such a link leaves differs from run to run of one binary.
    r = subprocess.run([*shlex.split(args.lit_command), "-q", "-j", str(args.jobs),
                        "--filter-out", "stop-signals", *paths],
                       capture_output=True, text=True)
    with open(os.path.join(work.root, f"lit-{side}.log"), "w") as f:
        f.write(r.stdout + r.stderr)
    return {m.group(2) for m in map(LIT_FAILURE.match, (r.stdout + r.stderr).splitlines()) if m}


def run_harness(work, side, k, command):
    """Runs one further harness with {zek} and {work} filled in."""
    d = os.path.join(work.root, f"harness{k}")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    work.use(side, key=f"harness{k}", path_base=d, watch=[d])
    words = [w.replace("{zek}", work.launcher).replace("{work}", d) for w in shlex.split(command)]
    r = subprocess.run(words, cwd=d, capture_output=True, text=True)
    with open(os.path.join(work.root, f"harness{k}-{side}.log"), "w") as f:
        f.write(r.stdout + r.stderr)
    return r.returncode


def load_calls(records):
    calls = {}
    for dirpath, _, files in os.walk(records):
        if "call.json" in files:
            with open(os.path.join(dirpath, "call.json")) as f:
                calls[os.path.relpath(dirpath, records)] = (dirpath, json.load(f))
    return calls


def elf_sections(data):
    """(name, offset, size) of an ELF file's sections with contents in the
    file, and of its headers; None when DATA is no ELF file."""
    if len(data) < 52 or data[:4] != b"\x7fELF" or data[4] not in (1, 2) or data[5] not in (1, 2):
        return None
    wide, end = data[4] == 2, "<" if data[5] == 1 else ">"
    try:
        if wide:
            phoff, shoff = struct.unpack_from(end + "QQ", data, 32)
            phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from(end + "HHHHH", data, 54)
            ehsize = 64
        else:
            phoff, shoff = struct.unpack_from(end + "II", data, 28)
            phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from(end + "HHHHH", data, 42)
            ehsize = 52
        parts = [("ELF header", 0, ehsize), ("program headers", phoff, phentsize * phnum),
                 ("section headers", shoff, shentsize * shnum)]
        raw = []
        for i in range(shnum):
            at = shoff + i * shentsize
            if wide:
                name, kind, _, _, off, size = struct.unpack_from(end + "IIQQQQ", data, at)
            else:
                name, kind, _, _, off, size = struct.unpack_from(end + "IIIIII", data, at)
            raw.append((name, kind, off, size))
        strtab = raw[shstrndx] if shstrndx < len(raw) else None
        for i, (name, kind, off, size) in enumerate(raw):
            if kind == 8 or i == 0:  # SHT_NOBITS, the null section
                continue
            label = f"[{i}]"
            if strtab:
                at = strtab[2] + name
                label = data[at:data.index(b"\0", at)].decode(errors="replace") + f" [{i}]"
            parts.append((label, off, size))
        return parts
    except (struct.error, ValueError):
        return None


def differing_ranges(a, b, block=4096):
    """The count of differing bytes over the common length and the first
    differing offset (None when the common part is the same)."""
    count, first = 0, None
    for at in range(0, min(len(a), len(b)), block):
        x, y = a[at:at + block], b[at:at + block]
        if x != y:
            for k in range(min(len(x), len(y))):
                if x[k] != y[k]:
                    count += 1
                    if first is None:
                        first = at + k
    return count, first


def describe_binary(a, b):
    lines = [f"sizes {len(a)} and {len(b)}" if len(a) != len(b) else f"size {len(a)}"]
    count, first = differing_ranges(a, b)
    if first is not None:
        lines.append(f"{count} bytes differ, the first at 0x{first:x}")
    parts = elf_sections(a)
    if parts is not None:
        other = {label: (off, size) for label, off, size in (elf_sections(b) or [])}
        changed = []
        for label, off, size in parts:
            if label not in other:
                changed.append(f"{label} (only in the baseline)")
            elif other[label][1] != size or a[off:off + size] != b[other[label][0]:other[label][0] + size]:
                changed.append(label)
        changed += [f"{label} (only in the candidate)" for label in other
                    if label not in {p[0] for p in parts}]
        if changed:
            lines.append("parts that differ: " + ", ".join(changed[:12])
                         + (f" and {len(changed) - 12} more" if len(changed) > 12 else ""))
    return lines


def describe_text(a, b, limit=12):
    diff = list(difflib.unified_diff(a.decode(errors="replace").splitlines(),
                                     b.decode(errors="replace").splitlines(),
                                     "baseline", "candidate", n=1, lineterm=""))
    return diff[:limit] + ([f"... {len(diff) - limit} more diff lines"] if len(diff) > limit else [])


def is_text(data):
    return b"\0" not in data[:8192]


def compare_call(base, cand):
    """What differs between two records of one call, as report lines."""
    (bdir, b), (cdir, c) = base, cand
    lines = []
    if b["args"] != c["args"] or b["cwd"] != c["cwd"]:
        lines.append("the calls differ (the harness took another path): "
                     f"{shlex.join(b['args'])[:200]} | {shlex.join(c['args'])[:200]}")
    if b.get("merged") != c.get("merged"):
        lines.append("one side's call had its two streams merged, the other's not")
    if b["status"] != c["status"]:
        lines.append(f"exit status {b['status']} and {c['status']}")
    for stream in ("stdout", "stderr"):
        with open(os.path.join(bdir, stream), "rb") as f:
            x = f.read()
        with open(os.path.join(cdir, stream), "rb") as f:
            y = f.read()
        x, y = VARYING.sub(rb"\1<time>", x), VARYING.sub(rb"\1<time>", y)
        if x != y:
            shown = "stdout and stderr (merged)" if stream == "stdout" and b.get("merged") else stream
            lines.append(f"{shown} differs:")
            lines += ["  " + s for s in describe_text(x, y)]
    for name in sorted(set(b["files"]) | set(c["files"])):
        x, y = b["files"].get(name), c["files"].get(name)
        if x is None or y is None:
            lines.append(f"{name}: written by the {'candidate' if x is None else 'baseline'} only")
            continue
        if "copy" not in x or "copy" not in y:
            if x != y:
                lines.append(f"{name}: {x} and {y}")
            continue
        with open(os.path.join(bdir, x["copy"]), "rb") as f:
            xd = f.read()
        with open(os.path.join(cdir, y["copy"]), "rb") as f:
            yd = f.read()
        if x["mode"] != y["mode"]:
            lines.append(f"{name}: mode {x['mode']:o} and {y['mode']:o}")
        if xd != yd:
            lines.append(f"{name} differs:")
            detail = describe_text(xd, yd) if is_text(xd) and is_text(yd) else describe_binary(xd, yd)
            lines += ["  " + s for s in detail]
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("baseline", help="the zek whose outputs are kept")
    ap.add_argument("candidate", help="the zek that must write the same")
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "compare"),
                    help="where the records and outputs go (emptied first)")
    ap.add_argument("--bench-work", default=os.path.join(ROOT, "build", "bench"),
                    help="the benchmark's generated sets (shared with bench.py)")
    ap.add_argument("-n", type=int, nargs="+",
                    help="sizes of the benchmark sets (default: each variant's own)")
    ap.add_argument("--variant", nargs="+", choices=list(bench.VARIANTS),
                    default=list(bench.VARIANTS))
    ap.add_argument("--no-bench", action="store_true", help="leave out the benchmark sets")
    ap.add_argument("--lit", nargs="*", metavar="FOLDER",
                    help="lit folders under tests/lit to run (default: the whole suite)")
    ap.add_argument("--no-lit", action="store_true", help="leave out the lit suite")
    ap.add_argument("--lit-build", default=None,
                    help="the build whose lit configuration and test tools are used "
                    "(default: the candidate's folder)")
    ap.add_argument("--lit-command", default=default_lit_command(),
                    help="how lit is run (default: %(default)s)")
    ap.add_argument("--harness", action="append", default=[], metavar="COMMAND",
                    help="one more command that runs zek links, with {zek} for the zek to "
                    "run and {work} for a folder of its own (may be repeated)")
    ap.add_argument("-j", "--jobs", type=int, default=min(6, os.cpu_count() or 1))
    ap.add_argument("--clang", default=shutil.which("clang") or "clang")
    ap.add_argument("--clangxx", default=shutil.which("clang++") or "clang++")
    args = ap.parse_args()
    args.jobs = max(1, min(args.jobs, 8))
    args.work = os.path.abspath(args.work)
    args.bench_work = os.path.abspath(args.bench_work)
    args.lit_build = os.path.abspath(args.lit_build or os.path.dirname(os.path.abspath(args.candidate)))
    binaries = {"baseline": os.path.abspath(args.baseline), "candidate": os.path.abspath(args.candidate)}
    for path in binaries.values():
        if not os.access(path, os.X_OK):
            sys.exit(f"compare_outputs: {path} is no program")

    work = Work(args.work)
    work.prepare(binaries)
    tc = None
    if not args.no_bench:
        tc, why = bench.find_toolchain({bench.VARIANTS[v]["lang"] for v in args.variant})
        if tc is None:
            sys.exit(f"compare_outputs: {why}")
    lit_failed, harness_status = {}, {}
    for side in SIDES:
        print(f"compare_outputs: running the {side}", file=sys.stderr, flush=True)
        if tc is not None:
            run_bench(work, side, args, tc)
        if not args.no_lit:
            lit_failed[side] = run_lit(work, side, args)
        for k, command in enumerate(args.harness):
            harness_status[(side, k)] = run_harness(work, side, k, command)

    calls = {side: load_calls(work.records(side)) for side in SIDES}
    differ = 0
    for key in sorted(set(calls["baseline"]) | set(calls["candidate"])):
        b, c = calls["baseline"].get(key), calls["candidate"].get(key)
        if b is None or c is None:
            lines = [f"made by the {'candidate' if b is None else 'baseline'} only"]
        else:
            lines = compare_call(b, c)
        if lines:
            differ += 1
            args_shown = shlex.join((b or c)[1]["args"])
            print(f"DIFF {key}: zek {args_shown[:160]}{'...' if len(args_shown) > 160 else ''}")
            for line in lines:
                print("  " + line)
    for side in SIDES:
        if side in lit_failed and lit_failed[side]:
            print(f"lit with the {side}: {len(lit_failed[side])} failed: "
                  + " ".join(sorted(lit_failed[side])[:20]))
    for k, _ in enumerate(args.harness):
        got = (harness_status[("baseline", k)], harness_status[("candidate", k)])
        if got[0] != got[1]:
            print(f"harness {k} exited {got[0]} with the baseline and {got[1]} with the candidate")
    lit_differ = "baseline" in lit_failed and lit_failed["baseline"] != lit_failed["candidate"]
    print(f"{len(calls['candidate'])} zek calls compared, {differ} differ"
          + ("; the lit results differ" if lit_differ else ""))
    return 1 if differ or lit_differ else 0


if __name__ == "__main__":
    sys.exit(main())
