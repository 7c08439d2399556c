// The object and core-file probes of the ELF vectors, written once for
// both classes.
#include "tav/elf/elf_recognise.h"

#include <cstring>

#include "tav/arch/archures.h"
#include "tav/elf/elf_class_traits.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_groups.h"
#include "tav/elf/elf_io.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/base/file_alloc.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"
#include "tav/hash/hash.h"
#include "tav/io/tavio.h"

namespace {

// Bounds on counts from a header: past them the tables cannot be held.
constexpr uint64_t most_sections = 59652323;
constexpr uint64_t most_core_segments = 76695844;
// Bounds a section count that comes from the sh_size of header 0, which can be 64 bits wide,
// before it is narrowed to 32.
constexpr uint32_t shnum_limit = 0xfffffeff;
// Machines whose back ends may link to the two reserved indexes.
constexpr uint16_t machines_with_reserved_links[] = {2, 3, 6, 11, 18, 43, 62};

// Sets the error and gives the null result in one step, so that a probe can leave with a single
// return. refused() does the same for helpers that return bool.
const target_vector* refuse() {
  tav_set_error(tav_err_format_mismatch);
  return nullptr;
}

bool refused() {
  tav_set_error(tav_err_format_mismatch);
  return false;
}

// The ELF header: a file too short for one is in another format.
bool read_file_header(tav_file* file, uint8_t* raw, uint32_t size) {
  if (elf_read_here(file, raw, size)) return true;
  // A failed system call keeps its own error, so that a real read failure is not reported as a
  // file of another format.
  if (tav_last_error() != tav_err_os_call) tav_set_error(tav_err_format_mismatch);
  return false;
}

// Magic and class; EI_VERSION too unless `any_version`; byte order against
// the vector's header order.
template <class C>
bool ident_matches(const tav_file* file, const uint8_t* raw, bool any_version) {
  // The literal is in two parts because the E would otherwise be read as another hex digit of the
  // \x7f escape.
  if (std::memcmp(raw,
                  "\x7f"
                  "ELF",
                  4) != 0)
    return false;
  if (!any_version && raw[EI_VERSION] != EV_CURRENT) return false;
  if (raw[EI_CLASS] != C::elf_class) return false;
  // A vector takes one byte order, so a big-endian file is refused by a little-endian vector. An
  // EI_DATA that is neither value matches none.
  const tav_byte_order order = file->target->header_order;
  return (raw[EI_DATA] == ELFDATA2LSB && order == tav_order_little) ||
         (raw[EI_DATA] == ELFDATA2MSB && order == tav_order_big);
}

// Zero in an alternative means that there is none. Without those tests, machine 0 would match
// every back end that leaves an alternative unset.
bool machine_is_one_of(const elf_backend_hooks* backend, uint32_t machine) {
  return machine == backend->backend_e_machine ||
         (backend->alt_e_machine_1 != 0 && machine == backend->alt_e_machine_1) ||
         (backend->alt_e_machine_2 != 0 && machine == backend->alt_e_machine_2);
}

// Reads `count` records of `size` bytes at `position` into one block and
// decodes each. The last one is read first, so a table that the file cannot
// hold fails before anything is allocated for it.
// An image in memory is decoded where it lies.
template <class Record>
Record* read_table(tav_file* file, uint64_t position, uint64_t count, uint64_t size,
                   void (*decode)(tav_file*, const uint8_t*, Record*)) {
  // `count` must be at least 1 and the table must fit in 64 bits. Callers make sure with
  // table_fits, except for a single record, where the products cannot overflow.
  const uint8_t* raw = tav_file_view(file, position, count * size);
  tav_heap_ptr<uint8_t> read;
  if (raw == nullptr) {
    // Room for the largest record read here, a 64-bit section header of 64 bytes.
    uint8_t last[64];
    // For 3 records of 40 bytes at 100, this reads the 40 bytes at 180. A huge count in a small
    // file fails here at little cost.
    if (!elf_read_at(file, position + (count - 1) * size, last, size)) return nullptr;
  }
  // Every field is decoded below.
  auto* records = static_cast<Record*>(tav_file_alloc_array(file, count, sizeof(Record)));
  if (records == nullptr) return nullptr;
  if (raw == nullptr) {
    // The raw bytes are needed just for decoding and are freed on return, while the records come
    // from the file's allocator and outlive this call.
    read.reset(static_cast<uint8_t*>(tav_checked_malloc_array(count, size)));
    if (read == nullptr || !elf_read_at(file, position, read.get(), count * size)) return nullptr;
    raw = read.get();
  }
  for (uint64_t i = 0; i < count; ++i) decode(file, raw + i * size, &records[i]);
  return records;
}

// The end of a table of `count` records from `start` lies within 64 bits.
bool table_fits(uint64_t start, uint64_t count, uint64_t size) {
  // The division comes first so that the product in the second test cannot overflow.
  return count <= UINT64_MAX / size && start <= UINT64_MAX - count * size;
}

// Every header but 0, their links and infos checked.
template <class C>
bool read_section_headers(tav_file* file, const elf_section_header& first) {
  elf_file_data* data = elf_tdata(file);
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  // The caller has already replaced a zero count in the ELF header by the real one from header 0.
  const uint32_t count = data->ehdr.e_shnum;
  const uint64_t size = C::sizes.shdr_size;
  // An array of pointers indexed by section number, because header 0 is stored apart from the
  // block that holds the others.
  auto** headers = static_cast<elf_section_header**>(
      tav_file_alloc_array(file, count, sizeof(elf_section_header*)));
  if (headers == nullptr) return false;
  elf_section_header* records = nullptr;
  if (count > 1) {
    // The read starts one record into the table, since header 0 is already decoded. The record at
    // i - 1 therefore belongs to section i.
    records = read_table<elf_section_header>(file, data->ehdr.e_shoff + size, count - 1, size,
                                             C::decode_section_header);
    if (records == nullptr) return false;
  }
  // `first` is a local of the caller, so the table needs a copy that lasts.
  auto* null_hdr = static_cast<elf_section_header*>(tav_file_alloc(file, sizeof(first)));
  if (null_hdr == nullptr) return false;
  *null_hdr = first;
  headers[0] = null_hdr;
  data->section_headers = headers;
  data->section_count = count;

  bool reserved_links = false;
  for (uint16_t m : machines_with_reserved_links)
    if (backend->backend_e_machine == m) reserved_links = true;
  const uint64_t page = backend->smallest_page_size;
  for (uint32_t i = 1; i < count; ++i) {
    elf_section_header* h = &records[i - 1];
    headers[i] = h;
    if (h->sh_link >= count && !(reserved_links && (h->sh_link == 0xff00 || h->sh_link == 0xff01)))
      return refused();
    // sh_info is a section index just for relocation sections and those flagged SHF_INFO_LINK. A
    // symbol table, for one, keeps a symbol index there, which may well exceed the section count.
    if (((h->sh_flags & SHF_INFO_LINK) != 0 || h->sh_type == SHT_REL || h->sh_type == SHT_RELA) &&
        h->sh_info >= count)
      return refused();
    // Mapping a file by pages needs address and offset to agree modulo the page size. With 0x1000
    // pages, address 0x401200 fits offset 0x1200 but not 0x1300. One misfit among the loaded
    // sections with file contents clears the flag for the whole file.
    if (h->sh_size != 0 && (h->sh_flags & SHF_ALLOC) != 0 && h->sh_type != SHT_NOBITS &&
        page != 0 && (h->sh_addr - h->sh_offset) % page != 0)
      file->file_flags &= ~ff_demand_paged;
  }
  return true;
}

// Reads the ELF header and, when it is of the vector's class and byte
// order, makes the file's ELF data for an object or a core file and decodes
// the header into it. None with the error set otherwise. Core files are
// taken whatever their EI_VERSION.
template <class C>
elf_file_data* start_probe(tav_file* file, bool core) {
  // 64 bytes hold the ELF header of either class: 52 bytes for 32-bit files and 64 for 64-bit
  // ones.
  uint8_t raw[64];
  if (!read_file_header(file, raw, C::sizes.ehdr_size)) return nullptr;
  const target_vector* target = file->target;
  // Checked before the prepare call, so a file of another class or byte order gets no ELF data
  // made for it.
  if (tav_elf_backend_of(target) == nullptr || !ident_matches<C>(file, raw, core)) {
    refuse();
    return nullptr;
  }
  if (!(core ? target->prepare_core : target->prepare_object)(file)) return nullptr;
  elf_file_data* data = elf_tdata(file);
  C::decode_file_header(file, raw, &data->ehdr);
  return data;
}

template <class C>
const target_vector* recognise_object(tav_file* file) {
  const target_vector* target = file->target;
  elf_file_data* data = start_probe<C>(file, false);
  if (data == nullptr) return nullptr;
  const elf_backend_hooks* backend = tav_elf_backend_of(target);
  // A reference, because the counts and the string table index corrected below must reach the
  // file's ELF data, where the helpers read them.
  elf_file_header& e = data->ehdr;
  uint8_t raw[64];

  if (e.e_type == ET_CORE) return refuse();
  // With a section table, the record size must be that of the class, unless the count is 0 and has
  // yet to come from header 0. Without a table, a relocatable file is refused, and so is any file
  // that still claims sections.
  if (e.e_shoff != 0 ? e.e_shentsize != C::sizes.shdr_size && e.e_shnum != 0
                     : e.e_type == ET_REL || e.e_shnum != 0)
    return refuse();
  if (backend->class_sizes->arch_bits != C::bits) return refuse();
  // A back end with machine number 0 is generic and takes any machine.
  if (backend->backend_e_machine != 0 && !machine_is_one_of(backend, e.e_machine)) return refuse();

  if (e.e_type == ET_EXEC) file->file_flags |= ff_executable;
  if (e.e_type == ET_DYN) file->file_flags |= ff_dynamic;
  if (e.e_phnum != 0) file->file_flags |= ff_demand_paged;

  // A generic back end may go on without a known architecture; a specific one gives up with the
  // error that the call left. The OSABI byte is compared just when the back end names both a
  // machine and an OSABI.
  if (!tav_assign_arch_and_machine(file, backend->arch, 0)) {
    if (backend->backend_e_machine != 0) return nullptr;
  } else if (backend->backend_e_machine != 0 && backend->backend_ei_osabi != 0 &&
             e.e_ident[EI_OSABI] != backend->backend_ei_osabi) {
    return refuse();
  }

  elf_section_header first{};
  if (e.e_shoff != 0) {
    // Header 0 is read alone because it may hold the counts that tell how large the table is.
    if (!elf_read_at(file, e.e_shoff, raw, C::sizes.shdr_size)) return nullptr;
    C::decode_section_header(file, raw, &first);
    // The ELF header has 16 bits for the count. A file with 70000 sections stores 0 there and the
    // real number in the sh_size of header 0.
    if (e.e_shnum == 0) {
      if (first.sh_size == 0 || first.sh_size > shnum_limit) return refuse();
      e.e_shnum = static_cast<uint32_t>(first.sh_size);
    }
    // The string table index and the program header count overflow in the same way, into sh_link
    // and sh_info of header 0. This must be settled before the range checks below.
    if (e.e_shstrndx == elf_raw_shn_xindex) e.e_shstrndx = first.sh_link;
    if (e.e_phnum == 0xffff && first.sh_info != 0) e.e_phnum = first.sh_info;
    // A table of one record has just been read whole, so it needs no test.
    if (e.e_shnum != 1 &&
        (e.e_shnum > most_sections || !table_fits(e.e_shoff, e.e_shnum, C::sizes.shdr_size)))
      return refuse();
  }
  if (e.e_shnum != 0 && !read_section_headers<C>(file, first)) return nullptr;

  if (e.e_shnum == 0 && e.e_shstrndx != 0) return refuse();
  if (e.e_shnum != 0 && e.e_shstrndx >= e.e_shnum) {
    // Index 0 turns off the making of sections further down, so the file is still recognised, but
    // without sections.
    e.e_shstrndx = 0;
    _tav_report_error(tav_tr("warning: %pB has a corrupt string table index - ignoring"), file);
  }

  if (e.e_phnum != 0) {
    // Program headers of another size are not these records.
    if (e.e_phentsize != C::sizes.phdr_size ||
        !table_fits(e.e_phoff, e.e_phnum, C::sizes.phdr_size))
      return refuse();
    data->segment_headers = read_table<elf_segment_header>(
        file, e.e_phoff, e.e_phnum, C::sizes.phdr_size, C::decode_segment_header);
    if (data->segment_headers == nullptr) return nullptr;
  }

  if (e.e_shstrndx != 0 && e.e_shoff != 0) {
    tav_hash_table_reserve(&file->section_index, data->section_count);
    // Header 0 describes no section, so the walk starts at 1.
    for (uint32_t i = 1; i < data->section_count; ++i)
      if (!tav_elf_load_section_header(file, i)) return nullptr;
    // Links and group members can name later sections, so this waits until every header has been
    // loaded.
    if (!_tav_elf_check_links_and_groups(file)) return refuse();
  }

  // The back end's hook comes after the sections are made, so it can judge the file by them as
  // well as by its headers.
  if (backend->accept_object != nullptr && !backend->accept_object(file)) return refuse();
  tav_set_entry_address(file, e.e_entry);

  // A separate walk, because a relocation section may come before the section it applies to.
  // Relocations for debugging data are marked as debugging too, so that both can be handled alike.
  // An sh_info of 0 names no target, and such sections are passed over.
  for (uint32_t i = 1; i < data->section_count; ++i) {
    const elf_section_header* h = data->section_headers[i];
    if ((h->sh_type != SHT_REL && h->sh_type != SHT_RELA) || h->sh_info == 0 ||
        h->section == nullptr)
      continue;
    const tav_sect* target_sect = tav_elf_section_of_index(file, h->sh_info);
    if (target_sect != nullptr && (target_sect->sect_flags & sf_debugging) != 0)
      h->section->sect_flags |= sf_debugging;
  }
  return target;
}

// A core file of a machine that some listed vector of the same class knows
// is left to that vector.
template <class C>
bool machine_claimed_elsewhere(uint32_t machine) {
  for (uint32_t i = 0; i < tav_target_count; ++i) {
    const elf_backend_hooks* other = tav_elf_backend_of(tav_target_list[i]);
    // Back ends with machine number 0 are left out, since a generic vector makes no claim to a
    // particular machine.
    if (other != nullptr && other->class_sizes->arch_bits == C::bits &&
        other->backend_e_machine != 0 && machine_is_one_of(other, machine))
      return true;
  }
  return false;
}

template <class C>
const target_vector* recognise_core(tav_file* file) {
  const target_vector* target = file->target;
  elf_file_data* data = start_probe<C>(file, true);
  if (data == nullptr) return nullptr;
  const elf_backend_hooks* backend = tav_elf_backend_of(target);
  elf_file_header& e = data->ehdr;
  uint8_t raw[64];

  // A specific vector takes just its own machines. The generic one steps in when the machine is
  // its own number or when no specific vector of this class knows it.
  if (!machine_is_one_of(backend, e.e_machine) &&
      (backend->backend_e_machine != 0 || machine_claimed_elsewhere<C>(e.e_machine)))
    return refuse();
  if (e.e_phoff == 0 || e.e_type != ET_CORE || e.e_phentsize != C::sizes.phdr_size) return refuse();

  // Section headers of a core file are used for one thing here: header 0 holds the program header
  // count when it does not fit in 16 bits.
  if (e.e_shoff != 0 && e.e_phnum == 0xffff) {
    elf_section_header first{};
    if (!elf_read_at(file, e.e_shoff, raw, C::sizes.shdr_size)) return nullptr;
    C::decode_section_header(file, raw, &first);
    if (first.sh_info != 0) e.e_phnum = first.sh_info;
  }
  if (e.e_phnum > 1 &&
      (e.e_phnum > most_core_segments || !table_fits(e.e_phoff, e.e_phnum, C::sizes.phdr_size)))
    return refuse();
  // The seek takes a signed offset, so a larger value would turn negative.
  if (e.e_phoff > static_cast<uint64_t>(INT64_MAX) ||
      tav_file_seek(file, static_cast<int64_t>(e.e_phoff), 0) != 0)
    return refuse();
  if (e.e_phnum != 0) {
    data->segment_headers = read_table<elf_segment_header>(
        file, e.e_phoff, e.e_phnum, C::sizes.phdr_size, C::decode_segment_header);
    if (data->segment_headers == nullptr) return nullptr;
  }

  if (!tav_assign_arch_and_machine(file, backend->arch, 0) && backend->backend_e_machine != 0)
    return nullptr;
  if (backend->accept_object != nullptr && !backend->accept_object(file)) return refuse();

  // The furthest end of the file bytes of any segment. Segments at 0x1000 with 0x500 bytes and at
  // 0x3000 with 0x2000 bytes need a file of 0x5000.
  uint64_t needed = 0;
  for (uint32_t i = 0; i < e.e_phnum; ++i) {
    elf_segment_header* p = &data->segment_headers[i];
    if (!tav_elf_load_segment_sections(file, p, i)) return nullptr;
    // A segment without file bytes needs nothing from the file, whatever its offset says.
    if (p->p_filesz != 0) {
      // An end past 64 bits is held at the maximum. If it wrapped, it would look small and hide
      // the truncation.
      const uint64_t end =
          p->p_offset > UINT64_MAX - p->p_filesz ? UINT64_MAX : p->p_offset + p->p_filesz;
      if (end > needed) needed = end;
    }
  }
  host_file_status status;
  // A short core file draws a warning and is still recognised, so the part that is there can be
  // used. If the size cannot be found, the check is skipped.
  if (tav_stat(file, &status) == 0 && status.size < needed)
    _tav_report_error(
        tav_tr("warning: %pB is truncated: expected core file size >= %I64u, found: %I64u"), file,
        needed, status.size);
  tav_set_entry_address(file, e.e_entry);
  return target;
}

// Null both for a file without ELF data and for one without a core record. The queries below turn
// either into their default answer.
const elf_core_record* core_record_of(const tav_file* core) {
  const elf_file_data* data = tav_elf_file_data(core);
  return data != nullptr ? data->core_record : nullptr;
}

}  // namespace

