// The long-name table of an archive being written, and the member paths a
// thin archive records relative to its own directory.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "support/file_names.h"
#include "support/host/host.h"
#include "tav/archive/archive_layout.h"
#include "tav/archive/archive_write.h"
#include "tav/base/file_alloc.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

constexpr const char* long_names_member_name = "//";
constexpr std::string_view long_name_end = "/\n";

bool is_separator(char c) { return c == '/' || c == '\\'; }

const char* component_end(const char* p) {
  while (*p != '\0' && !is_separator(*p)) ++p;
  return p;
}

// The last `count` directories of the working directory.
std::string_view trailing_directories(std::string_view cwd, uint32_t count) {
  size_t start = cwd.size();
  while (count > 0 && start > 0) {
    --start;
    if (is_separator(cwd[start])) --count;
  }
  if (count > 0) {
    _tav_report_assertion("tav/archive", 1418);
    return cwd;
  }
  return cwd.substr(start == 0 && !is_separator(cwd[0]) ? 0 : start + 1);
}

// The name field of a member whose name is in the table: the pad character,
// the name's offset and, for a member of another archive, ":" and its
// header position there.
bool put_table_reference(char* header, char pad, uint64_t offset, const uint64_t* origin) {
  char text[48];
  int length = origin != nullptr ? std::snprintf(text, sizeof text, "%c%llu:%llu", pad,
                                                 static_cast<unsigned long long>(offset),
                                                 static_cast<unsigned long long>(*origin))
                                 : std::snprintf(text, sizeof text, "%c%llu", pad,
                                                 static_cast<unsigned long long>(offset));
  std::memset(header, ' ', ar_name_width);
  // A reference cut to fit would name another member.
  if (!ar_put_field(header, ar_name_field, {text, static_cast<size_t>(length)})) {
    tav_set_error(tav_err_too_large);
    return false;
  }
  return true;
}

char* header_of(tav_file* member) {
  return static_cast<member_info_rec*>(member->member_info)->hdr_copy;
}

// Names that fit stay in their header; the others go to the table.
bool add_normal_names(tav_file* archive, std::string* table) {
  uint32_t width = archive->target->member_name_max;
  char pad = static_cast<char>(archive->target->member_pad_char);
  bool traditional = (archive->file_flags & ff_traditional_archive) != 0;
  for (tav_file* member = archive->first_member; member != nullptr; member = member->sibling) {
    const char* base = path_basename(member->path);
    size_t length = std::strlen(base);
    char* header = header_of(member);
    if (length <= width || traditional) {
      std::memset(header, ' ', ar_name_width);
      size_t kept = length <= width ? length : width;
      std::memcpy(header, base, kept);
      if (kept < width || width <= 15) header[kept] = pad;
      continue;
    }
    if (!put_table_reference(header, pad, table->size(), nullptr)) return false;
    table->append(base, length).append(long_name_end);
  }
  return true;
}

// Every member's path goes to the table; a member of another (normal)
// archive is named by that archive's path and its header position there.
bool add_thin_names(tav_file* archive, std::string* table) {
  char pad = static_cast<char>(archive->target->member_pad_char);
  std::string path;
  std::string last_path;
  uint64_t last_offset = 0;
  bool have_last = false;
  for (tav_file* member = archive->first_member; member != nullptr; member = member->sibling) {
    tav_file* outer = member->container;
    bool nested = outer != nullptr && !outer->thin;
    const char* name = nested ? outer->path : member->path;
    if (ar_is_absolute_name(name))
      path = name;
    else
      _tav_archive_relative_path(archive->path, name, &path);
    if (!have_last || !path_equal(path.c_str(), last_path.c_str())) {
      last_offset = table->size();
      table->append(path).append(long_name_end);
      last_path = path;
      have_last = true;
    }
    uint64_t origin = 0;
    if (nested) {
      const auto* rec = static_cast<const member_info_rec*>(member->member_info);
      origin = member->base_offset - rec->extra_size - ar_header_size;
    }
    if (!put_table_reference(header_of(member), pad, last_offset, nested ? &origin : nullptr))
      return false;
  }
  return true;
}

}  // namespace

bool _tav_archive_build_long_name_table(tav_file* archive, char** table, uint64_t* length,
                                        const char** member_name) {
  *table = nullptr;
  *length = 0;
  *member_name = nullptr;
  std::string names;
  if (!(archive->thin ? add_thin_names(archive, &names) : add_normal_names(archive, &names)))
    return false;
  if (names.empty()) return true;
  auto* copy = static_cast<char*>(tav_file_alloc(archive, names.size()));
  if (copy == nullptr) return false;
  std::memcpy(copy, names.data(), names.size());
  *table = copy;
  *length = names.size();
  *member_name = long_names_member_name;
  return true;
}

void _tav_archive_relative_path(const char* archive_path, const char* member_path,
                                std::string* out) {
  tav_heap_ptr<char> canonical_member(path_canonical(member_path));
  tav_heap_ptr<char> canonical_archive(path_canonical(archive_path));
  const char* member = canonical_member != nullptr ? canonical_member.get() : member_path;
  const char* archive = canonical_archive != nullptr ? canonical_archive.get() : archive_path;

  // Drop the leading directories both share.
  for (;;) {
    const char* member_end = component_end(member);
    const char* archive_end = component_end(archive);
    if (*member_end == '\0' || *archive_end == '\0' ||
        member_end - member != archive_end - archive ||
        path_compare_n(member, archive, member_end - member) != 0)
      break;
    member = member_end + 1;
    archive = archive_end + 1;
  }
  // Each remaining directory of the archive's path is one step up, each
  // ".." one step down into the working directory.
  uint32_t up = 0;
  uint32_t down = 0;
  for (const char* p = archive; *p != '\0'; ++p) {
    if (!is_separator(*p)) continue;
    bool dot_dot = p - archive >= 2 && p[-1] == '.' && p[-2] == '.' &&
                   (p - archive == 2 || is_separator(p[-3]));
    ++(dot_dot ? down : up);
  }
  out->clear();
  for (uint32_t i = 0; i < up; ++i) out->append("../");
  if (down > 0) {
    tav_heap_ptr<char> cwd(host_current_dir());
    if (cwd != nullptr) out->append(trailing_directories(cwd.get(), down)).append("/");
  }
  out->append(member);
}
