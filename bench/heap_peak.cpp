// The benchmark program's own process heap: the platform layer's, plus a count of the
// bytes the core holds and their peak. Defining the two functions here keeps the
// platform library's heap out of this program's link.
#include <atomic>
#include <cstdlib>

#include "heap_peak.h"
#include "platform/platform.h"

namespace {

// Each block carries its size in front; 16 bytes keep the malloc alignment.
constexpr size_t HEADER = 16;

std::atomic<size_t> held{0};
std::atomic<size_t> peak{0};

}  // namespace

// Zero-filled, as the platform layer's heap promises.
void* platformHeapAlloc(size_t bytes) {
  unsigned char* block = static_cast<unsigned char*>(std::calloc(1, bytes + HEADER));
  if (block == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(block) = bytes;
  const size_t now = held.fetch_add(bytes) + bytes;
  size_t before = peak.load();
  while (now > before && !peak.compare_exchange_weak(before, now)) {
  }
  return block + HEADER;
}

void platformHeapFree(void* block) {
  if (block == nullptr) return;
  unsigned char* start = static_cast<unsigned char*>(block) - HEADER;
  held.fetch_sub(*reinterpret_cast<size_t*>(start));
  std::free(start);
}

namespace bench {

void resetHeapPeak() { peak.store(held.load()); }
size_t heapHeld() { return held.load(); }
size_t heapPeak() { return peak.load(); }

}  // namespace bench