const target_vector* _tav_elf32_recognise_object(tav_file* file) {
  return recognise_object<elf32_traits>(file);
}
const target_vector* _tav_elf64_recognise_object(tav_file* file) {
  return recognise_object<elf64_traits>(file);
}
const target_vector* _tav_elf32_recognise_core(tav_file* file) {
  return recognise_core<elf32_traits>(file);
}
const target_vector* _tav_elf64_recognise_core(tav_file* file) {
  return recognise_core<elf64_traits>(file);
}

const char* _tav_elf32_core_command(tav_file* core) {
  const elf_core_record* record = core_record_of(core);
  return record != nullptr ? record->command : nullptr;
}

// 0 also stands for a missing record, so it does not prove that the core names no signal.
int _tav_elf32_core_signal(tav_file* core) {
  const elf_core_record* record = core_record_of(core);
  return record != nullptr ? record->signal : 0;
}

int _tav_elf32_core_pid(tav_file* core) {
  const elf_core_record* record = core_record_of(core);
  return record != nullptr ? record->pid : 0;
}

bool _tav_elf32_core_fits_program(tav_file* core, tav_file* program) {
  // Targets are compared by address, so both files must have been recognised by the very same
  // vector.
  if (core->target != program->target) {
    tav_set_error(tav_err_os_call);
    return false;
  }
  const elf_core_record* record = core_record_of(core);
  if (record == nullptr || record->program == nullptr) return true;
  // The string functions below need a real string, so a missing path is compared as an empty one.
  const char* path = program->path != nullptr ? program->path : "";
  const char* slash = std::strrchr(path, '/');
  // A path of /usr/bin/tool is compared as "tool", and a path without a slash is compared whole.
  // The match is exact, including case.
  return std::strcmp(slash != nullptr ? slash + 1 : path, record->program) == 0;
}
