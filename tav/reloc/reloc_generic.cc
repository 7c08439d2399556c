// The small generic fillers of the relocation slots of a target vector.
#include "tav/arch/archures.h"
#include "tav/reloc/reloc.h"
#include "tav/base/targets.h"
#include "tav/base/link_context.h"

namespace {

constexpr const char* source_name = "tav/reloc";

}  // namespace

// The section keeps the caller's array itself, so the array must live as long as the section's
// relocations are used.
void _tav_generic_assign_reloc_table(tav_file*, tav_sect* section, tav_reloc_entry** entries,
                                     uint32_t count) {
  section->out_relocs = entries;
  section->reloc_total = count;
}

// TAV_RELOC_CTOR in a file with 32-bit addresses is the one request that gets a howto. Other
// requests report an assertion, then reach the shared error and null.
const tav_howto* _tav_default_recipe_by_code(tav_file* file, uint32_t code) {
  if (code != TAV_RELOC_CTOR) {
    _tav_report_assertion(source_name, 8067);
  } else {
    switch (tav_file_address_bits(file)) {
      case 32:
        return &tav_generic_32_howto;
      case 64:
        _tav_report_assertion(source_name, 8055);
        break;
      case 16:
        _tav_report_assertion(source_name, 8060);
        break;
      default:
        _tav_report_assertion(source_name, 8063);
        break;
    }
  }
  tav_set_error(tav_err_bad_input_value);
  return nullptr;
}

// On success nothing is shrunk and *again turns false, so the caller needs no further pass; on
// failure *again is left as it was.
bool _tav_generic_relax_one_section(tav_file*, tav_sect*, link_context* info, bool* again) {
  if (link_is_relocatable(*info)) {
    info->notify_ops->report_error(tav_tr("%P%F: --relax and -r may not be used together\n"));
    tav_set_error(tav_err_not_supported);
    return false;
  }
  *again = false;
  return true;
}

bool _tav_generic_match_section_flags(link_context*, section_flags_spec* tests, tav_sect*) {
  if (tests == nullptr) return true;
  _tav_report_error(tav_tr("INPUT_SECTION_FLAGS are not supported"));
  tav_set_error(tav_err_not_supported);
  return false;
}
