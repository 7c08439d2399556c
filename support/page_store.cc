#include "support/page_store.h"

#include <cstdint>
#include <cstdlib>
#include <map>

#include "support/host/host.h"
#include "support/sanitizer.h"

namespace {

constexpr size_t region_size = size_t{8} << 20;
constexpr size_t page_size = 4096;
constexpr size_t region_pages = region_size / page_size;
constexpr size_t block_alignment = 16;
// Pages freed one after another go back together, this many at most, so
// that a run of small blocks costs few system calls.
constexpr size_t pages_per_release = 64;

struct region {
  char* base;
  size_t blocks;                // live blocks
  uint16_t live[region_pages];  // live blocks lying on each page
};

struct page_store_state {
  std::map<uintptr_t, region*> regions;  // by base address
  region* current;
  size_t next;  // the current region's first unused byte
  // Pages with no live block left, not yet given back.
  char* run_start;
  char* run_end;
};
page_store_state store;

size_t rounded(size_t size) {
  return ((size == 0 ? 1 : size) + block_alignment - 1) & ~(block_alignment - 1);
}

void release_run() {
  if (store.run_start != store.run_end)
    host_release_pages(store.run_start, static_cast<uint64_t>(store.run_end - store.run_start));
  store.run_start = store.run_end = nullptr;
}

void release_page(char* page) {
  if (page != store.run_end) {
    release_run();
    store.run_start = page;
  }
  store.run_end = page + page_size;
  if (static_cast<size_t>(store.run_end - store.run_start) >= pages_per_release * page_size)
    release_run();
}

void drop_region(region* r) {
  release_run();
  host_unmap(r->base, region_size);
  store.regions.erase(reinterpret_cast<uintptr_t>(r->base));
  std::free(r);
}

// The region that was current takes no more blocks: its last page goes
// back when none of them lies on it, and the region when it holds none.
void leave_current() {
  region* r = store.current;
  store.current = nullptr;
  if (r == nullptr) return;
  if (r->blocks == 0) {
    drop_region(r);
    return;
  }
  const size_t last = (store.next - 1) / page_size;
  if (store.next % page_size != 0 && r->live[last] == 0) release_page(r->base + last * page_size);
}

bool open_region() {
  auto* r = static_cast<region*>(std::calloc(1, sizeof(region)));
  if (r == nullptr) return false;
  r->base = static_cast<char*>(host_reserve_pages(region_size));
  if (r->base == nullptr) {
    std::free(r);
    return false;
  }
  leave_current();
  store.regions.emplace(reinterpret_cast<uintptr_t>(r->base), r);
  store.current = r;
  store.next = 0;
  return true;
}

// New blocks may still be placed on the current region's page that holds
// its first unused byte, and on the pages after it.
bool takes_no_more_blocks(const region* r, size_t page) {
  return r != store.current || (page + 1) * page_size <= store.next;
}

}  // namespace

void* page_store_alloc(size_t size) {
  if (size > page_store_largest) return nullptr;
  const size_t n = rounded(size);
  if (address_sanitizer_on) return std::malloc(n);
  if ((store.current == nullptr || region_size - store.next < n) && !open_region()) return nullptr;
  region* r = store.current;
  const size_t start = store.next;
  store.next += n;
  for (size_t page = start / page_size; page <= (start + n - 1) / page_size; ++page) ++r->live[page];
  ++r->blocks;
  return r->base + start;
}

void page_store_free(void* block, size_t size) {
  if (block == nullptr) return;
  if (address_sanitizer_on) {
    std::free(block);
    return;
  }
  const auto address = reinterpret_cast<uintptr_t>(block);
  auto holder = store.regions.upper_bound(address);
  if (holder == store.regions.begin()) abort();
  region* r = (--holder)->second;
  const size_t start = address - holder->first;
  const size_t n = rounded(size);
  if (start + n > region_size) abort();
  for (size_t page = start / page_size; page <= (start + n - 1) / page_size; ++page) {
    if (--r->live[page] == 0 && takes_no_more_blocks(r, page))
      release_page(r->base + page * page_size);
  }
  if (--r->blocks == 0 && r != store.current) drop_region(r);
}
