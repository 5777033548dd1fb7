// Reading files.xml and the local state file data.dat.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Units/DownloaderThread/list/entry.h"

// files.xml is held in memory whole and parsed in place: a list longer than
// this fails the run before it can take the machine's memory. A game of a
// million files makes a list of about 110 MB.
inline constexpr int64_t kMaxManifestBytes = int64_t{256} << 20;
inline constexpr char16_t kManifestTooLargeMessage[] = u"The update list is too large.";
// Tests lower the cap rather than serve a quarter of a gigabyte.
void SetManifestSizeLimit(int64_t bytes);
int64_t ManifestSizeLimit();

// files.xml as it arrives, kept in blocks rather than one growing string:
// a list sent without a length holds no more memory than its bytes and one
// block (at most an eighth of them) while it arrives, and is refused as soon
// as it passes the cap. Copying a doubling string would hold up to three
// times the cap at once.
class TReceivedText {
 public:
  // False, keeping nothing of `piece`, when the whole would pass `limit`.
  [[nodiscard]] bool Append(std::string_view piece, int64_t limit);
  int64_t Size() const { return size_; }
  // The whole text; each block is freed once it is copied.
  std::string Take();
  // The memory the blocks hold.
  int64_t Held() const;

 private:
  std::vector<std::string> blocks_;
  int64_t size_ = 0;
};

// The size attribute: decimal, or hexadecimal after "0x"/"0X"; leading white
// space and one sign allowed; reading stops at the first other character;
// values beyond the 64-bit range give the nearest limit.
int64_t ParseSize(std::string_view text);

// "0x" + text converted as the platform's integer conversion does; 16 digits
// with the top bit set give a negative value. Raises EConvertError with
// "'0x<text>' is not a valid integer value" when it does not convert.
int64_t ParseTimestamp(std::string_view text);

// A manifest path must stay inside the game folder: not absolute, no drive,
// no root (either slash), no ".." segment (either separator).
bool IsPathAccepted(std::u16string_view path);

// Whether an entry takes part in a run of this mode.
inline bool IsSelected(int32_t mode, bool critical) { return (mode == 0 && critical) || (mode == 1 && !critical); }

// The self entry's attributes as the manifest has them.
struct SelfEntry {
  std::string path;  // UTF-8
  std::string hash;
  int64_t size = 0;
  int64_t unpackedLength = File::kUnknownLength;
};

// A negative size is refused: -1 is the end marker's, and a sum of sizes
// must not run backwards.
enum class EntriesResult { Ok, RejectedPath, BadHash, NegativeSize };

// One parsed files.xml. The document is kept so that reading can stop at the
// self entry and go on after it, as the run does.
class Manifest {
 public:
  Manifest();
  ~Manifest();
  Manifest(const Manifest&) = delete;
  Manifest& operator=(const Manifest&) = delete;

  // Parses the text up to its first zero byte, as UTF-8, with the parser's
  // default options. Returns the parser's description of an error, or an
  // empty string; after an error the document holds what was parsed.
  // The manifest keeps the text (the document is read in place): pass a
  // body that is no longer needed with std::move.
  std::string Parse(std::string body);

  // The header's timestamp (the root's first child); raises EConvertError.
  int64_t ReadTimestamp() const;

  // The root's second child when it is named "self".
  bool HasSelf() const;
  SelfEntry ReadSelf() const;

  // Appends the entries of `mode` from the child after the header (after the
  // self entry when there is one) to the last sibling. Stops at the first
  // selected entry whose path is rejected, whose hash does not decode or
  // whose size is negative; the entries before it stay appended.
  EntriesResult ReadEntries(int32_t mode, std::vector<File>& list) const;

 private:
  struct Document;
  std::unique_ptr<Document> document_;
};

// Keeps the first entry of each file: a path listed again (in the same or
// another spelling of the same file: "/" or "\\", doubled separators, "."
// folders) is dropped, so no file is fetched twice. The order is kept.
// Two paths that differ only in case name one file on Windows and two
// elsewhere: such a list is refused (RejectedPath) on every platform.
[[nodiscard]] EntriesResult DropRepeatedPaths(std::vector<File>& list);

// data.dat: exactly 8 bytes, the timestamp least significant byte first.
// A missing file reads as 0; a shorter file gives the low-order bytes.
// Raises EFileError when the file exists but cannot be read.
int64_t ReadStoredTimestamp(const std::u16string& path);
// Writes through a temporary file, flushed and renamed over the target, so a
// crash never leaves a short file. Raises EFileError when it cannot.
void WriteStoredTimestamp(const std::u16string& path, int64_t timestamp);

// Whether a manifest with this timestamp is newer than the stored state.
inline bool IsNewer(int64_t manifestTimestamp, int64_t storedTimestamp) { return manifestTimestamp > storedTimestamp; }
