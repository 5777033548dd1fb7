/*
 * Reads the index text in pieces of any size, one record at a time. Append hands the bytes to
 * ReadRecords, which follows expect_ from the first line to file and segment records; a record cut
 * off by the end of a piece waits in pending_ for the next one. Records are checked whether or not
 * keep_ wants them, and the wanted ones gather in kept_. The first error ends the reading and
 * drops what was kept. Finish must follow the last piece, since it alone refuses a text that stops
 * too early, and Take comes after it.
 */
#include "Units/DownloaderThread/patch/patch_index_reader.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "Units/DownloaderThread/unpack/codec.h"

namespace {

constexpr std::string_view kFirstLine = "patch-index 1\n";
// The longest a record's start can be while it may still be sound: a
// number has at most 18 digits, and its separator follows it.
//   file <md5> <md5> <n> <n> <n>:           up to the path
//   segment <n> <n> <n> <n> <n> <sha256>\n  the whole line
constexpr std::size_t kMaxFileHeadBytes = 5 + 33 + 33 + 3 * 19;
// Comes to 168 bytes, and the head above to 128. Text of that length without its end mark is
// refused rather than held for more.
constexpr std::size_t kMaxSegmentLineBytes = 8 + 5 * 19 + 65;

// A patch is never much larger than its output: zstd's worst case is the
// output stored, with a few bytes per block of framing.
int64_t PatchSizeBound(int64_t outputLength) { return outputLength + outputLength / 128 + 65536; }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads a number of at most 18 digits (no sign) and the one separator after it.
bool TakeNumber(std::string_view& text, int64_t& value, char separator) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 18 || digits == text.size() || text[digits] != separator) return false;
  // Cannot overflow: 18 digits stay below 10^18, and int64_t reaches past 9 * 10^18.
  std::from_chars(text.data(), text.data() + digits, value);
  text.remove_prefix(digits + 1);
  return true;
}

bool TakeWord(std::string_view& text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  text.remove_prefix(word.size());
  return true;
}

bool TakeMd5(std::string_view& text, Md5Digest& digest) {
  if (text.size() < 33 || text[32] != ' ' || !std::all_of(text.begin(), text.begin() + 32, IsHexDigit) ||
      !DecodeHash(text.substr(0, 32), digest))
    return false;
  text.remove_prefix(33);
  return true;
}

bool TakeSha256(std::string_view& text, Sha256Digest& digest, char separator) {
  if (text.size() < 65 || text[64] != separator || !DecodeSha256(text.substr(0, 64), digest)) return false;
  text.remove_prefix(65);
  return true;
}

// One "segment" line; `expectedOffset` is where the previous one ended.
std::string TakeSegment(std::string_view& text, int64_t expectedOffset, int64_t newLength, PatchSegment& segment) {
  // Consumes the caller's text field by field, so a damaged line leaves it partly read. That does
  // no harm, as the reader has then failed for good.
  if (!TakeWord(text, "segment ") || !TakeNumber(text, segment.outputOffset, ' ') ||
      !TakeNumber(text, segment.outputLength, ' ') || !TakeNumber(text, segment.oldOffset, ' ') ||
      !TakeNumber(text, segment.oldLength, ' ') || !TakeNumber(text, segment.patchSize, ' ') ||
      !TakeSha256(text, segment.digest, '\n'))
    return "a segment record is damaged";
  if (segment.outputOffset != expectedOffset) return "the segments do not follow each other";
  // The offset equals the bytes covered so far, so the difference is what remains: with a new
  // length of 20 and an offset of 16, a length of 5 is refused.
  if (segment.outputLength <= 0 || segment.outputLength > kMaxSegmentBytes ||
      segment.outputLength > newLength - segment.outputOffset)
    return "a segment's output is out of range";
  // A window of 0 bytes passes; PatchLayout makes one where the new file runs well past the end of
  // the old.
  if (segment.oldLength > kMaxPatchWindowBytes) return "a segment's window of the old file is too large";
  // For 8 MiB of output the bound is 8388608 + 65536 + 65536 = 8519680 bytes.
  if (segment.patchSize <= 0 || segment.patchSize > PatchSizeBound(segment.outputLength))
    return "a segment's patch size is out of range";
  return {};
}

}  // namespace

