/*
 * Carries MIPS section and symbol facts between ELF files and the linker's own records. When a
 * file is read, a section header is checked against its name and built into a section, and its GP
 * value or ABI flags are kept in the file's data. When one is written, type, flags and entry size
 * are derived from the section name, and the GP value is written into the register records at
 * their file offsets, so the offsets and the GP value must be settled by then. Symbols with MIPS
 * section indexes are mapped to pseudo sections, two shared by all files and others made per file
 * on first use. The low address bit that marks compressed code is traded for a mark in st_other,
 * put back for the link and cleared again on output.
 */
#include "tav/mips/mips_sect_hooks.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_canon_symbol.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/base/file_alloc.h"
#include "tav/mips/mips_link_data.h"
#include "tav/mips/mips_section_records.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/io/tavio.h"

namespace {

bool starts(std::string_view name, std::string_view prefix) { return name.starts_with(prefix); }

// The home section is left null here because shared_section links symbol and section to each other
// on first use.
tav_sym shared_symbols[2] = {
    {nullptr, ".scommon", 0, symf_section, nullptr, {nullptr}},
    {nullptr, ".acommon", 0, symf_section, nullptr, {nullptr}},
};
tav_sect shared_sections[2];

// A null sect_name marks a slot not yet filled, so name and flags matter on the first call for
// each index and are ignored later. The returned section is static storage that no file owns, and
// it must not be freed.
tav_sect* shared_section(int which, const char* name, uint32_t flags) {
  tav_sect& s = shared_sections[which];
  if (s.sect_name == nullptr) {
    s.sect_name = name;
    s.uid = 4 + static_cast<uint32_t>(which);  // beside the standard sections
    s.sect_flags = flags;
    // The section is its own output section, so code that follows out_section from a symbol in it
    // finds a section and not null.
    s.out_section = &s;
    s.sect_symbol = &shared_symbols[which];
    s.sym_slot = &s.sect_symbol;
    shared_symbols[which].home_section = &s;
  }
  return &s;
}

// The offset is the start of the current record. next_option only reads at it; the caller must add
// hdr.size after handling a record, or the same record comes back.
struct options_walk {
  uint64_t offset;
  mips_elf_options_header hdr;
};

// The next record of an options section, with the Part's warning for a
// record smaller than its header; none at the end or after a bad record.
bool next_option(tav_file* file, const char* section_name, const uint8_t* bytes, uint64_t size,
                 options_walk* walk) {
  // The first test must come before the subtraction, which would wrap around for an offset past
  // the end.
  if (walk->offset >= size || size - walk->offset < mips_elf_options_header_size) return false;
  _tav_mips_elf_options_header_in(file, bytes + walk->offset, &walk->hdr);
  // A size of 0 would leave the caller's offset where it is and make its loop endless, so a size
  // below the header's ends the walk.
  if (walk->hdr.size < mips_elf_options_header_size) {
    _tav_report_error(tav_tr("%pB: warning: bad `%s' option size %u smaller than its header"),
                      file, section_name, static_cast<unsigned>(walk->hdr.size));
    return false;
  }
  // A record that runs past the section ends the walk.
  return walk->hdr.size <= size - walk->offset;
}

// Distance of the GP value from the start of an option record, not from the register information
// after the header. With the 8-byte header, the 32-bit record has it at 8 + 20 = 28 and the 64-bit
// one at 8 + 24 = 32.
uint64_t reginfo_gp_field(const tav_file* file) {
  return tav_file_class_bits(file) == 64 ? 32 : 28;
}

// Moves the file position and leaves it after the written bytes. A short write counts as failure.
bool write_at(tav_file* output, uint64_t position, const void* bytes, uint64_t count) {
  return tav_file_seek(output, static_cast<int64_t>(position), SEEK_SET) == 0 &&
         tav_file_write(bytes, count, output) == static_cast<int64_t>(count);
}

bool irix_shared_output(tav_file* output) {
  return mips_irix_level(output) != 0 && (output->file_flags & ff_dynamic) != 0;
}

// The MIPS type that a section of this name must have, 0 for none.
struct type_name_rule {
  uint32_t type;
  const char* name;
  // True when the section name need only begin with the rule's name, as .gptab.sdata does with
  // .gptab.
  bool prefix;
};
// Each type may stand here once, since name_fits_type decides on the first rule whose type
// matches. Types that accept two names are handled in its switch instead.
constexpr type_name_rule input_rules[] = {
    {SHT_MIPS_LIBLIST, ".liblist", false},
    {SHT_MIPS_MSYM, ".msym", false},
    {SHT_MIPS_CONFLICT, ".conflict", false},
    {SHT_MIPS_GPTAB, ".gptab.", true},
    {SHT_MIPS_UCODE, ".ucode", false},
    {SHT_MIPS_DEBUG, ".mdebug", false},
    {SHT_MIPS_REGINFO, ".reginfo", false},
    {SHT_MIPS_IFACE, ".MIPS.interfaces", false},
    {SHT_MIPS_CONTENT, ".MIPS.content", true},
    {SHT_MIPS_SYMBOL_LIB, ".MIPS.symlib", false},
    {SHT_MIPS_ABIFLAGS, ".MIPS.abiflags", false},
};

// Goes from type to name, never the other way: a section with a MIPS name but some other type is
// accepted. A type found in neither the table nor the switch gives true with known cleared, so the
// caller can tell "fits" from "not a MIPS type".
bool name_fits_type(uint32_t type, std::string_view name, bool* known) {
  *known = true;
  for (const type_name_rule& r : input_rules)
    if (r.type == type) return r.prefix ? starts(name, r.name) : name == r.name;
  switch (type) {
    case SHT_MIPS_OPTIONS: return name == ".MIPS.options" || name == ".options";
    case SHT_MIPS_DWARF: return starts(name, ".debug_") || starts(name, ".zdebug_");
    case SHT_MIPS_EVENTS: return starts(name, ".MIPS.events") || starts(name, ".MIPS.post_rel");
    default: *known = false; return true;
  }
}

void set_gp_value(tav_file* file, uint64_t value) { elf_tdata(file)->gp_value = value; }

// The GP value of every register-information record of an options section.
bool read_options_gp(tav_file* file, tav_sect* sect, const char* name) {
  // The loaded contents belong to this function and are freed after the walk. If the file holds
  // several register records, each one overwrites the GP value, so the last one stands.
  uint8_t* bytes = nullptr;
  if (!tav_load_whole_section(file, sect, &bytes)) return false;
  uint64_t size = sect->byte_size;
  const bool wide = tav_file_class_bits(file) == 64;
  options_walk walk{0, {}};
  while (next_option(file, name, bytes, size, &walk)) {
    const uint8_t* rec = bytes + walk.offset + mips_elf_options_header_size;
    // The subtraction cannot wrap because next_option has refused sizes below the header's. A
    // register record too short for the file's class is passed over without an error.
    uint64_t room = walk.hdr.size - mips_elf_options_header_size;
    if (walk.hdr.kind == mips_option_reginfo) {
      if (wide && room >= mips_elf64_reginfo_size) {
        mips_elf64_reginfo ri;
        _tav_mips_elf64_reginfo_in(file, rec, &ri);
        set_gp_value(file, ri.ri_gp_value);
      } else if (!wide && room >= mips_elf32_reginfo_size) {
        mips_elf32_reginfo ri;
        _tav_mips_elf32_reginfo_in(file, rec, &ri);
        // The 32-bit value is sign-extended, as MIPS addresses are in 64 bits: 0x80008000 becomes
        // 0xffffffff80008000. Zero extension would give a different address and wrong GP-relative
        // distances.
        set_gp_value(file, static_cast<uint64_t>(static_cast<int64_t>(
                               static_cast<int32_t>(ri.ri_gp_value))));
      }
    }
    walk.offset += walk.hdr.size;
  }
  std::free(bytes);
  return true;
}

}  // namespace

