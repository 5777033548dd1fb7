/*
 * Gives each buffer a private anonymous mapping of its own, which the kernel fills with zeros.
 */
#include "platform/pages.h"

#include <sys/mman.h>

#include <new>

TPages::TPages(std::size_t size) {
  // mmap rejects a length of zero, so an empty buffer keeps its null pointer.
  if (size == 0) return;
  void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(pages);
  size_ = size;
}

TPages::~TPages() {
  if (data_ != nullptr) munmap(data_, size_);
}
