// The patch index read as it arrives, a piece at a time: each record is
// checked as soon as it is whole, only the file records the reader is asked
// to keep are kept, packed, and nothing else of the text is held beyond the
// record being read. So an index costs the launcher the records of its own
// files, whatever its length.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Units/DownloaderThread/patch/patch_index.h"

// File records packed: their paths in one text and their segments in one
// array, so that they take less room than their text.
class PatchIndex {
 public:
  struct Record {
    Md5Digest oldHash{}, newHash{};
    int64_t newLength = 0;
    // Offsets within an index's text fit in 32 bits (kMaxPatchIndexBytes).
    uint32_t pathAt = 0, pathBytes = 0;
    uint32_t firstSegment = 0, segmentCount = 0;
  };

  const std::vector<Record>& Records() const { return records_; }
  std::string_view Path(const Record& record) const {
    return std::string_view(paths_).substr(record.pathAt, record.pathBytes);
  }
  std::span<const PatchSegment> Segments(const Record& record) const {
    return std::span<const PatchSegment>(segments_).subspan(record.firstSegment, record.segmentCount);
  }
  int64_t PatchBytes(const Record& record) const;
  std::string ObjectName(const Record& record, std::size_t segment) const;
  PatchEntry Entry(const Record& record) const;

 private:
  friend class TPatchIndexReader;
  std::string paths_;
  std::vector<Record> records_;
  std::vector<PatchSegment> segments_;
};

static_assert(kMaxPatchIndexBytes < (int64_t{1} << 32));

class TPatchIndexReader {
 public:
  // Asked once for each file record, when its line is whole and before its
  // segments: whether to keep it. The path is a view of the text being
  // read, valid during the call.
  using Keep = std::function<bool(std::string_view path, const Md5Digest& oldHash, const Md5Digest& newHash)>;
  explicit TPatchIndexReader(Keep keep);

  // The next bytes of the text. False once the text is no index (Error()
  // says why; nothing more is read) or passes kMaxPatchIndexBytes.
  [[nodiscard]] bool Append(std::string_view bytes);
  // The text's end: empty, or why the text is no index.
  [[nodiscard]] std::string Finish();
  const std::string& Error() const { return error_; }
  // The records kept; nothing after an error.
  PatchIndex Take();

 private:
  enum class Step { Done, More, Failed };
  // Reads the whole records at the start of `text`; the bytes used.
  std::size_t ReadRecords(std::string_view text, bool atEnd);
  Step ReadFileLine(std::string_view& text, bool atEnd);
  Step ReadSegmentLine(std::string_view& text, bool atEnd);
  void Fail(std::string reason);

  Keep keep_;
  enum class Expect { FirstLine, File, Segment } expect_ = Expect::FirstLine;
  std::string pending_;  // the start of a record not yet whole
  int64_t total_ = 0;
  std::string error_;
  // The file record whose segments are being read.
  int64_t newLength_ = 0, covered_ = 0, segmentsLeft_ = 0;
  bool keeping_ = false;
  PatchIndex kept_;
};
