// Choosing the output target, its other-endian sibling, and opening the
// output file with its architecture and link table.
#include <cstring>
#include <string>

#include "support/char_class.h"
#include "tav/format/format.h"
#include "tav/file/opncls.h"
#include "tav/base/targets.h"
#include "zek/zekctx.h"
#include "zek/zekemul.h"
#include "zek/zekfile.h"
#include "zek/zekinput.h"
#include "zek/zeklayout.h"
#include "zek/zekmisc.h"
#include "zek/zekoutput.h"

// Best candidate of the current scan, shared between `lang_endian_target_name`, which clears it
// first, and the callback `lang_other_endian_target`, which fills it.
const target_vector* best_endian_target;

namespace {

constexpr uint32_t ff_write_protected_text = 0x80;
constexpr uint32_t ff_traditional_format = 0x400;

// The generic ELF targets never stand in for a specific one.
constexpr const char* generic_elf_names[] = {"elf32-big", "elf64-big", "elf32-little",
                                             "elf64-little"};

// Anything but 1 counts as little, so a request of 0 must be ruled out beforehand, as
// `open_output` does.
tav_byte_order requested_order() {
  return link_opts.endian_request == 1 ? tav_order_big : tav_order_little;
}

bool lang_target_name_equal(const target_vector* target, void* name) {
  return std::strcmp(target->target_name, static_cast<const char*>(name)) == 0;
}

// Lowercases the name and drops the first "big" and the first "little", so that names differing
// only in byte order compare equal: "elf32-bigarm" and "elf32-littlearm" both become "elf32-arm".
std::string score_key(const char* name) {
  std::string key;
  for (const char* p = name; *p != '\0'; ++p)
    key += static_cast<char>(char_class::to_lower(static_cast<unsigned char>(*p)));
  for (const char* word : {"big", "little"}) {
    size_t at = key.find(word);
    if (at != std::string::npos) key.erase(at, std::strlen(word));
  }
  return key;
}

void set_file_flag(tav_file* file, uint32_t flag, bool on) {
  file->file_flags = on ? file->file_flags | flag : file->file_flags & ~flag;
}

void open_output(const char* path) {
  // Only one output can be open per run; a second attempt is an internal error.
  if (link_ctx.output_file != nullptr) report_internal_error("zek/zekouttarget", __LINE__);
  const char* target_name = lang_pick_output_target();
  if (link_opts.endian_request != 0) target_name = lang_endian_target_name(target_name);
  // Must come before the open, which could otherwise replace a file the run has read.
  refuse_written_among_read();
  tav_file* out = tav_open_for_writing(path, target_name);
  if (out == nullptr) {
    if (tav_last_error() == tav_err_unknown_target)
      report_error(zek_tr("%F%P: target %s not found\n"), target_name);
    report_error(zek_tr("%F%P: cannot open output file %s: %E\n"), path);
  }
  // From here on `lang_pick_output_target` returns this name at once, without looking at the
  // inputs.
  output_target_name = target_name;
  link_ctx.output_file = out;
  // Set only once the open has succeeded, so the steps below that can still fail are covered by
  // it.
  link_opts.delete_output_on_failure = true;
  if (!tav_prepare_format(out, tav_kind_object))
    report_error(zek_tr("%F%P: %s: can not make object file: %E\n"), path);
  if (!out->target->select_machine(out, output_arch, output_machine))
    report_error(zek_tr("%F%P: %s: can not set architecture: %E\n"), path);
  link_ctx.link_table = out->target->create_link_table(out);
  if (link_ctx.link_table == nullptr) report_error(zek_tr("%F%P: can not create hash table: %E\n"));
  tav_store_gp_size(out, link_opts.gp_size);
  emu_select_output_arch();
  // Demand paging is dropped for relocatable output even when it was requested.
  set_file_flag(out, ff_demand_paged, link_opts.demand_paged && !link_is_relocatable(link_ctx));
  set_file_flag(out, ff_write_protected_text, link_opts.text_read_only);
  set_file_flag(out, ff_traditional_format, link_ctx.traditional_format);
}

}  // namespace

const char* lang_endian_target_name(const char* name) {
  const target_vector* target =
      tav_first_target_matching(lang_target_name_equal, const_cast<char*>(name));
  // An unknown name also goes back unchanged, leaving the error to the attempt to open the output.
  if (target == nullptr || target->data_order == requested_order()) return name;
  // A declared twin of the right order wins outright; names are scored only without one.
  if (target->twin != nullptr && target->twin->data_order == requested_order())
    return target->twin->target_name;
  best_endian_target = nullptr;
  // The return value is ignored: the callback rejects every target to keep the scan going and
  // leaves its choice in `best_endian_target`.
  tav_first_target_matching(lang_other_endian_target, const_cast<target_vector*>(target));
  if (best_endian_target != nullptr) return best_endian_target->target_name;
  report_error(
      zek_tr("%P: warning: could not find any targets that match endianness "
             "requirement\n"));
  return name;
}

// A TARGET statement takes effect on the output only if it is handled before the OUTPUT statement,
// since the file is opened right there.
void lang_output_opener(script_stmt* s) {
  if (s->kind == STMT_TARGET)
    current_target_name = stmt_as<target_stmt>(s)->target_name;
  else if (s->kind == STMT_OUTPUT)
    open_output(stmt_as<output_stmt>(s)->file_name);
}

const char* lang_pick_output_target() {
  if (output_target_name != nullptr) return output_target_name;
  const char* fallback = link_opts.default_input_target;
  // A current target equal to the default does not count as a choice, so the inputs are still
  // consulted.
  if (current_target_name != nullptr &&
      (fallback == nullptr || std::strcmp(current_target_name, fallback) != 0))
    return current_target_name;
  for (input_file_stmt* s = input_stmt_list; s != nullptr; s = s->next_input) {
    if ((s->flags & input_real) == 0 || (s->flags & input_maybe_archive) != 0) continue;
    // The first input that is found and recognised as an object decides; later ones are not
    // probed.
    if (file_find_input(s) && s->file != nullptr && tav_probe_format(s->file, tav_kind_object))
      return s->file->target->target_name;
  }
  return fallback;
}

bool lang_other_endian_target(const target_vector* target, void* wanted) {
  const auto* w = static_cast<const target_vector*>(wanted);
  if (target->data_order != requested_order() || target->family != w->family) return false;
  for (const char* name : generic_elf_names)
    if (std::strcmp(target->target_name, name) == 0) return false;
  // The comparison is strict, so among equal scores the target met first stays.
  if (best_endian_target == nullptr ||
      target_name_score(target->target_name, w->target_name) >
          target_name_score(best_endian_target->target_name, w->target_name))
    best_endian_target = target;
  return false;
}

// Scores the common prefix of the two keys, tenfold when the keys are identical. Against
// "elf32-littlearm", "elf32-bigarm" scores 90 (9 characters, all equal) and "elf32-bigmips" scores
// 6 for "elf32-".
int target_name_score(const char* a, const char* b) {
  std::string ka = score_key(a);
  std::string kb = score_key(b);
  size_t n = 0;
  while (n < ka.size() && n < kb.size() && ka[n] == kb[n]) ++n;
  // Without the factor, a longer name that merely starts with the whole key would tie with the
  // exact counterpart.
  if (n == ka.size() && n == kb.size()) return static_cast<int>(10 * n);
  return static_cast<int>(n);
}
