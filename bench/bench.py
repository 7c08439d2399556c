#!/usr/bin/env python3
"""Speed and memory of zek against ld.lld --threads=1 on generated MIPS links.

Generates N C or C++ units (clang --target=mipsel-linux-gnu -O2 -c, in
parallel), links each set statically against the cross C library (and the
C++ library) with zek and with ld.lld --threads=1, several runs each, and
prints per case the median wall time, the ratio zek/lld, the peak resident
memory of each link (getrusage of the child) and the growth of each
linker's time from N to 2N. Both programs of each case run under
qemu-mipsel and must print the same.

ld.lld is only the yardstick and a check that the generated program runs;
its output is never compared with zek's byte for byte.
"""

import argparse
import concurrent.futures
import glob
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
import cxx_source  # noqa: E402

TRIPLE = "mipsel-linux-gnu"
SYSROOT = "/usr/" + TRIPLE
GCC_CROSS = "/usr/lib/gcc-cross/" + TRIPLE
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Each variant: the generated language, extra compile and link flags, and
# the sizes measured when -n is not given.
C_SIZES = [500, 1000, 2000, 4000]
CXX_SIZES = [50, 100, 200, 400]
VARIANTS = {
    "plain": {"lang": "c", "cflags": [], "ldflags": [], "sizes": C_SIZES},
    "debug": {"lang": "c", "cflags": ["-g"], "ldflags": [], "sizes": C_SIZES},
    "gc": {"lang": "c", "cflags": ["-ffunction-sections", "-fdata-sections"],
           "ldflags": ["--gc-sections"], "sizes": C_SIZES},
    # Classes with virtual functions, templates, the standard containers,
    # exceptions and iostream, statically against the C++ library.
    "cxx": {"lang": "c++", "cflags": ["-std=c++17"], "ldflags": [], "sizes": CXX_SIZES},
}

# What a static C program needs of zek beside its built-in script: the C
# library's start file defines __start, its code asks for __gnu_local_gp
# (the script's _gp), and it reads its own program headers, so the text
# starts past them.
ZEK_STATIC_ARGS = ["-e", "__start", "-Ttext-segment=0x400200", "--defsym=__gnu_local_gp=_gp"]


def object_source(i, n):
    """One generated unit: functions, strings, initialised and zero data,
    calls into two other units and into the C library."""
    nxt, far = (i + 1) % n, (i * 7 + 3) % n
    table = ", ".join(str((i * 31 + k * 17) % 1000) for k in range(32))
    return f"""\
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int bench_walk_{nxt}(int depth);
int bench_walk_{far}(int depth);

static const char message_{i}[] = "unit {i} of {n}: strings, tables and calls";
const char *const names_{i}[4] = {{"alpha {i}", "beta {i}", "gamma {i}", "delta {i}"}};
int table_{i}[32] = {{{table}}};
unsigned long long wide_{i} = {i}ULL * 1000003ULL + 7ULL;
int zero_{i}[128];
static char line_{i}[96];

static int by_value_{i}(const void *a, const void *b)
{{
    return *(const int *)a - *(const int *)b;
}}

int bench_text_{i}(int x)
{{
    return (int)strlen(message_{i}) + (int)strlen(names_{i}[x & 3]) * x;
}}

int bench_format_{i}(int x)
{{
    snprintf(line_{i}, sizeof line_{i}, "%d:%s:%s", x, names_{i}[x & 3], message_{i});
    return (int)strlen(line_{i});
}}

int bench_data_{i}(int x)
{{
    memcpy(zero_{i}, table_{i}, sizeof table_{i});
    qsort(zero_{i}, 32, sizeof zero_{i}[0], by_value_{i});
    zero_{i}[64 + (x & 63)] += x;
    return zero_{i}[0] + zero_{i}[31] + zero_{i}[64 + (x & 63)];
}}

unsigned bench_divide_{i}(unsigned x)
{{
    /* 64-bit division comes from libgcc on this target. */
    return (unsigned)(wide_{i} / (x | 1ULL) % 65521ULL);
}}

int bench_walk_{i}(int depth)
{{
    if (depth <= 0)
        return table_{i}[depth & 31];
    return bench_text_{i}(depth) + bench_walk_{nxt}(depth - 1) + bench_walk_{far}(depth - 1);
}}

/* Called by nobody: what --gc-sections removes. */
int bench_unused_{i}(int x)
{{
    char *copy = strdup(message_{i});
    int r = copy ? (int)strlen(copy) + x : x;
    free(copy);
    return r;
}}

unsigned bench_entry_{i}(void)
{{
    unsigned r = (unsigned)bench_text_{i}({i} & 7);
    r = r * 33u + (unsigned)bench_format_{i}({i});
    r = r * 33u + (unsigned)bench_data_{i}({i});
    r = r * 33u + bench_divide_{i}({i} + 11u);
    r = r * 33u + (unsigned)bench_walk_{i}(2);
    return r;
}}
"""


