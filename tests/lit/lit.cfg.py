import os
import sys

import lit.formats

config.name = "zek"
config.test_format = lit.formats.ShTest(execute_external=False)
config.suffixes = [".test", ".s"]
config.test_source_root = os.path.dirname(__file__)
config.test_exec_root = os.path.join(config.zek_binary_dir, "tests", "lit")
config.excludes = ["CMakeLists.txt", "lit.cfg.py", "lit.site.cfg.py.in", "tools", "Inputs"]

path = os.pathsep.join([config.zek_binary_dir, config.llvm_tools_dir, config.environment.get("PATH", os.environ.get("PATH", ""))])
config.environment["PATH"] = path
config.substitutions.append(("%zek", os.path.join(config.zek_binary_dir, "zek")))
config.substitutions.append(("%plugin", config.zek_test_plugin))
# Gives an archive a symbol map (the archiver writes none for text members).
config.substitutions.append(("%armap", sys.executable + " " + os.path.join(config.test_source_root, "tools", "armap.py")))
config.substitutions.append(("%elfdump", config.zek_elf_read_dump))
# Copies an ELF file through the library's reading and writing halves.
config.substitutions.append(("%elfcopy", config.zek_elf_copy))
config.substitutions.append(("%elfprivate", config.zek_elf_print_private))
config.substitutions.append(("%sections", sys.executable + " " + os.path.join(config.test_source_root, "tools", "section_list.py")))
# Holds what the library reads of an ELF file against llvm-readobj.
config.substitutions.append(("%elfcompare", " ".join([sys.executable, os.path.join(config.test_source_root, "tools", "compare_readobj.py"), config.zek_elf_read_dump])))
config.substitutions.append(("%python", sys.executable))
config.substitutions.append(("%elfsymdump", config.zek_elf_symbols_dump))
# Holds the symbols and relocations the library reads against llvm-readelf.
config.substitutions.append(("%elfsymcompare", " ".join([sys.executable, os.path.join(config.test_source_root, "tools", "compare_symbols.py"), config.zek_elf_symbols_dump])))
for var in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
    if var in os.environ:
        config.environment[var] = os.environ[var]

# Debian's MIPS cross C libraries, when installed.
for triple in ("mipsel-linux-gnu", "mips-linux-gnu", "mips64el-linux-gnuabi64"):
    libc = os.path.join("/usr", triple, "lib", "libc.so.6")
    if os.path.exists(libc):
        config.available_features.add("libc-" + triple)
        config.substitutions.append(("%libc-" + triple, libc))

# Static programs run under qemu-user: linked against the cross C library's
# start files, libc.a and libgcc.a with the built-in script. %link-<arch>
# starts the command (its objects follow), %libs-<arch> ends it. The text
# segment starts past the headers so that they are loaded: the C library's
# start code reads its program headers. o32el, o32eb and n64el name the
# three ABIs and byte orders.
import glob
import shutil
for short, triple, qemu, options, text in (
        ("o32el", "mipsel-linux-gnu", "qemu-mipsel", "", "0x400200"),
        ("o32eb", "mips-linux-gnu", "qemu-mips", "-EB", "0x400200"),
        ("n64el", "mips64el-linux-gnuabi64", "qemu-mips64el", "--oformat elf64-littlemips",
         "0x120000200")):
    libdir = os.path.join("/usr", triple, "lib")
    gccdirs = sorted(glob.glob(os.path.join("/usr/lib/gcc-cross", triple, "*", "libgcc.a")))
    qemu_path = shutil.which(qemu)
    if not gccdirs or not qemu_path or not os.path.exists(os.path.join(libdir, "libc.a")):
        continue
    gccdir = os.path.dirname(gccdirs[-1])
    config.available_features.add("run-" + short)
    link = " ".join([os.path.join(config.zek_binary_dir, "zek"), options, "-static -e __start",
                     "-Ttext-segment=" + text, "--defsym=__gnu_local_gp=_gp",
                     os.path.join(libdir, "crt1.o"), os.path.join(libdir, "crti.o"),
                     os.path.join(gccdir, "crtbeginT.o")])
    libs = " ".join(["--start-group", os.path.join(libdir, "libc.a"),
                     os.path.join(gccdir, "libgcc.a"), os.path.join(gccdir, "libgcc_eh.a"),
                     "--end-group", os.path.join(gccdir, "crtend.o"),
                     os.path.join(libdir, "crtn.o")])
    config.substitutions.append(("%link-" + short, link))
    config.substitutions.append(("%libs-" + short, libs))
    config.substitutions.append(("%run-" + short, qemu_path))
    config.substitutions.append(("%cc-" + short, "clang --target=" + triple + " -O1 -c"))

# microMIPS programs without a C library run on a core with that ASE.
qemu_mipsel = shutil.which("qemu-mipsel")
if qemu_mipsel:
    config.available_features.add("run-micromips")
    config.substitutions.append(("%run-micromips", qemu_mipsel + " -cpu M14Kc"))
