// files.xml while it arrives, and the cap on its size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// files.xml is held in memory whole and parsed in place: a list longer than
// this fails the run before it can take the machine's memory. A game of a
// million files makes a list of about 110 MB.
inline constexpr int64_t kMaxManifestBytes = int64_t{256} << 20;
inline constexpr char16_t kManifestTooLargeMessage[] = u"The update list is too large.";
// Tests lower the cap rather than serve a quarter of a gigabyte.
void SetManifestSizeLimit(int64_t bytes);
int64_t ManifestSizeLimit();

// files.xml as it arrives, kept in parts rather than one growing string:
// a list sent without a length holds no more memory than its bytes and one
// part (at most an eighth of them) while it arrives, and is refused as soon
// as it passes the cap. Copying a doubling string would hold up to three
// times the cap at once.
class TReceivedText {
 public:
  // False, keeping nothing of `piece`, when the whole would pass `limit`.
  [[nodiscard]] bool Append(std::string_view piece, int64_t limit);
  int64_t Size() const { return size_; }
  // The whole text; each part is freed once it is copied.
  std::string Take();
  // The memory the parts hold.
  int64_t Held() const;

 private:
  std::vector<std::string> parts_;
  int64_t size_ = 0;
};
