// The built-in linker scripts: one base layout written out under the
// changes that make each of the 22 variants, and the rule that picks one
// from the output kind and the "-z" settings.
#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zek/emul/mips_emu.h"
#include "zek/zekctx.h"

namespace {

// The changes to the base text that one variant carries.
struct script_variant {
  // The members combine freely in the type, but the writers rely on the combinations in
  // script_rules: shared comes with pie, relro_now with combine, and constructors with
  // relocatable.
  bool relocatable = false;  // "-r": no addresses, no symbols, plain input names
  bool constructors = false; // "-Ur": with relocatable, constructors sorted in .data
  bool mix = false;          // "-N": text and data on one page
  bool separate = false;     // "-z separate-code"
  bool combine = false;      // "-z combreloc"
  bool relro_now = false;    // "-z relro -z now": .got.plt inside the relro part
  bool pie = false;          // position-independent start address
  bool shared = false;       // shared library, applied to a pie text
};

// Rules 4 and 22 have the same empty variant, so their texts differ only in the title.
struct script_rule {
  const char* title;  // the text's first comment
  script_variant variant;
};

// By rule number - 1; `mips_emu_script_rule` gives the number.
constexpr std::array<script_rule, mips_emu_script_count> script_rules = {{
    {"Script for zek -Ur: link w/out relocation, do create constructors",
     {.relocatable = true, .constructors = true}},
    {"Script for zek -r: link without relocation", {.relocatable = true}},
    {"Script for -N: mix text and data on same page; don't align data", {.mix = true}},
    {"Script for -n: mix text and data on same page", {}},
    {"Script for -pie -z combreloc -z now -z relro -z separate-code: position independent "
     "executable, combine & sort relocs with separate code segment",
     {.separate = true, .combine = true, .relro_now = true, .pie = true}},
    {"Script for -pie -z combreloc -z now -z relro: position independent executable, combine & "
     "sort relocs",
     {.combine = true, .relro_now = true, .pie = true}},
    {"Script for -pie -z combreloc -z separate-code: position independent executable, combine & "
     "sort relocs with separate code segment",
     {.separate = true, .combine = true, .pie = true}},
    {"Script for -pie -z combreloc: position independent executable, combine & sort relocs",
     {.combine = true, .pie = true}},
    {"Script for zek -pie -z separate-code: link position independent executable with separate "
     "code segment",
     {.separate = true, .pie = true}},
    {"Script for zek -pie: link position independent executable", {.pie = true}},
    {"Script for --shared -z combreloc -z now -z relro -z separate-code: shared library, combine "
     "& sort relocs with separate code segment",
     {.separate = true, .combine = true, .relro_now = true, .pie = true, .shared = true}},
    {"Script for --shared -z combreloc -z now -z relro: shared library, combine & sort relocs",
     {.combine = true, .relro_now = true, .pie = true, .shared = true}},
    {"Script for --shared -z combreloc -z separate-code: shared library, combine & sort relocs "
     "with separate code segment",
     {.separate = true, .combine = true, .pie = true, .shared = true}},
    {"Script for --shared -z combreloc: shared library, combine & sort relocs",
     {.combine = true, .pie = true, .shared = true}},
    {"Script for zek --shared -z separate-code: link shared library with separate code segment",
     {.separate = true, .pie = true, .shared = true}},
    {"Script for zek --shared: link shared library", {.pie = true, .shared = true}},
    {"Script for -z combreloc -z now -z relro -z separate-code: combine and sort reloc sections "
     "with separate code segment",
     {.separate = true, .combine = true, .relro_now = true}},
    {"Script for -z combreloc -z separate-code: combine and sort reloc sections with separate "
     "code segment",
     {.separate = true, .combine = true}},
    {"Script for -z combreloc -z now -z relro: combine and sort reloc sections",
     {.combine = true, .relro_now = true}},
    {"Script for -z combreloc: combine and sort reloc sections", {.combine = true}},
    {"Script for -z separate-code: generate normal executables with separate code segment",
     {.separate = true}},
    {"Default linker script, for normal executables", {}},
}};

// The relocation sections of the base text, in order: the suffix after
// ".rel" / ".rela" and the extra input names of each (a `.*` form and the
// link-once form), none for sections that take only their own name.
struct reloc_entry {
  // Starts with a dot and is appended directly: ".rel" and ".text" give ".rel.text".
  const char* suffix;
  // The letters between ".kiv.linkonce." and the final ".*": "t" gives ".rel.kiv.linkonce.t.*".
  // Null also drops the ".*" form of the plain name.
  const char* linkonce;  // the link-once infix, or none
  // Whether the separate layout writes a .rela section beside the .rel one; .dyn has none.
  bool has_rela;
  // Whether the combined .rela.dyn lists this entry. The combined .rel.dyn ignores this and lists
  // all 17 entries, against 15 for .rela.dyn.
  bool in_combined_rela;
};

// The order is the order of the output, both for separate sections and for the input lines inside
// a combined one.
constexpr reloc_entry reloc_entries[] = {
    {".init", nullptr, true, true},
    {".text", "t", true, true},
    {".fini", nullptr, true, true},
    {".rodata", "r", true, true},
    {".data.rel.ro", "d.rel.ro", true, false},
    {".data", "d", true, true},
    {".tdata", "td", true, true},
    {".tbss", "tb", true, true},
    {".ctors", nullptr, true, true},
    {".dtors", nullptr, true, true},
    {".got", nullptr, true, true},
    {".dyn", nullptr, false, false},
    {".sdata", "s", true, true},
    {".sbss", "sb", true, true},
    {".sdata2", "s2", true, true},
    {".sbss2", "sb2", true, true},
    {".bss", "b", true, true},
};

// Where an output section of a text is placed.
enum class placement {
  usual,        // where dot is; at 0 in a relocatable text
  zero,         // at 0 always (the debugging sections)
  never_fixed,  // where dot is, also in a relocatable text
};

// Appends script text in call order, so the order of the calls is the memory layout. It keeps a
// reference to the variant, which must outlive the writer; the entries of script_rules do.
class script_writer {
 public:
  explicit script_writer(const script_variant& v) : v_(v) {}