int64_t PatchIndex::PatchBytes(const Record& record) const {
  int64_t total = 0;
  for (const PatchSegment& segment : Segments(record)) total += segment.patchSize;
  return total;
}

std::string PatchIndex::ObjectName(const Record& record, std::size_t segment) const {
  return PatchObjectName(record.newHash, record.oldHash, segment, Segments(record)[segment].digest);
}

PatchEntry PatchIndex::Entry(const Record& record) const {
  const std::span<const PatchSegment> segments = Segments(record);
  // Copies the path and the segments out of the shared arrays, so the entry does not depend on the
  // index living on.
  return PatchEntry{std::string(Path(record)), record.oldHash, record.newHash, record.newLength,
                    std::vector<PatchSegment>(segments.begin(), segments.end())};
}

TPatchIndexReader::TPatchIndexReader(Keep keep) : keep_(std::move(keep)) {}

void TPatchIndexReader::Fail(std::string reason) {
  error_ = std::move(reason);
  // pending_ is left alone here because ReadRecords may be reading from it at this moment; Append
  // empties it afterwards.
  kept_ = {};
}

bool TPatchIndexReader::Append(std::string_view bytes) {
  if (!error_.empty()) return false;
  // Compared by subtraction, which cannot overflow since total_ never passes the limit.
  if (static_cast<int64_t>(bytes.size()) > kMaxPatchIndexBytes - total_) {
    Fail("the patch index is too long");
    return false;
  }
  total_ += static_cast<int64_t>(bytes.size());
  // Whole records are read where they lie; only a record's start that the
  // next bytes complete is copied.
  if (pending_.empty()) {
    // ReadRecords returns the bytes it used up: if 70 of 100 made whole records, the last 30 are
    // kept.
    pending_.assign(bytes.substr(ReadRecords(bytes, false)));
  } else {
    pending_.append(bytes);
    pending_.erase(0, ReadRecords(pending_, false));
  }
  if (!error_.empty()) pending_ = {};
  return error_.empty();
}

std::string TPatchIndexReader::Finish() {
  if (error_.empty()) {
    // An empty rest is read too. It passes where a file record could begin, and fails when the
    // first line or a promised segment is still due.
    const std::string rest = std::exchange(pending_, {});
    // At the end no record waits for more: each is read whole or refused.
    static_cast<void>(ReadRecords(rest, true));
  }
  return error_;
}

PatchIndex TPatchIndexReader::Take() {
  PatchIndex taken = std::move(kept_);
  // A moved-from index has no certain content, so it is made empty explicitly.
  kept_ = {};
  return taken;
}

std::size_t TPatchIndexReader::ReadRecords(std::string_view text, bool atEnd) {
  const std::size_t size = text.size();
  for (;;) {
    Step step = Step::Done;
    switch (expect_) {
      case Expect::FirstLine:
        // Waits while the text could still become the first line: "patch-i" asks for more,
        // "patch-x" fails at once.
        if (!atEnd && text.size() < kFirstLine.size() && kFirstLine.starts_with(text)) {
          step = Step::More;
        } else if (TakeWord(text, kFirstLine)) {
          expect_ = Expect::File;
        } else {
          Fail("not a patch index");
          step = Step::Failed;
        }
        break;
      case Expect::File:
        // Between file records is the one place where the text may end.
        if (text.empty()) return size;
        step = ReadFileLine(text, atEnd);
        break;
      case Expect::Segment:
        step = ReadSegmentLine(text, atEnd);
        break;
    }
    // The record functions leave text untouched when they ask for more, so this count stops at the
    // start of the unfinished record.
    if (step == Step::More) return size - text.size();
    if (step == Step::Failed) return 0;
  }
}