def main_source(n):
    decls = "".join(f"unsigned bench_entry_{i}(void);\n" for i in range(n))
    entries = "".join(f"    bench_entry_{i},\n" for i in range(n))
    return f"""\
#include <stdio.h>

{decls}
static unsigned (*const entries[{n}])(void) = {{
{entries}}};

int main(void)
{{
    unsigned sum = 0;
    for (int i = 0; i < {n}; i++)
        sum = sum * 31u + entries[i]();
    printf("units %d checksum %u\\n", {n}, sum);
    return 0;
}}
"""


def find_toolchain(langs):
    """The start files and library directories of a static link against the
    cross C library (and C++ library, when "c++" is among langs), or a
    message saying what is missing."""
    libdir = os.path.join(SYSROOT, "lib")
    gccdirs = sorted(glob.glob(os.path.join(GCC_CROSS, "*", "crtbeginT.o")),
                     key=lambda p: [int(x) if x.isdigit() else x
                                    for x in os.path.basename(os.path.dirname(p)).split(".")])
    if not gccdirs:
        return None, f"no crtbeginT.o under {GCC_CROSS}/*/"
    gccdir = os.path.dirname(gccdirs[-1])
    files = {
        "crt1": os.path.join(libdir, "crt1.o"),
        "crti": os.path.join(libdir, "crti.o"),
        # crtbeginT.o is the static executable's variant of crtbegin.o.
        "crtbegin": os.path.join(gccdir, "crtbeginT.o"),
        "crtend": os.path.join(gccdir, "crtend.o"),
        "crtn": os.path.join(libdir, "crtn.o"),
        "libc": os.path.join(libdir, "libc.a"),
        "libgcc": os.path.join(gccdir, "libgcc.a"),
    }
    if "c++" in langs:
        files["libstdc++"] = os.path.join(gccdir, "libstdc++.a")
        files["libm"] = os.path.join(libdir, "libm.a")
    for path in files.values():
        if not os.path.exists(path):
            return None, f"missing {path}"
    files["libdirs"] = [gccdir, libdir]
    return files, None


def sources(lang, n):
    """The generated files of a case: (name, text) of the N units and main in
    link order, and of the headers."""
    if lang == "c":
        units = [(f"u{i}.c", object_source(i, n)) for i in range(n)]
        return units + [("main.c", main_source(n))], []
    units = [(f"u{i}.cc", cxx_source.unit_source(i, n)) for i in range(n)]
    return (units + [("main.cc", cxx_source.main_source(n))],
            [(cxx_source.HEADER_NAME, cxx_source.header_source())])