  // A statement between output sections.
  void stmt(std::string_view s) {
    text_ += "  ";
    text_ += s;
    text_ += '\n';
  }

  // Copies the views into strings, so the arguments need to live only until the call returns, and
  // then shares the formatting with section_lines.
  void section(std::string_view name, std::initializer_list<std::string_view> contents,
               std::string_view constraint = {}, placement at = placement::usual) {
    std::vector<std::string> lines(contents.begin(), contents.end());
    section_lines(name, lines, constraint, at);
  }

  void section_lines(std::string_view name, const std::vector<std::string>& contents,
                     std::string_view constraint = {}, placement at = placement::usual) {
    std::string head = "  ";
    head += name;
    // The address stands before the colon and the constraint after it. A relocatable text gets,
    // for example, ".eh_frame 0 : ONLY_IF_RW { KEEP (*(.eh_frame)) }".
    if (at == placement::zero || (v_.relocatable && at == placement::usual)) head += " 0";
    head += " :";
    if (!constraint.empty()) {
      head += ' ';
      head += constraint;
    }
    text_ += head;
    // One input line goes on the same line as the name; more of them, or none, make a block.
    if (contents.size() == 1) {
      text_ += " { " + contents.front() + " }\n";
      return;
    }
    text_ += "\n  {\n";
    for (const std::string& c : contents) text_ += "    " + c + "\n";
    text_ += "  }\n";
  }

  // A section that takes only the input sections of its own name.
  void own(std::string_view name, placement at = placement::usual) {
    section(name, {"*(" + std::string(name) + ")"}, {}, at);
  }

  // A symbol that a shared library only provides.
  std::string symbol(std::string_view name) const {
    // PROVIDE defines a symbol only if it is referenced and not defined elsewhere, so a library's
    // _end does not override one that its own objects define. Other outputs get the plain "_end =
    // .;".
    std::string assign = std::string(name) + " = .";
    return v_.shared ? "PROVIDE (" + assign + ");" : assign + ";";
  }

  // Gives write access to the same buffer that the section methods append to; write_script uses it
  // for the header and the closing brace.
  std::string& text() { return text_; }

