/*
 * Keeps one allocation of 1 MiB or more across streams: Allocate lends it out, Free parks it as
 * the spare, and the next request of exactly the same size gets it back. Smaller requests go
 * straight to malloc and free.
 */
#include "Units/DownloaderThread/unpack/bz2_memory.h"

#include <cstdlib>

namespace {

// Allocations this large are libbz2's table of a block's symbols.
constexpr std::size_t kLargeTable = 1 << 20;

}  // namespace

TBz2Memory::~TBz2Memory() {
  std::free(spare_);
  std::free(inUse_);
}

void* TBz2Memory::Allocate(void* self, int items, int size) {
  auto& memory = *static_cast<TBz2Memory*>(self);
  const std::size_t bytes = static_cast<std::size_t>(items) * static_cast<std::size_t>(size);
  if (bytes < kLargeTable || memory.inUse_ != nullptr) return std::malloc(bytes);
  if (memory.spare_ != nullptr && memory.spareSize_ == bytes) {
    memory.inUse_ = memory.spare_;
    memory.spare_ = nullptr;
  } else {
    memory.inUse_ = std::malloc(bytes);
    if (memory.inUse_ == nullptr) return nullptr;
  }
  memory.inUseSize_ = bytes;
  return memory.inUse_;
}

void TBz2Memory::Free(void* self, void* pointer) {
  auto& memory = *static_cast<TBz2Memory*>(self);
  if (pointer == nullptr || pointer != memory.inUse_) return std::free(pointer);
  // A spare can still be here when the last large request had another size; it is freed so that
  // one at most is kept.
  std::free(memory.spare_);
  memory.spare_ = memory.inUse_;
  memory.spareSize_ = memory.inUseSize_;
  memory.inUse_ = nullptr;
}
