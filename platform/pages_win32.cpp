/*
 * Gives each buffer a region of its own, which the system fills with zeros.
 */
#include "platform/pages.h"

#include <new>

#include "platform/win32.h"

TPages::TPages(std::size_t size) {
  if (size == 0) return;
  void* pages = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (pages == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(pages);
  size_ = size;
}

TPages::~TPages() {
  // MEM_RELEASE demands a size of 0 and frees the whole region.
  if (data_ != nullptr) VirtualFree(data_, 0, MEM_RELEASE);
}
