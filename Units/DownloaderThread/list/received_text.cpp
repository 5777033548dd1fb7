/*
 * Collects a text that arrives in pieces of any size and joins it once at the end. Append checks
 * the limit first, then fills the last part and opens a new one when that is full; Take joins the
 * parts in order and leaves the object empty for reuse. The size limit is one value shared by the
 * whole process.
 */
#include "Units/DownloaderThread/list/received_text.h"

#include <algorithm>

namespace {

int64_t manifestSizeLimit = kMaxManifestBytes;

}  // namespace

void SetManifestSizeLimit(int64_t bytes) { manifestSizeLimit = bytes; }
int64_t ManifestSizeLimit() { return manifestSizeLimit; }

bool TReceivedText::Append(std::string_view piece, int64_t limit) {
  if (size_ + static_cast<int64_t>(piece.size()) > limit) return false;
  size_ += static_cast<int64_t>(piece.size());
  while (!piece.empty()) {
    if (parts_.empty() || parts_.back().size() == parts_.back().capacity()) {
      // Parts grow with the text, so that a large list is few of them; none
      // reaches past the cap.
      constexpr int64_t kSmallest = 64 << 10;
      // size_ already counts the whole piece, so the second bound is the limit less the bytes
      // stored so far. At 80 MB received a new part reserves 10 MB.
      const int64_t room = std::min(std::max(kSmallest, size_ / 8), limit - size_ + static_cast<int64_t>(piece.size()));
      parts_.emplace_back().reserve(static_cast<std::size_t>(room));
    }
    std::string& part = parts_.back();
    const std::size_t taken = std::min(piece.size(), part.capacity() - part.size());
    part.append(piece.substr(0, taken));
    piece.remove_prefix(taken);
  }
  return true;
}

std::string TReceivedText::Take() {
  std::string whole;
  whole.reserve(static_cast<std::size_t>(size_));
  for (std::string& part : parts_) {
    whole += part;
    // Swapping with an empty string gives the memory back now; clear() would keep the capacity.
    std::string().swap(part);
  }
  parts_.clear();
  size_ = 0;
  return whole;
}

int64_t TReceivedText::Held() const {
  int64_t held = 0;
  for (const std::string& part : parts_) held += static_cast<int64_t>(part.capacity());
  return held;
}
