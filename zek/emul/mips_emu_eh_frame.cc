// The emulation's part in .eh_frame_hdr: which form of unwind tables the
// inputs carry, the input that holds the header section, and the compact
// unwind entries parsed once every input is open.
#include <cstring>

#include "tav/elf/elf_backend.h"
#include "tav/elflink/elf_eh_frame.h"
#include "tav/section.h"
#include "zek/emul/mips_emu.h"
#include "zek/emul/mips_emu_elf.h"
#include "zek/zekctx.h"
#include "zek/zeklang.h"
#include "zek/zekmisc.h"

namespace {

// Settles which form of unwind tables the link uses and which input holds .eh_frame_hdr. kind_of
// sorts an input by its sections, and mips_emu_choose_eh_frame_hdr folds the answers into one form
// for the whole link, a mix of DWARF and compact being fatal. The outcome stays in
// link_ctx.eh_frame_hdr_kind, which mips_emu_parse_compact_eh_frames reads, so the choice has to
// run first.
enum class frame_kind { none, dwarf, compact };

bool read_with_just_symbols(const tav_file* f) {
  const auto* stmt = static_cast<const input_file_stmt*>(f->client_data);
  return stmt != nullptr && (stmt->flags & input_just_syms) != 0;
}

// Compact entries end the scan; a DWARF .eh_frame of more than a
// terminator does not.
frame_kind kind_of(const tav_file* f) {
  frame_kind kind = frame_kind::none;
  for (const tav_sect* s = f->first_section; s != nullptr; s = s->next_sect) {
    if (s->out_section == tav_abs_section || s->sect_name == nullptr) continue;
    if (std::strncmp(s->sect_name, ".eh_frame_entry", 15) == 0) return frame_kind::compact;
    // A size of up to 8 bytes counts as no unwind data: a .eh_frame with just a 4-byte zero
    // terminator leaves the kind at none, one of 24 bytes makes it dwarf. The scan goes on because
    // a later .eh_frame_entry section still wins.
    if (std::strcmp(s->sect_name, ".eh_frame") == 0 && s->byte_size > 8) kind = frame_kind::dwarf;
  }
  return kind;
}

}  // namespace

void mips_emu_choose_eh_frame_hdr() {
  frame_kind seen = frame_kind::none;
  tav_file* holder = nullptr;
  bool warn = false;
  for (tav_file* f = link_ctx.input_files; f != nullptr; f = static_cast<tav_file*>(f->link_slot)) {
    if (read_with_just_symbols(f)) continue;
    const frame_kind kind = kind_of(f);
    if (kind == frame_kind::none) continue;
    if (seen == frame_kind::none) {
      seen = kind;
    } else if (seen != kind) {
      report_error(zek_tr("%F%P: compact frame descriptions incompatible with DWARF2 .eh_frame "
                          "from %pB\n"),
                   kind == frame_kind::dwarf || holder == nullptr ? f : holder);
    }
    // Compact tables get a header even without --eh-frame-hdr, while DWARF tables need the option.
    // The flag is set before the ELF test, so a link whose unwind tables all sit in non-ELF inputs
    // still warns that no header was made.
    if (holder == nullptr && (kind == frame_kind::compact ||
                              link_ctx.eh_frame_hdr_kind != eh_frame_hdr_mode::none)) {
      warn = true;
      if (mips_emu_is_elf(f)) holder = f;
    }
    if (seen == frame_kind::compact) link_ctx.eh_frame_hdr_kind = eh_frame_hdr_mode::compact;
  }

  tav_sect* hdr = nullptr;
  if (holder != nullptr) {
    const elf_backend_hooks* backend = tav_elf_file_backend(holder);
    elf_eh_frame_hdr_info* info = elf_link_eh_frame_info(&link_ctx);
    if (backend != nullptr && info != nullptr) {
      hdr = tav_create_section_flagged(holder, ".eh_frame_hdr",
                                       backend->created_section_flags | sf_read_only);
      if (hdr != nullptr) {
        hdr->sect_align_power = 2;
        info->hdr_section = hdr;
      }
    }
  }
  if (hdr == nullptr && warn)
    report_error(zek_tr("%P: warning: cannot create .eh_frame_hdr section, --eh-frame-hdr "
                        "ignored\n"));
}

void mips_emu_parse_compact_eh_frames() {
  if (link_ctx.eh_frame_hdr_kind != eh_frame_hdr_mode::compact) return;
  if (!tav_elf_parse_eh_frame_entries(nullptr, &link_ctx))
    report_error(zek_tr("%F%P: failed to parse EH frame entries\n"));
}