 private:
  const script_variant& v_;
  std::string text_;
};

// For .text with ".rela" this gives "*(.rela.text .rela.text.* .rela.kiv.linkonce.t.*)". With
// own_only it is "*(.rela.text)", so that "-r" does not merge sections with longer names.
std::string reloc_spec(const reloc_entry& e, const char* rel, bool own_only) {
  std::string name = std::string(rel) + e.suffix;
  if (own_only || e.linkonce == nullptr) return "*(" + name + ")";
  return "*(" + name + " " + name + ".* " + rel + ".kiv.linkonce." + e.linkonce + ".*)";
}

void write_reloc_sections(script_writer& w, const script_variant& v) {
  if (v.combine && !v.relocatable) {
    for (const char* rel : {".rel", ".rela"}) {
      // For ".rel" index 4 is the terminating zero, so the test stays inside the string.
      bool rela = rel[4] == 'a';
      std::vector<std::string> lines;
      for (const reloc_entry& e : reloc_entries) {
        if (!rela || e.in_combined_rela) lines.push_back(reloc_spec(e, rel, false));
      }
      std::string bound = rela ? "__rela_iplt_" : "__rel_iplt_";
      // The two bounds must directly enclose the .iplt input, since the range they mark has to
      // hold those relocations and no others. A shared library gets no bounds.
      if (!v.shared) lines.push_back("PROVIDE_HIDDEN (" + bound + "start = .);");
      lines.push_back("*(" + std::string(rel) + ".iplt)");
      if (!v.shared) lines.push_back("PROVIDE_HIDDEN (" + bound + "end = .);");
      w.section_lines(std::string(rel) + ".dyn", lines);
    }
  } else {
    // Without combining, .rel and .rela sections alternate entry by entry, and the .iplt ones
    // follow in sections of their own.
    for (const reloc_entry& e : reloc_entries) {
      w.section(std::string(".rel") + e.suffix, {reloc_spec(e, ".rel", v.relocatable)});
      if (e.has_rela) {
        w.section(std::string(".rela") + e.suffix, {reloc_spec(e, ".rela", v.relocatable)});
      }
    }
    for (const char* rel : {".rel", ".rela"}) {
      std::string bound = rel[4] == 'a' ? "__rela_iplt_" : "__rel_iplt_";
      std::string input = "*(" + std::string(rel) + ".iplt)";
      if (v.shared || v.relocatable) {
        w.section(std::string(rel) + ".iplt", {input});
      } else {
        w.section(std::string(rel) + ".iplt", {"PROVIDE_HIDDEN (" + bound + "start = .);", input,
                                               "PROVIDE_HIDDEN (" + bound + "end = .);"});
      }
    }
  }
  // PLT relocations stay out of .rel.dyn and .rela.dyn even when the rest is combined. The orphan
  // search in relocation_neighbour stops at these two names.
  w.own(".rel.plt");
  w.own(".rela.plt");
}

void write_code(script_writer& w, const script_variant& v) {
  const std::string_view page_align = ". = ALIGN(CONSTANT (MAXPAGESIZE));";
  // This alignment and the one after .fini put the code on pages of its own, shared neither with
  // the headers and relocations before it nor with the read-only data after it.
  if (v.separate) w.stmt(page_align);
  // KEEP protects the pieces from section garbage collection, and SORT_NONE keeps them in link
  // order, which matters because together they form one function body.
  w.section(".init", {"KEEP (*(SORT_NONE(.init)))"});
  w.own(".plt");
  w.own(".iplt");
  if (v.relocatable) {
    w.section(".text", {"*(.text .stub)", "*(.kiv.warning)"});
  } else {
    // An input section goes to the first pattern that matches it, so the special groups must
    // precede ".text.*". A .text.hot.f is taken by the hot line; with the general line first, the
    // grouping would be lost.
    w.section(".text", {w.symbol("_ftext"), "*(.text.unlikely .text.*_unlikely .text.unlikely.*)",
                        "*(.text.exit .text.exit.*)", "*(.text.startup .text.startup.*)",
                        "*(.text.hot .text.hot.*)", "*(.text .stub .text.* .kiv.linkonce.t.*)",
                        "*(.kiv.warning)", "*(.mips16.fn.*)", "*(.mips16.call.*)"});
  }
  w.section(".fini", {"KEEP (*(SORT_NONE(.fini)))"});
  if (!v.relocatable) {
    // Set before the page alignment below, so these symbols mark the end of the code and not the
    // end of its padding.
    w.stmt("PROVIDE (__etext = .);");
    w.stmt("PROVIDE (_etext = .);");
    w.stmt("PROVIDE (etext = .);");
  }
  if (v.separate) {
    w.stmt(page_align);
    // Dot is already aligned here, so the default changes nothing: at 0x420000 with 64 KiB pages
    // it is 0x420000 + 0. The statement exists so that the segment's address can be set from
    // outside.
    w.stmt(". = SEGMENT_START(\"rodata-segment\", ALIGN(CONSTANT (MAXPAGESIZE)) + (. & "
           "(CONSTANT (MAXPAGESIZE) - 1)));");
  }
}

void write_read_only_data(script_writer& w, const script_variant& v) {
  const bool r = v.relocatable;
  w.section(".rodata", {r ? "*(.rodata)" : "*(.rodata .rodata.* .kiv.linkonce.r.*)"});
  w.own(".rodata1");
  // A shared library has no .sdata2 or .sbss2 output; write_data and write_bss put those inputs
  // into .sdata and .sbss.
  if (!v.shared) {
    w.section(".sdata2", {r ? "*(.sdata2)" : "*(.sdata2 .sdata2.* .kiv.linkonce.s2.*)"});
    w.section(".sbss2", {r ? "*(.sbss2)" : "*(.sbss2 .sbss2.* .kiv.linkonce.sb2.*)"});
  }
  if (r) {
    w.section(".eh_frame_hdr", {"*(.eh_frame_hdr)"}, {}, placement::never_fixed);
  } else {
    w.section(".eh_frame_hdr", {"*(.eh_frame_hdr)", "*(.eh_frame_entry .eh_frame_entry.*)"});
  }
}

// The four exception-table sections, once read-only and once writable.
void write_exception_tables(script_writer& w, const script_variant& v, bool writable) {
  // The function runs twice per script, and the constraint lets just one of the two statements of
  // a name apply: the read-only one if all its inputs are read-only, otherwise the one in the data
  // segment.
  std::string_view only = writable ? "ONLY_IF_RW" : "ONLY_IF_RO";
  if (v.relocatable) {
    w.section(".eh_frame", {"KEEP (*(.eh_frame))"}, only);
  } else {
    w.section(".eh_frame", {"KEEP (*(.eh_frame))", "*(.eh_frame.*)"}, only);
  }
  // The read-only form also takes longer names such as .kiv_extab.x, while the writable form takes
  // the exact name. The order relative to .wyt_except_table differs between the two passes as
  // well.
  auto extab = [&] { w.section(".kiv_extab", {writable ? "*(.kiv_extab)" : "*(.kiv_extab*)"}, only); };
  if (!writable) {
    w.section(".wyt_except_table", {"*(.wyt_except_table .wyt_except_table.*)"}, only);
    extab();
  } else {
    extab();
    w.section(".wyt_except_table", {"*(.wyt_except_table .wyt_except_table.*)"}, only);
  }
  w.section(".exception_ranges", {"*(.exception_ranges .exception_ranges*)"}, only);
}

// .preinit_array, .init_array and .fini_array with their bounds.
void write_array_sections(script_writer& w, const script_variant& v) {
  // Wraps the inputs in hidden symbols such as __init_array_start and __init_array_end, which
  // startup code uses to walk the array. A shared library gets the inputs without them.
  auto bounded = [&](const char* name, const char* prefix, std::vector<std::string> inputs) {
    std::vector<std::string> lines;
    std::string p = prefix;
    if (!v.shared) lines.push_back("PROVIDE_HIDDEN (__" + p + "_start = .);");
    for (std::string& i : inputs) lines.push_back(std::move(i));
    if (!v.shared) lines.push_back("PROVIDE_HIDDEN (__" + p + "_end = .);");
    w.section_lines(name, lines);
  };
  // EXCLUDE_FILE applies to the one pattern after it, so the .init_array of the crt files is still
  // taken, while their .ctors are left for the .ctors section below. The "?" covers variants such
  // as crtbeginS.o.
  const std::string crt = "EXCLUDE_FILE (*crtbegin.o *crtbegin?.o *crtend.o *crtend?.o )";
  bounded(".preinit_array", "preinit_array", {"KEEP (*(.preinit_array))"});
  // Entries with a priority come first, sorted, and those without one follow, so prioritised
  // constructors run earlier.
  bounded(".init_array", "init_array",
          {"KEEP (*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))",
           "KEEP (*(.init_array " + crt + " .ctors))"});
  bounded(".fini_array", "fini_array",
          {"KEEP (*(SORT_BY_INIT_PRIORITY(.fini_array.*) SORT_BY_INIT_PRIORITY(.dtors.*)))",
           "KEEP (*(.fini_array " + crt + " .dtors))"});
  for (const char* name : {".ctors", ".dtors"}) {
    std::string n = name;
    // The crtbegin entry must come first and the crtend entry last, because they delimit the list.
    // The third line holds crtend back, and the last line picks it up after the sorted entries.
    w.section_lines(n,
                    {"KEEP (*crtbegin.o(" + n + "))", "KEEP (*crtbegin?.o(" + n + "))",
                     "KEEP (*(EXCLUDE_FILE (*crtend.o *crtend?.o ) " + n + "))",
                     "KEEP (*(SORT(" + n + ".*)))", "KEEP (*(" + n + "))"});
  }
}

void write_data(script_writer& w, const script_variant& v) {
  const bool r = v.relocatable;
  if (!r) {
    // DATA_SEGMENT_ALIGN, DATA_SEGMENT_RELRO_END and DATA_SEGMENT_END work as a set. Under "-N"
    // all three are left out, so data follows the text without page alignment.
    w.stmt(v.mix ? ". = .;"
                 : ". = DATA_SEGMENT_ALIGN (CONSTANT (MAXPAGESIZE), CONSTANT (COMMONPAGESIZE));");
  }
  write_exception_tables(w, v, true);
  if (r) {
    w.own(".tdata");
    w.own(".tbss");
  } else {
    if (v.shared) {
      w.section(".tdata", {"*(.tdata .tdata.* .kiv.linkonce.td.*)"});
    } else {
      w.section(".tdata",
                {"PROVIDE_HIDDEN (__tdata_start = .);", "*(.tdata .tdata.* .kiv.linkonce.td.*)"});
    }
    w.section(".tbss", {"*(.tbss .tbss.* .kiv.linkonce.tb.*)", "*(.tcommon)"});
    write_array_sections(w, v);
  }
  w.section(".jcr", {"KEEP (*(.jcr))"});
  if (!r) {
    w.section(".data.rel.ro", {"*(.data.rel.ro.local* .kiv.linkonce.d.rel.ro.local.*)",
                               "*(.data.rel.ro .data.rel.ro.* .kiv.linkonce.d.rel.ro.*)"});
  }
  // With immediate binding .got.plt is not written after startup, so it can lie before the relro
  // end and become read-only. Otherwise lazy binding still writes to it, and it is placed after
  // .data1. Exactly one of the two tests holds.
  if (v.relro_now) w.own(".got.plt");
  if (!r && !v.mix) w.stmt(". = DATA_SEGMENT_RELRO_END (0, .);");
  if (!r) {
    w.section(".data", {w.symbol("_fdata"), "*(.data .data.* .kiv.linkonce.d.*)",
                        "SORT(CONSTRUCTORS)"});
  } else if (v.constructors) {
    w.section(".data", {"*(.data)", "SORT(CONSTRUCTORS)"});
  } else {
    w.own(".data");
  }
  w.own(".data1");
  if (!v.relro_now) w.own(".got.plt");
  if (!r) {
    w.stmt(". = .;");
    // Signed 16-bit offsets from _gp reach 0x8000 below and 0x7fff above it. With dot at 0x410000,
    // _gp is 0x417ff0 and the reach is 0x40fff0 to 0x41ffef, so .got, the small data and .sbss
    // must follow closely.
    w.stmt("HIDDEN (_gp = ALIGN (16) + 0x7ff0);");
  }
  w.own(".got");
  if (r) {
    w.own(".sdata");
  } else if (v.shared) {
    // The .sdata2 inputs go first; this is where a shared library keeps them.
    w.section(".sdata", {"*(.sdata2 .sdata2.* .kiv.linkonce.s2.*)",
                         "*(.sdata .sdata.* .kiv.linkonce.s.*)"});
  } else {
    w.section(".sdata", {"*(.sdata .sdata.* .kiv.linkonce.s.*)"});
  }
  w.own(".lit8");
  w.own(".lit4");
}

void write_bss(script_writer& w, const script_variant& v) {
  const bool r = v.relocatable;
  if (!r) {
    // Marks the end of the initialised data, so it must come after .lit4 and before .sbss.
    w.stmt(w.symbol("_edata"));
    w.stmt("PROVIDE (edata = .);");
    w.stmt(". = .;");
    w.stmt(w.symbol("__bss_start"));
    w.stmt(w.symbol("_fbss"));
  }
  // A relocatable text ends here: it has no bounds, no alignment and no .dynbss input, because the
  // final link lays the space out.
  if (r) {
    w.section(".sbss", {"*(.dynsbss)", "*(.sbss)", "*(.scommon)"});
    w.section(".bss", {"*(.bss)", "*(COMMON)"});
    return;
  }
  std::vector<std::string> sbss;
  if (v.shared) sbss.emplace_back("*(.sbss2 .sbss2.* .kiv.linkonce.sb2.*)");
  sbss.insert(sbss.end(), {"*(.dynsbss)", "*(.sbss .sbss.* .kiv.linkonce.sb.*)", "*(.scommon)"});
  // .sbss precedes .bss so that small variables stay within reach of _gp, however large .bss
  // grows.
  w.section_lines(".sbss", sbss);
  // Inside the section dot is an offset, and 32 / 8 is 4 bytes: an offset of 5 is padded to 8,
  // while an empty .bss is aligned to 1 and does not grow.
  w.section(".bss", {"*(.dynbss)", "*(.bss .bss.* .kiv.linkonce.b.*)", "*(COMMON)",
                     ". = ALIGN(. != 0 ? 32 / 8 : 1);"});
  // Repeats the alignment outside the section, so _end is aligned even if .bss is empty and
  // dropped: 0x4321a5 becomes 0x4321a8.
  w.stmt(". = ALIGN(32 / 8);");
  w.stmt(". = SEGMENT_START(\"ldata-segment\", .);");
  w.stmt(". = ALIGN(32 / 8);");
  w.stmt(w.symbol("_end"));
  w.stmt("PROVIDE (end = .);");
  if (!v.mix) w.stmt(". = DATA_SEGMENT_END (.);");
}

void write_unallocated(script_writer& w, const script_variant& v) {
  for (const char* name : {".stab", ".stabstr", ".stab.excl", ".stab.exclstr", ".stab.index",
                           ".stab.indexstr", ".comment", ".debug", ".line", ".debug_srcinfo",
                           ".debug_sfnames", ".debug_aranges", ".debug_pubnames"}) {
    // These sections are not loaded, so they start at address 0 in every variant and do not move
    // dot for anything else.
    w.own(name, placement::zero);
  }
  w.section(".debug_info", {v.relocatable ? "*(.debug_info)" : "*(.debug_info .kiv.linkonce.wi.*)"},
            {}, placement::zero);
  w.own(".debug_abbrev", placement::zero);
  w.section(".debug_line", {"*(.debug_line .debug_line.* .debug_line_end )"}, {}, placement::zero);
  for (const char* name : {".debug_frame", ".debug_str", ".debug_loc", ".debug_macinfo",
                           ".debug_weaknames", ".debug_funcnames", ".debug_typenames",
                           ".debug_varnames", ".debug_pubtypes", ".debug_ranges", ".debug_macro",
                           ".debug_addr"}) {
    w.own(name, placement::zero);
  }
  w.section(".kiv.attributes", {"KEEP (*(.kiv.attributes))"}, {}, placement::zero);
  // The tables for .data and .sdata inputs share one output section, as do those for .bss and
  // .sbss below. Neither gets a fixed address, even in a relocatable text.
  w.section(".gptab.sdata", {"*(.gptab.data)", "*(.gptab.sdata)"}, {}, placement::never_fixed);
  w.section(".gptab.sbss", {"*(.gptab.bss)", "*(.gptab.sbss)"}, {}, placement::never_fixed);
  for (const char* name : {".mdebug.abi32", ".mdebug.abiN32", ".mdebug.abi64", ".mdebug.abiO64",
                           ".mdebug.eabi32", ".mdebug.eabi64", ".wyt_compiled_long32",
                           ".wyt_compiled_long64"}) {
    // Nothing refers to these marker sections, so without KEEP garbage collection would drop them.
    w.section(name, {"KEEP (*(" + std::string(name) + "))"}, {}, placement::zero);
  }
  if (!v.relocatable) {
    // Left out under "-r", since the final link still needs to see these inputs, for example the
    // stack notes.
    w.section("/DISCARD/", {"*(.note.KIV-stack)", "*(.kiv_debuglink)", "*(.kiv.lto_*)"});
  }
}

std::string write_script(const script_rule& rule) {
  const script_variant& v = rule.variant;
  script_writer w(v);
  // Refers to the writer's own buffer, so the header has to be complete before the first section
  // call, and the closing brace has to come after the last.
  std::string& t = w.text();
  t = "/* ";
  t += rule.title;
  t += " */\n";
  t += "OUTPUT_FORMAT(\"elf32-littlemips\", \"elf32-bigmips\", \"elf32-littlemips\")\n";
  t += "OUTPUT_ARCH(mips)\n";
  if (!v.relocatable) {
    t += "ENTRY(_start)\n";
    t += "SEARCH_DIR(\"/c/mipsel-unknown-elf/mipsel-unknown-elf/lib\");\n";
  }
  t += "SECTIONS\n{\n";
  if (!v.relocatable) {
    // A pie or shared text starts at 0x5ffe0000 plus the size of the headers, a fixed executable
    // at 0x0400000 with no headers added. SEGMENT_START lets the command line replace either
    // address.
    const char* start = v.pie ? "0x5ffe0000" : "0x0400000";
    std::string segment = std::string("SEGMENT_START(\"text-segment\", ") + start + ")";
    if (!v.shared) w.stmt("PROVIDE (__executable_start = " + segment + ");");
    w.stmt(". = " + segment + (v.pie ? " + SIZEOF_HEADERS;" : ";"));
  }
  // A shared library names no program interpreter, so it has no .interp statement.
  if (!v.shared) w.own(".interp");
  w.own(".MIPS.abiflags");
  w.own(".reginfo");
  w.section(".note.kiv.build-id", {"*(.note.kiv.build-id)"}, {}, placement::never_fixed);
  for (const char* name : {".dynamic", ".hash", ".kiv.hash", ".dynsym", ".dynstr",
                           ".kiv.version", ".kiv.version_d", ".kiv.version_r"}) {
    w.own(name);
  }
  write_reloc_sections(w, v);
  write_code(w, v);
  write_read_only_data(w, v);
  write_exception_tables(w, v, false);
  write_data(w, v);
  write_bss(w, v);
  write_unallocated(w, v);
  t += "}\n";
  return t;
}

}  // namespace