TPatchIndexReader::Step TPatchIndexReader::ReadFileLine(std::string_view& text, bool atEnd) {
  const bool headWhole = text.substr(0, kMaxFileHeadBytes).find(':') != std::string_view::npos;
  if (!headWhole && !atEnd && text.size() < kMaxFileHeadBytes) return Step::More;
  // Works on a copy, so that a record whose path has not arrived yet can be read again from its
  // first byte.
  std::string_view rest = text;
  Md5Digest oldHash, newHash;
  int64_t newLength = 0, count = 0, pathBytes = 0;
  if (!TakeWord(rest, "file ") || !TakeMd5(rest, oldHash) || !TakeMd5(rest, newHash) ||
      !TakeNumber(rest, newLength, ' ') || !TakeNumber(rest, count, ' ') || !TakeNumber(rest, pathBytes, ':')) {
    Fail("a file record is damaged");
    return Step::Failed;
  }
  if (pathBytes == 0 || pathBytes > kMaxPatchPathBytes || (atEnd && static_cast<uint64_t>(pathBytes) >= rest.size())) {
    Fail("a file record's path is damaged");
    return Step::Failed;
  }
  const auto pathLength = static_cast<std::size_t>(pathBytes);
  // The newline must have arrived as well: a 7-byte path needs 8 bytes here.
  if (pathLength >= rest.size()) return Step::More;
  if (rest[pathLength] != '\n') {
    Fail("a file record's path is damaged");
    return Step::Failed;
  }
  const std::string_view path = rest.substr(0, pathLength);
  if (oldHash == newHash) {
    Fail("a patch leads from a version to itself");
    return Step::Failed;
  }
  if (newLength <= 0 || count <= 0) {
    Fail("a file record has no segments");
    return Step::Failed;
  }
  // Nothing is reserved by the count: a record may claim more than the
  // text has.
  keeping_ = keep_(path, oldHash, newHash);
  // Asked after the last point that can wait for more bytes, so keep_ hears of a record once even
  // if its line was read several times.
  if (keeping_) {
    // Notes where the path and segments will start in the shared arrays; the segment count begins
    // at 0 and grows as they are read. The positions fit in 32 bits because the whole index is at
    // most 256 MiB.
    kept_.records_.push_back({oldHash, newHash, newLength, static_cast<uint32_t>(kept_.paths_.size()),
                              static_cast<uint32_t>(pathLength), static_cast<uint32_t>(kept_.segments_.size()), 0});
    kept_.paths_ += path;
  }
  newLength_ = newLength;
  covered_ = 0;
  segmentsLeft_ = count;
  expect_ = Expect::Segment;
  // Removes the head, the path and its newline: a 78-byte head with a 7-byte path takes 86 bytes.
  text.remove_prefix(text.size() - rest.size() + pathLength + 1);
  return Step::Done;
}

TPatchIndexReader::Step TPatchIndexReader::ReadSegmentLine(std::string_view& text, bool atEnd) {
  const bool lineWhole = text.substr(0, kMaxSegmentLineBytes).find('\n') != std::string_view::npos;
  if (!lineWhole && !atEnd && text.size() < kMaxSegmentLineBytes) return Step::More;
  PatchSegment segment;
  if (std::string error = TakeSegment(text, covered_, newLength_, segment); !error.empty()) {
    Fail(std::move(error));
    return Step::Failed;
  }
  if (keeping_) {
    kept_.segments_.push_back(segment);
    ++kept_.records_.back().segmentCount;
  }
  // A file of 20 MiB in segments of 8, 8 and 4 brings covered_ to 8, 16 and 20 while segmentsLeft_
  // falls to 2, 1 and 0; both must arrive together.
  covered_ += segment.outputLength;
  if (--segmentsLeft_ == 0) {
    if (covered_ != newLength_) {
      Fail("the segments do not cover the new length");
      return Step::Failed;
    }
    expect_ = Expect::File;
  } else if (covered_ == newLength_) {
    // A segment has at least one byte, so no further one could fit; failing now names the real
    // cause.
    Fail("a file record claims more segments than its length needs");
    return Step::Failed;
  }
  return Step::Done;
}

std::string ReadPatchIndex(std::string_view text, std::vector<PatchEntry>& entries) {
  entries.clear();
  // Keeps every record and passes the text in one piece. The entries are filled after Finish has
  // accepted the whole, so a failure leaves them empty.
  TPatchIndexReader reader([](std::string_view, const Md5Digest&, const Md5Digest&) { return true; });
  if (!reader.Append(text)) return reader.Error();
  if (std::string error = reader.Finish(); !error.empty()) return error;
  const PatchIndex index = reader.Take();
  entries.reserve(index.Records().size());
  for (const PatchIndex::Record& record : index.Records()) entries.push_back(index.Entry(record));
  return {};
}
