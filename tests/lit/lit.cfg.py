import os
import sys

import lit.formats

config.name = "zek"
config.test_format = lit.formats.ShTest(execute_external=False)
config.suffixes = [".test", ".s"]
config.test_source_root = os.path.dirname(__file__)
config.test_exec_root = os.path.join(config.zek_binary_dir, "tests", "lit")
config.excludes = ["CMakeLists.txt", "lit.cfg.py", "lit.site.cfg.py.in", "tools"]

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

# Tests of MIPS dynamic outputs whose values are not right yet; the lit
# parameter mips-dynamic turns them on (lit -Dmips-dynamic=1).
if lit_config.params.get("mips-dynamic"):
    config.available_features.add("mips-dynamic")