def generate(work, variant, n, jobs, clang, clangxx):
    """Writes and compiles the N units of a case (once: a finished set is
    reused); returns the objects in link order."""
    v = VARIANTS[variant]
    cflags = v["cflags"]
    compiler = clang if v["lang"] == "c" else clangxx
    d = os.path.join(work, f"{variant}-{n}")
    stamp = os.path.join(d, "done")
    units, headers = sources(v["lang"], n)
    names = [os.path.splitext(name)[0] for name, _ in units]
    objects = [os.path.join(d, x + ".o") for x in names]
    # A set made by another version of the generator is made again.
    sample = [units[0][1], units[-1][1], *(text for _, text in headers)]
    key = hashlib.sha256(repr((*sample, cflags, compiler)).encode()).hexdigest()
    try:
        with open(stamp) as f:
            if f.read().strip() == key:
                return objects
    except OSError:
        pass
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for name, text in units + headers:
        with open(os.path.join(d, name), "w") as f:
            f.write(text)

    def compile_one(source):
        obj = os.path.splitext(source)[0] + ".o"
        cmd = [compiler, "--target=" + TRIPLE, "-O2", "-c", *cflags,
               os.path.join(d, source), "-o", os.path.join(d, obj)]
        r = subprocess.run(cmd, capture_output=True, text=True)
        return source, r.returncode, r.stderr

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, rc, err in pool.map(compile_one, [name for name, _ in units]):
            if rc != 0:
                sys.exit(f"bench: compiling {source} failed:\n{err}")
    with open(stamp, "w") as f:
        f.write(key + "\n")
    return objects


def link_args(tc, objects, out, variant):
    v = VARIANTS[variant]
    libs = ["-lgcc", "-lgcc_eh", "-lc"]
    if v["lang"] == "c++":
        libs = ["-lstdc++", "-lm", *libs]
    return ([*v["ldflags"], "-static", "-o", out,
             tc["crt1"], tc["crti"], tc["crtbegin"],
             *[f"-L{d}" for d in tc["libdirs"]],
             *objects,
             "--start-group", *libs, "--end-group",
             tc["crtend"], tc["crtn"]])


