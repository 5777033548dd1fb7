// Large buffers taken from the system's pages and handed back to it whole
// when they go. The C library keeps a large block freed on one thread for
// that thread's later allocations (an arena per thread), so buffers of many
// megabytes made and freed on several threads in turn would keep the
// process's memory at the sum of every thread's largest; these never stay.
#pragma once

#include <cstddef>
#include <utility>

class TPages {
 public:
  TPages() = default;
  // `size` bytes of zeros; throws std::bad_alloc when the system has none.
  explicit TPages(std::size_t size);
  ~TPages();
  TPages(TPages&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  TPages& operator=(TPages&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  TPages(const TPages&) = delete;
  TPages& operator=(const TPages&) = delete;

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};