int mips_irix_level(tav_file* file) {
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  return backend != nullptr && backend->irix_compat_mode != nullptr
             ? backend->irix_compat_mode(file)
             : 0;
}

// The format_state test guards the read of the ELF header flags, which a file without ELF data
// does not have.
bool mips_file_is_newabi(const tav_file* file) {
  return tav_file_class_bits(file) == 64 ||
         (file->format_state != nullptr && (elf_tdata(file)->ehdr.e_flags & EF_MIPS_ABI2) != 0);
}

const char* mips_options_section_name(const tav_file* file) {
  return mips_file_is_newabi(file) ? ".MIPS.options" : ".options";
}

tav_sect* mips_scommon_section() { return shared_section(0, ".scommon", sf_common); }
tav_sect* mips_acommon_section() { return shared_section(1, ".acommon", sf_alloc); }

// Changes the canonical symbol in place: the special index picks a home section, and the value is
// made to suit that section. Indexes not listed keep the section and value they came with.
void _tav_mips_elf_map_special_shndx(tav_file* file, elf_canon_symbol* sym) {
  elf_symbol_rec& rec = sym->elf_sym;
  tav_sym& base = sym->base;
  switch (rec.st_shndx) {
    case SHN_MIPS_ACOMMON: base.home_section = mips_acommon_section(); break;
    case SHN_MIPS_TEXT:
    case SHN_MIPS_DATA:
      // Such symbols hold absolute addresses.
      if (tav_sect* s = tav_find_section_named(file, rec.st_shndx == SHN_MIPS_TEXT ? ".text" : ".data")) {
        // The value becomes relative to the section: 0x400120 with .text at 0x400000 is stored as
        // 0x120. Without such a section, both fields stay as they were.
        base.home_section = s;
        base.sym_value -= s->vaddr;
      }
      break;
    case SHN_MIPS_SUNDEFINED: base.home_section = tav_und_section; break;
    case SHN_COMMON:
      // A common symbol stays an ordinary one if it is above the GP size limit, is thread-local,
      // or comes from a file at IRIX level 2. The others share the small-common handling below,
      // where the value becomes the symbol's size.
      if (base.sym_value > tav_fetch_gp_size(file) || elf_st_type(rec.st_info) == STT_TLS ||
          mips_irix_level(file) == 2)
        break;
      [[fallthrough]];
    case SHN_MIPS_SCOMMON:
      base.home_section = mips_scommon_section();
      base.sym_value = rec.st_size;
      break;
    default: break;
  }
  // An odd function address means compressed code. The bit is taken off and kept as a mark in
  // st_other, so 0x401 becomes 0x400; the file's microMIPS flag decides which of the two marks is
  // set.
  if (elf_st_type(rec.st_info) == STT_FUNC && (base.sym_value & 1) != 0) {
    --base.sym_value;
    rec.st_other = (elf_tdata(file)->ehdr.e_flags & EF_MIPS_ARCH_ASE_MICROMIPS) != 0
                       ? mips_other_mark_micromips(rec.st_other)
                       : mips_other_mark_mips16(rec.st_other);
  }
}

