#pragma once

#include <cstddef>

// libbz2's allocations for one decoding thread (a block decoder, a worker's
// decoder): the large table it makes for every stream is kept for the next
// one instead of being handed back to the system and faulted in again.
class TBz2Memory {
 public:
  TBz2Memory() = default;
  ~TBz2Memory();
  TBz2Memory(const TBz2Memory&) = delete;
  TBz2Memory& operator=(const TBz2Memory&) = delete;
  static void* Allocate(void* self, int items, int size);
  static void Free(void* self, void* memory);

 private:
  void* inUse_ = nullptr;  // the large table lent out
  void* spare_ = nullptr;
  std::size_t inUseSize_ = 0, spareSize_ = 0;
};
