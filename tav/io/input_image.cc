#include "tav/io/input_image.h"

#include <cstdint>
#include <cstdlib>

#include "support/page_store.h"

namespace {

// Mapped bytes are resident by whole pages once touched; a small input is
// read into a block of its own size instead. The blocks lie one after
// another in the page store, so the memory of the inputs that the final link
// has written goes back as it goes, even though the heap lies between them.
constexpr uint64_t smallest_mapped = 256 * 1024;
static_assert(smallest_mapped <= page_store_largest);

const uint8_t* read_whole(int fd, uint64_t size) {
  auto* bytes = static_cast<uint8_t*>(page_store_alloc(size));
  if (bytes == nullptr) return nullptr;
  if (size == 0 || host_read_fd_at(fd, bytes, size, 0) == static_cast<int64_t>(size)) return bytes;
  page_store_free(bytes, size);
  return nullptr;
}

}  // namespace

cache_image* input_image_load(int fd, const host_file_status& status) {
  if (!host_is_regular(status) || status.size > SIZE_MAX) return nullptr;
  auto* image = static_cast<cache_image*>(std::malloc(sizeof(cache_image)));
  if (image == nullptr) return nullptr;
  const bool mapped = status.size >= smallest_mapped;
  const void* base = mapped ? host_map_fd(fd, status.size) : read_whole(fd, status.size);
  if (base == nullptr) {
    std::free(image);
    return nullptr;
  }
  *image = {static_cast<const uint8_t*>(base), status.size, mapped, status};
  return image;
}

void input_image_free(cache_image* image) {
  if (image->mapped)
    host_unmap(image->base, image->size);
  else
    page_store_free(const_cast<uint8_t*>(image->base), image->size);
  std::free(image);
}