bool _tav_mips_elf_is_irix_style(tav_file* output) { return mips_irix_level(output) != 0; }

// Writes straight into the output file at sh_offset, and then adjusts header fields by section
// name. A failed seek or write, or a .reginfo of the wrong size, makes it return false.
bool _tav_mips_elf_vet_section_header(tav_file* output, elf_section_header* hdr) {
  const uint64_t gp = elf_tdata(output)->gp_value;
  if (hdr->sh_type == SHT_MIPS_REGINFO && hdr->sh_size != 0) {
    if (hdr->sh_size != mips_elf32_reginfo_size) {
      _tav_report_error(
          tav_tr("%pB: incorrect `.reginfo' section size; expected %I64u, got %I64u"), output,
          uint64_t{mips_elf32_reginfo_size}, hdr->sh_size);
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    uint8_t word[4];
    output->target->hdr_write_32(gp, word);
    // The GP value is the last word of the 24-byte record, after the general register mask and
    // four coprocessor masks, hence offset 20.
    if (!write_at(output, hdr->sh_offset + 20, word, 4)) return false;
  }
  tav_sect* sect = hdr->section;
  // The records are walked in the memory copy kept in `extra`, while the new GP value goes only to
  // the file. A section without such a copy is left alone.
  if (hdr->sh_type == SHT_MIPS_OPTIONS && sect != nullptr && mips_sect_data_of(sect) != nullptr &&
      mips_sect_data_of(sect)->extra != nullptr) {
    const uint8_t* copy = mips_sect_data_of(sect)->extra;
    const bool wide = tav_file_class_bits(output) == 64;
    options_walk walk{0, {}};
    while (next_option(output, sect->sect_name, copy, sect->byte_size, &walk)) {
      uint64_t field = walk.offset + reginfo_gp_field(output);
      uint64_t width = wide ? 8 : 4;
      // The field must lie inside its own record, or the write would spill into the next one. A
      // 32-bit record of 32 bytes just fits, with 28 + 4 = 32, and a 64-bit one of 40 bytes with
      // 32 + 8 = 40.
      if (walk.hdr.kind == mips_option_reginfo && field + width <= walk.offset + walk.hdr.size) {
        uint8_t bytes[8];
        if (wide)
          output->target->hdr_write_64(gp, bytes);
        else
          output->target->hdr_write_32(gp, bytes);
        if (!write_at(output, hdr->sh_offset + field, bytes, width)) return false;
      }
      walk.offset += walk.hdr.size;
    }
  }
  // These changes go by name and come after the type-based writes. The .rtproc size is rounded up
  // to its alignment, so 0x15 with alignment 8 becomes 0x18; the mask arithmetic needs a power of
  // two.
  if (sect != nullptr && sect->sect_name != nullptr) {
    std::string_view name = sect->sect_name;
    if (name == ".sdata" || name == ".lit8" || name == ".lit4")
      hdr->sh_flags |= SHF_MIPS_GPREL | 0x3;
    else if (name == ".srdata")
      hdr->sh_flags |= SHF_MIPS_GPREL | SHF_ALLOC;
    else if (name == ".compact_rel")
      hdr->sh_flags = 0;
    else if (name == ".rtproc" && hdr->sh_addralign != 0 && hdr->sh_entsize == 0)
      hdr->sh_size = (hdr->sh_size + hdr->sh_addralign - 1) & ~(hdr->sh_addralign - 1);
  }
  return true;
}

// Name and size are checked before the section is built, so a refused header leaves no section
// behind. A failure after that point returns false with the section already made.
bool _tav_mips_elf_make_section_from_header(tav_file* file, elf_section_header* hdr,
                                            const char* name, uint32_t index) {
  bool known = false;
  if (!name_fits_type(hdr->sh_type, name, &known)) return false;
  if (hdr->sh_type == SHT_MIPS_REGINFO && hdr->sh_size != mips_elf32_reginfo_size) return false;
  if (!_tav_elf_build_section_from_header(file, hdr, name, index)) return false;
  // For types that are not MIPS ones, the generic section is all that is needed.
  if (!known) return true;
  tav_sect* sect = hdr->section;
  switch (hdr->sh_type) {
    case SHT_MIPS_DEBUG: sect->sect_flags |= sf_debugging; break;
    case SHT_MIPS_REGINFO:
    case SHT_MIPS_ABIFLAGS: sect->sect_flags |= sf_link_once | sf_dup_same_size; break;
    default: break;
  }
  mips_file_data* mips = mips_elf_tdata(file);
  if (hdr->sh_type == SHT_MIPS_ABIFLAGS && mips != nullptr) {
    // A section shorter than the record is read only as far as it goes, and the span passes on the
    // real length, so the reader can tell missing bytes from zero ones.
    uint8_t raw[mips_abiflags_size] = {};
    uint64_t have = sect->byte_size < mips_abiflags_size ? sect->byte_size : mips_abiflags_size;
    if (!tav_read_section_bytes(file, sect, raw, 0, have)) return false;
    auto flags = mips_elf_read_abiflags(file, std::span<const uint8_t>(raw, have));
    if (!flags) return false;
    // Only version 0 is accepted. The flags are stored and marked valid after this test, so a
    // refused record never shows up in the file's data.
    if (flags->version != 0) {
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    mips->abiflags = *flags;
    mips->abiflags_valid = true;
  } else if (hdr->sh_type == SHT_MIPS_REGINFO) {
    // The header size was compared with this record size before the section was built, so the
    // whole buffer can be read at once.
    uint8_t raw[mips_elf32_reginfo_size];
    if (!tav_read_section_bytes(file, sect, raw, 0, sizeof raw)) return false;
    mips_elf32_reginfo ri;
    _tav_mips_elf32_reginfo_in(file, raw, &ri);
    set_gp_value(file,
                 static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(ri.ri_gp_value))));
  } else if (hdr->sh_type == SHT_MIPS_OPTIONS) {
    if (!read_options_gp(file, sect, name)) return false;
  }
  return true;
}

