// Reading files.xml: its header, its self entry and the entries of a mode.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Units/DownloaderThread/list/entry.h"

// Whether an entry takes part in a run of this mode.
inline bool IsSelected(int32_t mode, bool critical) { return (mode == 0 && critical) || (mode == 1 && !critical); }

// The self entry's attributes as the manifest has them.
struct SelfEntry {
  std::string path;  // UTF-8
  std::string hash;
  int64_t size = 0;
  int64_t unpackedLength = File::kUnknownLength;
  // The platform the launcher is for ("windows-x86_64", "windows-i686",
  // "linux-x86_64"); empty on the self element of a list made before lists
  // named one, which launchers of every platform read.
  std::string platform;
};

// A file the game no longer has, named inside the header (publish
// --remove-stale): the player's copy goes when it has this digest.
struct RemovedFile {
  std::u16string path;
  Md5Digest hash{};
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
  [[nodiscard]] std::string Parse(std::string body);

  // The header's timestamp (the root's first child); raises EConvertError.
  int64_t ReadTimestamp() const;

  // The header's `patches` attribute: the name of the patch index, or empty.
  std::string PatchIndexName() const;
  // The header's `patches-size` attribute: the index's exact length in
  // bytes, decimal. Nothing when the header has none (a list of an older
  // publish); -1 when it is no such number, a length no index can have.
  std::optional<int64_t> PatchIndexSize() const;

  // The header's `removed` children, in order. A record whose path the path
  // rules refuse or whose hash does not decode is left out: removal is a
  // courtesy, and no launcher before it read them at all.
  std::vector<RemovedFile> ReadRemovedFiles() const;

  // The root's second child when it is named "self".
  bool HasSelf() const;
  SelfEntry ReadSelf() const;
  // Every launcher the list offers: the self element, then its `launcher`
  // children, one per further platform (launchers that read only the self
  // element's attributes never see them).
  std::vector<SelfEntry> ReadLaunchers() const;
  // The entry a launcher of `platform` replaces itself from: its own
  // platform's, or the self element of a list that names no platform; none
  // when the list offers only other platforms' launchers.
  std::optional<SelfEntry> ReadSelfFor(std::string_view platform) const;

  // Appends the entries of `mode` from the child after the header (after the
  // self entry when there is one) to the last sibling. Stops at the first
  // selected entry whose path is rejected, whose hash does not decode or
  // whose size is negative; the entries before it stay appended.
  [[nodiscard]] EntriesResult ReadEntries(int32_t mode, std::vector<File>& list) const;

 private:
  struct Document;
  std::unique_ptr<Document> document_;
};

// The file a path names, the same for every spelling of it ("/" or "\\",
// doubled separators, "." folders): its file-system form without empty or
// "." folders. Two keys equal in upper case (UpcaseUtf8) are one file on
// Windows.
std::string FileKey(const std::u16string& path);

// Keeps the first entry of each file: a path listed again (in the same or
// another spelling of the same file: "/" or "\\", doubled separators, "."
// folders) is dropped, so no file is fetched twice. The order is kept.
// Two paths that differ only in case name one file on Windows and two
// elsewhere: such a list is refused (RejectedPath) on every platform.
[[nodiscard]] EntriesResult DropRepeatedPaths(std::vector<File>& list);
