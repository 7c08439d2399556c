// Object attributes in a link: copying an input's into the output, and the
// check of the compatibility tag that every vendor shares.
#include <cstring>

#include "tav/elf/elf_attributes.h"
#include "tav/elf/elf_backend.h"
#include "tav/base/file_alloc.h"
#include "tav/base/link_context.h"

namespace {

bool is_elf(const tav_file* file) { return tav_elf_backend_of(file->target) != nullptr; }

// The text of an unset attribute may be null, which strcmp and %s do not accept.
const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

// The input's integer picks the rule. Non-zero demands the text "kiv", then the same integer and
// text in the output, so (1, "kiv") against an unset (0, "") fails. Zero demands zero in the
// output and ignores both texts.
bool compatibility_agrees(tav_file* input, tav_file* output, uint32_t vendor) {
  const obj_attr& in = elf_obj_attr(input, vendor, Tag_compatibility);
  const obj_attr& out = elf_obj_attr(output, vendor, Tag_compatibility);
  const char* in_text = text_or_empty(in.s);
  const char* out_text = text_or_empty(out.s);
  bool same;
  if (in.i != 0) {
    // Tested before the output's values matter. This path prints its own message, so it returns
    // instead of reaching the one below.
    if (std::strcmp(in_text, "kiv") != 0) {
      _tav_report_error(tav_tr("error: %pB: object has vendor-specific contents that must be "
                               "processed by the '%s' toolchain"),
                        input, in_text);
      return false;
    }
    same = in.i == out.i && std::strcmp(in_text, out_text) == 0;
  } else {
    same = out.i == 0;
  }
  if (!same)
    _tav_report_error(tav_tr("error: %pB: object tag '%d, %s' is incompatible with tag '%d, %s'"),
                      input, static_cast<int>(in.i), in_text, static_cast<int>(out.i), out_text);
  return same;
}

}  // namespace

void _tav_elf_copy_obj_attributes(tav_file* input, tav_file* output) {
  if (!is_elf(input) || !is_elf(output)) return;
  const elf_file_data* in = elf_tdata(input);
  for (uint32_t vendor = 0; vendor < obj_attr_vendor_count; ++vendor) {
    // Starts past Tag_File (1), which marks a sub-section instead of holding a value.
    for (uint32_t tag = 2; tag < obj_attr_known_tags; ++tag) {
      const obj_attr& from = elf_obj_attr(input, vendor, tag);
      const obj_attr& now = elf_obj_attr(output, vendor, tag);
      const bool text = from.s != nullptr && from.s[0] != '\0';
      // elf_obj_attr_to_set may allocate storage for the output, so it is called only when there
      // is text to bring over or the type or integer differs.
      if (!text && from.type == now.type && from.i == now.i) continue;
      obj_attr* to = elf_obj_attr_to_set(output, vendor, tag);
      if (to == nullptr) continue;
      to->type = from.type;
      to->i = from.i;
      if (text) {
        // Duplicated into the output's arena, NUL included, so that the output keeps no pointer to
        // the input's text.
        const size_t size = std::strlen(from.s) + 1;
        if (auto* copy = static_cast<char*>(tav_file_alloc(output, size))) {
          std::memcpy(copy, from.s, size);
          to->s = copy;
        }
      }
    }
    // The setters add a node on every call for these tags, so copying one input twice would leave
    // duplicates in the output.
    for (const obj_attr_list_node* node = in->obj_attr_lists[vendor]; node != nullptr;
         node = node->next) {
      const obj_attr& from = node->attr;
      switch (from.type) {
        case attr_type_str:
          tav_elf_add_obj_attr_string(output, vendor, node->tag, text_or_empty(from.s));
          break;
        case attr_type_int | attr_type_str:
          tav_elf_add_obj_attr_int_string(output, vendor, node->tag, from.i,
                                          text_or_empty(from.s));
          break;
        case attr_type_int:
          tav_elf_attr_set_int(output, vendor, node->tag, from.i);
          break;
        default:
          _tav_fatal_internal_error("tav/elf-attrs", 391, "_tav_elf_copy_obj_attributes");
      }
    }
  }
}

bool _tav_elf_merge_common_attributes(tav_file* input, link_context* info) {
  // Stops at the first vendor that disagrees, so an input gets at most one message.
  for (uint32_t vendor = 0; vendor < obj_attr_vendor_count; ++vendor)
    if (!compatibility_agrees(input, info->output_file, vendor)) return false;
  return true;
}