// The first matching name wins, and a name that matches nothing leaves the header as it was. The
// options test uses the name for the output's own ABI, so .MIPS.options gets no special type in an
// old-ABI file. It returns true in every case.
bool _tav_mips_elf_derive_section_header(tav_file* output, elf_section_header* hdr,
                                         tav_sect* sect) {
  std::string_view name = sect->sect_name != nullptr ? sect->sect_name : "";
  const bool irix = mips_irix_level(output) != 0;
  auto set = [&](uint32_t type) { hdr->sh_type = type; };
  if (name == ".liblist") {
    set(SHT_MIPS_LIBLIST);
    // sh_info holds the number of library entries, each 20 bytes long: a section of 60 bytes gives
    // 3.
    hdr->sh_info = static_cast<uint32_t>(sect->byte_size / 20);
  } else if (name == ".conflict") {
    set(SHT_MIPS_CONFLICT);
  } else if (starts(name, ".gptab.")) {
    set(SHT_MIPS_GPTAB);
    hdr->sh_entsize = 8;
  } else if (name == ".ucode") {
    set(SHT_MIPS_UCODE);
  } else if (name == ".mdebug") {
    set(SHT_MIPS_DEBUG);
    hdr->sh_entsize = irix_shared_output(output) ? 0 : 1;
  } else if (name == ".reginfo") {
    set(SHT_MIPS_REGINFO);
    // An IRIX-style output that is not dynamic gets entry size 1; every other output gets the
    // record's full 24 bytes.
    hdr->sh_entsize = irix && (output->file_flags & ff_dynamic) == 0 ? 1 : 24;
  } else if (irix && (name == ".hash" || name == ".dynamic" || name == ".dynstr")) {
    hdr->sh_entsize = 0;
  } else if (name == ".got" || name == ".srdata" || name == ".sdata" || name == ".sbss" ||
             name == ".lit4" || name == ".lit8") {
    hdr->sh_flags |= SHF_MIPS_GPREL;
  } else if (name == ".MIPS.interfaces") {
    set(SHT_MIPS_IFACE);
    hdr->sh_flags |= SHF_MIPS_NOSTRIP;
  } else if (starts(name, ".MIPS.content")) {
    set(SHT_MIPS_CONTENT);
    hdr->sh_flags |= SHF_MIPS_NOSTRIP;
  } else if (name == mips_options_section_name(output)) {
    set(SHT_MIPS_OPTIONS);
    hdr->sh_entsize = 1;
    hdr->sh_flags |= SHF_MIPS_NOSTRIP;
  } else if (starts(name, ".MIPS.abiflags")) {
    set(SHT_MIPS_ABIFLAGS);
    hdr->sh_entsize = 24;
  } else if (starts(name, ".debug_") || starts(name, ".zdebug_")) {
    set(SHT_MIPS_DWARF);
    if (irix && starts(name, ".debug_frame")) hdr->sh_flags |= SHF_MIPS_NOSTRIP;
  } else if (name == ".MIPS.symlib") {
    set(SHT_MIPS_SYMBOL_LIB);
  } else if (starts(name, ".MIPS.events") || starts(name, ".MIPS.post_rel")) {
    set(SHT_MIPS_EVENTS);
    hdr->sh_flags |= SHF_MIPS_NOSTRIP;
  } else if (name == ".msym") {
    set(SHT_MIPS_MSYM);
    hdr->sh_flags |= SHF_ALLOC;
    hdr->sh_entsize = 8;
  }
  return true;
}