def timed_run(cmd):
    """Runs one link; returns (wall seconds, CPU seconds, peak RSS in KiB,
    exit status, standard error)."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        p = subprocess.Popen(cmd, stdout=null, stderr=subprocess.PIPE)
        err = p.stderr.read()
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
        p.returncode = os.waitstatus_to_exitcode(status)
        p.stderr.close()
    cpu = usage.ru_utime + usage.ru_stime
    return wall, cpu, usage.ru_maxrss, p.returncode, err.decode(errors="replace")


def run_program(qemu, path):
    r = subprocess.run([qemu, path], capture_output=True, text=True, timeout=120)
    return r.returncode, r.stdout


def bench_case(args, tc, variant, n):
    objects = generate(args.work, variant, n, args.jobs, args.clang, args.clangxx)
    d = os.path.dirname(objects[0])
    outs = {"zek": os.path.join(d, "a.zek"), "lld": os.path.join(d, "a.lld")}
    cmds = {
        "zek": [args.zek, *ZEK_STATIC_ARGS, *link_args(tc, objects, outs["zek"], variant),
                *args.zek_arg],
        "lld": [args.lld, "--threads=1", *link_args(tc, objects, outs["lld"], variant)],
    }
    if args.commands:
        for k, cmd in cmds.items():
            print(f"{variant}-{n} {k}: " + " ".join(cmd))
        return None
    result = {"variant": variant, "n": n, "failed": {}}
    samples = {k: [] for k in cmds}
    for _ in range(args.runs):
        # Alternate the two so that a change in the machine's load hits both.
        for k, cmd in cmds.items():
            if k in result["failed"]:
                continue
            wall, cpu, rss, rc, err = timed_run(cmd)
            if rc != 0:
                first = err.strip().splitlines()[:3]
                result["failed"][k] = f"exit {rc}: " + " | ".join(first)
                continue
            samples[k].append((wall, cpu, rss))
    for k, s in samples.items():
        if s:
            result[k + "_time"] = statistics.median(w for w, _, _ in s)
            result[k + "_cpu"] = statistics.median(c for _, c, _ in s)
            result[k + "_rss"] = max(r for _, _, r in s)
    runs = {}
    for k, out in outs.items():
        if k in result["failed"]:
            continue
        try:
            runs[k] = run_program(args.qemu, out)
        except subprocess.TimeoutExpired:
            runs[k] = (None, "time-out")
    if "lld" in runs and runs["lld"][0] != 0:
        result["failed"]["run"] = f"the ld.lld program exited {runs['lld'][0]}"
    elif len(runs) == 2 and runs["zek"] != runs["lld"]:
        result["failed"]["run"] = (f"the programs differ: zek exit {runs['zek'][0]} "
                                   f"{runs['zek'][1].strip()!r}, ld.lld exit {runs['lld'][0]} "
                                   f"{runs['lld'][1].strip()!r}")
    result["checked"] = len(runs) == 2 and "run" not in result["failed"]
    return result


def fmt(v, spec):
    width = int(re.match(r"\d*", spec).group() or 0)
    return format(v, spec) if v is not None else "-".rjust(width)


def report(results):
    by = {(r["variant"], r["n"]): r for r in results}
    print(f"{'case':<6} {'N':>5} {'zek ms':>8} {'lld ms':>8} {'zek/lld':>8} {'cpu z/l':>8} "
          f"{'zek MiB':>8} {'lld MiB':>8} {'zek 2N/N':>9} {'lld 2N/N':>9}  run")
    for r in results:
        zt, lt = r.get("zek_time"), r.get("lld_time")
        zc, lc = r.get("zek_cpu"), r.get("lld_cpu")
        ratio = zt / lt if zt and lt else None
        cpu_ratio = zc / lc if zc and lc else None
        grow = {}
        nxt = by.get((r["variant"], r["n"] * 2))
        for k in ("zek", "lld"):
            a, b = r.get(k + "_time"), nxt.get(k + "_time") if nxt else None
            grow[k] = b / a if a and b else None
        ms = lambda t: t * 1000 if t is not None else None
        mib = lambda k: r[k] / 1024 if k in r else None
        print(f"{r['variant']:<6} {r['n']:>5} {fmt(ms(zt), '8.1f')} {fmt(ms(lt), '8.1f')} "
              f"{fmt(ratio, '8.2f')} {fmt(cpu_ratio, '8.2f')} "
              f"{fmt(mib('zek_rss'), '8.1f')} {fmt(mib('lld_rss'), '8.1f')} "
              f"{fmt(grow['zek'], '9.2f')} {fmt(grow['lld'], '9.2f')}  "
              f"{'same' if r['checked'] else 'not checked'}")
    for r in results:
        for k, why in r["failed"].items():
            print(f"{r['variant']}-{r['n']}: {k}: {why}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("-n", type=int, nargs="+",
                    help="numbers of generated units, for every variant (default: "
                    + "; ".join(f"{k} {' '.join(map(str, v['sizes']))}" for k, v in VARIANTS.items())
                    + ")")
    ap.add_argument("--variant", nargs="+", choices=list(VARIANTS), default=list(VARIANTS))
    ap.add_argument("--runs", type=int, default=5, help="links per linker and case")
    ap.add_argument("-j", "--jobs", type=int, default=min(8, os.cpu_count() or 1),
                    help="parallel compiles (at most 8)")
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "bench"),
                    help="where the generated objects and outputs go")
    ap.add_argument("--zek", default=os.path.join(ROOT, "build", "zek"))
    ap.add_argument("--zek-arg", action="append", default=[], metavar="ARG",
                    help="one more argument for zek's links (may be repeated)")
    ap.add_argument("--lld", default=shutil.which("ld.lld") or "ld.lld")
    ap.add_argument("--clang", default=shutil.which("clang") or "clang")
    ap.add_argument("--clangxx", default=shutil.which("clang++") or "clang++")
    ap.add_argument("--qemu", default=shutil.which("qemu-mipsel") or "qemu-mipsel")
    ap.add_argument("--commands", action="store_true",
                    help="generate the cases and print their link commands (for profiling)")
    ap.add_argument("--check", action="store_true",
                    help="fail unless every link succeeds and both programs print the same")
    args = ap.parse_args()
    args.jobs = max(1, min(args.jobs, 8))
    args.work = os.path.abspath(args.work)
    tc, why = find_toolchain({VARIANTS[v]["lang"] for v in args.variant})
    if tc is None:
        sys.exit(f"bench: {why}")
    results = []
    for variant in args.variant:
        for n in sorted(args.n or VARIANTS[variant]["sizes"]):
            results.append(bench_case(args, tc, variant, n))
    if args.commands:
        return 0
    report(results)
    if args.check and any(r["failed"] or not r["checked"] for r in results):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