int mips_emu_script_rule() {
  const link_context& c = link_ctx;
  bool now = (c.dt_flags & df_bind_now) != 0;
  bool combreloc = c.combreloc != 0;
  bool relro = c.relro != 0;
  bool separate = c.separate_code != 0;
  // The tests go from strongest to weakest: "-r" overrides all other settings, and "-N" and "-n"
  // override the kind of executable and the "-z" settings.
  if (link_is_relocatable(c)) return link_opts.build_constructors ? 1 : 2;
  if (!link_opts.text_read_only) return 3;
  if (!link_opts.demand_paged) return 4;
  // A position-independent executable, a shared library and an executable
  // test the same settings; the first rule of each group is 5, 11 and 17.
  if (link_is_pie(c) || link_is_shared(c)) {
    // The offsets follow the order of the table: a shared library with only combreloc gives 11 + 3
    // = 14, and a pie with no settings gives 5 + 5 = 10.
    int first = link_is_pie(c) ? 5 : 11;
    if (combreloc && separate && now) return first;
    if (combreloc && relro && now) return first + 1;
    if (combreloc && separate) return first + 2;
    if (combreloc) return first + 3;
    if (separate) return first + 4;
    return first + 5;
  }
  // Cannot share the offsets above, because here the table has separate-code (18) before relro
  // (19). Without combreloc, relro and immediate binding have no effect, and the result is 21 or
  // 22.
  if (combreloc && separate && now) return 17;
  if (combreloc && separate) return 18;
  if (combreloc && relro && now) return 19;
  if (combreloc) return 20;
  if (separate) return 21;
  return 22;
}

// Builds a text on its first request and keeps it, so the returned pointer stays valid for the
// rest of the run. A number outside 1 to mips_emu_script_count gives null.
const char* mips_emu_script_text(int rule) {
  static std::array<std::string, mips_emu_script_count> texts;
  if (rule < 1 || rule > mips_emu_script_count) return nullptr;
  std::string& text = texts[static_cast<size_t>(rule - 1)];
  if (text.empty()) text = write_script(script_rules[static_cast<size_t>(rule - 1)]);
  return text.c_str();
}

const char* mips_emu_default_script(bool* is_file) {
  *is_file = false;
  // The result is the script itself and not a file name, hence is_file is false. The rule is
  // worked out again on each call, so the link settings must be final by then.
  return mips_emu_script_text(mips_emu_script_rule());
}