// Turns the pseudo sections' names back into their reserved indexes. For any other name it returns
// false and does not touch *index.
bool _tav_mips_elf_shndx_for_special_section(tav_file*, tav_sect* sect, uint32_t* index) {
  std::string_view name = sect->sect_name != nullptr ? sect->sect_name : "";
  if (name == ".scommon") {
    *index = SHN_MIPS_SCOMMON;
    return true;
  }
  if (name == ".acommon") {
    *index = SHN_MIPS_ACOMMON;
    return true;
  }
  return false;
}

namespace {

// The pseudo section of an IRIX-style shared library's text or data, made
// on first use with its section symbol.
tav_sect* pseudo_section(tav_file* file, bool text) {
  mips_file_data* mips = mips_elf_tdata(file);
  if (mips == nullptr) return nullptr;
  // A reference to the per-file field, so that the assignment near the end fills the cache that
  // the next call tests.
  tav_sect*& slot = text ? mips->dyn_text_sect : mips->dyn_data_sect;
  if (slot != nullptr) return slot;
  auto* sect = static_cast<tav_sect*>(tav_file_alloc_zeroed(file, sizeof(tav_sect)));
  auto* sym = static_cast<tav_sym*>(tav_file_alloc_zeroed(file, sizeof(tav_sym)));
  if (sect == nullptr || sym == nullptr) return nullptr;
  const char* name = text ? ".text" : ".data";
  sect->sect_name = name;
  // Unlike the shared pseudo sections with their fixed ids, one of these exists per file and kind,
  // so each takes a fresh id from the global counter.
  sect->uid = _tav_section_id_counter++;
  sect->holder_file = file;
  sect->sect_symbol = sym;
  sect->sym_slot = &sect->sect_symbol;
  *sym = {file, name, 0, symf_section | symf_dynamic, sect, {nullptr}};
  (text ? mips->dyn_text_sym : mips->dyn_data_sym) = sym;
  // Stored last, once section and symbol are both complete. After a failed allocation the slot is
  // still null and a later call tries again.
  slot = sect;
  return sect;
}

// This .scommon belongs to the input file, unlike the process-wide one from mips_scommon_section,
// and it is created at the first small common that needs it.
tav_sect* file_scommon(tav_file* file) {
  tav_sect* sect = tav_find_section_named(file, ".scommon");
  if (sect == nullptr) sect = tav_create_section_flagged(file, ".scommon", sf_common);
  return sect;
}

bool small_common(tav_file* file, const elf_symbol_rec* sym) {
  return sym->st_size <= tav_fetch_gp_size(file) && elf_st_type(sym->st_info) != STT_TLS &&
         mips_irix_level(file) != 2;
}

}  // namespace

// Works through its in-out parameters: section and value are replaced for MIPS indexes and
// otherwise stay as passed in. The two early exits clear *name and return true, which sets the
// symbol aside without failing the link.
bool _tav_mips_elf_filter_input_symbol(link_context* info, tav_file* file, elf_symbol_rec* sym,
                                       const char** name, uint32_t*, tav_sect** sect,
                                       uint64_t* value) {
  std::string_view n = *name != nullptr ? *name : "";
  // MIPS has no way to resolve an indirect function; a library's stands
  // for a plain one.
  if (elf_st_type(sym->st_info) == STT_KIV_IFUNC && (file->file_flags & ff_dynamic) == 0 &&
      !link_is_relocatable(*info)) {
    _tav_report_error(tav_tr("%pB: indirect function `%s' is not supported"), file,
                      *name != nullptr ? *name : "");
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  if (mips_irix_level(file) != 0 && (file->file_flags & ff_dynamic) != 0 &&
      n == "_rld_new_interface") {
    *name = nullptr;
    return true;
  }
  // In the old ABI, _gp_disp is a reserved name to which relocations give its meaning, so the
  // absolute symbol is not taken as a definition.
  if (!mips_file_is_newabi(file) && sym->st_shndx == SHN_ABS && n == "_gp_disp") {
    *name = nullptr;
    return true;
  }
  switch (sym->st_shndx) {
    case SHN_COMMON:
      // A common that is too large, thread-local or from IRIX level 2 keeps the section and value
      // it arrived with.
      if (!small_common(file, sym)) break;
      [[fallthrough]];
    case SHN_MIPS_SCOMMON: {
      tav_sect* scommon = file_scommon(file);
      if (scommon == nullptr) return false;
      scommon->sect_flags |= sf_common;
      *sect = scommon;
      *value = sym->st_size;
      break;
    }
    case SHN_MIPS_TEXT:
    case SHN_MIPS_ACOMMON:
    case SHN_MIPS_DATA: {
      // Only linked files' symbols stand in these; no output section would
      // hold a relocatable object's.
      if ((file->file_flags & (ff_dynamic | ff_executable)) == 0) {
        _tav_report_error(tav_tr("%pB: symbol `%s' is in a section that only a linked file has"),
                          file, *name != nullptr ? *name : "");
        tav_set_error(tav_err_bad_input_value);
        return false;
      }
      tav_sect* pseudo = pseudo_section(file, sym->st_shndx == SHN_MIPS_TEXT);
      if (pseudo == nullptr) return false;
      *sect = pseudo;
      break;
    }
    case SHN_MIPS_SUNDEFINED: *sect = tav_und_section; break;
    default: break;
  }
  if (mips_irix_level(file) != 0 && !link_is_pic(*info) && file->target == info->output_file->target &&
      n == "__rld_obj_head") {
    // The ELF linker enters the symbol itself right after this hook, as a
    // definition by this regular object; entering it here as well would
    // make it a second definition of its own name.
    link_sym* entry = *sect == tav_und_section
                          ? tav_link_hash_lookup_wrap_aware(file, info, *name, true, true, false)
                          : tav_link_hash_lookup(info->link_table, *name, true, true, false);
    if (entry == nullptr) return false;
    auto* mips = reinterpret_cast<mips_link_sym*>(entry);
    mips->elf.elf_type = STT_OBJECT;
    // The symbol is put in the dynamic symbol table here, and the table below remembers it as the
    // map symbol, so later steps need not look it up by name.
    if (!elf_link_enter_dynsym(info, &mips->elf)) return false;
    if (mips_link_sym_table* table = mips_link_table_of(info)) {
      table->rld_map_sym = mips;
      table->rld_obj_head_mode = true;
    }
  }
  // Puts the compressed-code bit back into the address for the link: 0x400 becomes 0x401.
  // _tav_mips_elf_adjust_output_symbol clears it again, leaving st_other to carry the mark in the
  // output.
  if (mips_other_is_compressed(sym->st_other)) *value += 1;
  return true;
}

int _tav_mips_elf_adjust_output_symbol(link_context*, const char*, elf_symbol_rec* sym,
                                       tav_sect* input_sect, elf_link_sym*) {
  // Input small commons were gathered in a section named .scommon, so that name tells them from
  // ordinary commons and restores their own index.
  if (sym->st_shndx == SHN_COMMON && input_sect != nullptr && input_sect->sect_name != nullptr &&
      std::strcmp(input_sect->sect_name, ".scommon") == 0)
    sym->st_shndx = SHN_MIPS_SCOMMON;
  if (mips_other_is_compressed(sym->st_other)) sym->st_value &= ~uint64_t{1};
  return 1;
}

// Gives 8 or 4, or 0 when the size cannot be told. Only EABI64 code in a 32-bit file is in doubt,
// and there marker sections are asked first; if both are present they contradict each other and
// the answer is 0.
uint32_t _tav_mips_elf_frame_addr_bytes(tav_file* file, tav_sect* sect) {
  if (tav_file_class_bits(file) == 64) return 8;
  if ((elf_tdata(file)->ehdr.e_flags & EF_MIPS_ABI) != E_MIPS_ABI_EABI64) return 4;
  bool long32 = tav_find_section_named(file, ".wyt_compiled_long32") != nullptr;
  bool long64 = tav_find_section_named(file, ".wyt_compiled_long64") != nullptr;
  if (long32 && long64) return 0;
  if (long32) return 4;
  if (long64) return 8;
  // Without a marker, the first relocation decides: a 64-bit one means 8-byte addresses. Taking
  // the type from the low 8 bits of r_info is right because 64-bit files, which lay it out
  // differently, have returned already.
  const elf_section_data* esd = elf_section_data_of(sect);
  if (sect->reloc_total != 0 && esd != nullptr && esd->cached_relocs != nullptr &&
      (esd->cached_relocs[0].r_info & 0xff) == R_MIPS_64)
    return 8;
  return 0;
}
