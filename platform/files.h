// Files and folders. Paths inside the system use backslashes as separators
// (the manifest's form); they are mapped to '/' here, at the file-system
// boundary, and nowhere else. The error number of a failed call is errno;
// on Windows it is the system's error number (GetLastError).
#pragma once

#include "platform/win32.h"  // first: takes back windows.h names that are ours

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The file-system form of a path: UTF-8 with '/' separators (on Windows too:
// the file calls there take it back to UTF-16 with backslashes).
std::string NativePath(std::u16string_view path);
// The system's form of a file-system path: UTF-16 with backslash separators.
std::u16string FromNativePath(std::string_view path);

// A path as messages show it: one from the root in the file system's form
// (a user reads and types those), a relative one, a manifest path, as it is.
// On Windows every path already is in the system's form.
std::u16string DisplayPath(const std::u16string& path);
// A manifest path as the status line shows it, in the form a player's file
// manager shows: with '/' between folders on Linux, as it is on Windows.
std::u16string StatusLinePath(std::u16string_view manifestPath);

// The folder part of a path: up to and including its last backslash; empty
// when it has none. (A colon marks a drive only on Windows; here it is an
// ordinary character of a name.)
std::u16string ExtractFilePath(std::u16string_view path);
// The name part: everything after the folder part.
std::u16string ExtractFileName(std::u16string_view path);

// Symbolic links are followed; a folder is not a file.
bool FileExists(const std::u16string& path);
bool DirectoryExists(const std::u16string& path);
// Creates one folder; returns 0 or the error number.
[[nodiscard]] int CreateDirectory(const std::u16string& path);
// Creates a folder and its missing parents; returns 0 or the error number.
[[nodiscard]] int ForceDirectories(const std::u16string& path);
// Deletes a folder with everything in it (links are removed, not followed);
// returns 0 or the error number of the first failure.
[[nodiscard]] int DeleteTree(const std::u16string& path);
// Renames, replacing an existing target; returns 0 or the error number.
[[nodiscard]] int RenameFile(const std::u16string& from, const std::u16string& to);
[[nodiscard]] int DeleteFile(const std::u16string& path);
// A relative path that names a regular file through real folders only: no
// link (or, on Windows, reparse point) as the file or any folder on its way.
bool IsPlainFileOnPlainPath(const std::u16string& path);
// Removes a folder only when it is empty; returns 0 or the error number.
[[nodiscard]] int RemoveEmptyDirectory(const std::u16string& path);
// Lets another program delete the file or rename another over it. On
// Windows a read-only file refuses both, even to its owner, so its read-only
// attribute is cleared (allowed on a running program too); on Linux the
// folder, not the file, decides, and nothing is done. Returns 0 or the error
// number.
[[nodiscard]] int AllowReplacing(const std::u16string& path);

// Which file a handle has open, whatever names it has: the device and inode
// (on Windows the volume's serial number and the file's id), with its last
// write time and length, since a file system may give a removed file's
// number to the next new file.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  int64_t modified = 0;  // nanoseconds; 0 on Windows
  int64_t length = 0;
  bool known = false;
  bool operator==(const FileIdentity& other) const {
    return known && other.known && volume == other.volume && file == other.file && modified == other.modified &&
           length == other.length;
  }
};

// An open file; closes itself. Every call leaves its error number in Error().
class TFileHandle {
 public:
  TFileHandle() = default;
  ~TFileHandle() { Close(); }
  TFileHandle(TFileHandle&& other) noexcept;
  TFileHandle& operator=(TFileHandle&& other) noexcept;
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  // Creates or truncates the file for writing.
  [[nodiscard]] static TFileHandle Create(const std::u16string& path);
  // Creates a temporary (TemporaryPath) for writing, exclusively and never
  // through a link: whatever stands under its name (a leftover of a killed
  // run, a planted link, an empty folder) is removed first; what cannot be
  // (a folder with something in it) gives its own error number. On Windows
  // the folder of temporaries is made (what else stands at its name is
  // removed as at a temporary's, a link the system shows as a folder is
  // refused), and an older launcher's leftover of the same target in the
  // dotted form (".NAME.part.", ".NAME.resume.") is removed.
  [[nodiscard]] static TFileHandle CreateTemporary(const std::string& temporary);
  // Creates a file that must not exist yet, for writing, never through a
  // link: whatever stands at its name (a link too) fails the call.
  [[nodiscard]] static TFileHandle CreateNew(const std::u16string& path);
  [[nodiscard]] static TFileHandle OpenRead(const std::u16string& path);
  // Opens a temporary an earlier run kept, for reading from its start and
  // then writing (Truncate says where writing goes on): only a regular file
  // with no other name, never through a link.
  [[nodiscard]] static TFileHandle OpenKeptTemporary(const std::string& temporary);

  bool IsOpen() const { return fd_ >= 0; }
  [[nodiscard]] int Error() const { return error_; }
  // The file this handle opened, as Close left it (as it was opened while
  // open); kept after Close, for the rename that checks it still is the
  // file under the temporary's name.
  const FileIdentity& Identity() const { return identity_; }
  // Bytes read, 0 at the end, -1 on failure.
  [[nodiscard]] long long Read(void* buffer, std::size_t size);
  // The next Read starts `offset` bytes from the file's start.
  [[nodiscard]] bool Seek(long long offset);
  // True when every byte was written. Every 8 MiB written to a new file are
  // handed to the disk at once without waiting, so that a flush at the end
  // has little left to wait for and unwritten pages do not pile up.
  [[nodiscard]] bool Write(const void* buffer, std::size_t size);
  // Cuts a file being written back to its first `length` bytes; writing
  // goes on from there.
  [[nodiscard]] bool Truncate(long long length);
  // Flushes the file's data to the disk.
  [[nodiscard]] bool Flush();
  void Close();

 private:
  intptr_t fd_ = -1;  // a descriptor; on Windows a HANDLE (-1 is its invalid one too)
  int error_ = 0;
  FileIdentity identity_;
  void TakeIdentity();
  long long written_ = 0;        // bytes written since Create
  long long handedToDisk_ = 0;   // the first of them not yet handed to the disk
};

// Flushes to the disk everything written to the file system that holds
// `path` (file-system form, as of a temporary): one call for many files, far
// cheaper than flushing each. Returns 0 or the error number. Windows lets
// only administrators flush a volume, so there each file is flushed as it is
// closed after writing and this does nothing.
[[nodiscard]] int FlushFileSystem(const std::string& path);
// Which file system holds `path` (file-system form): paths on the same one
// get the same `id` (a folder that is a mount of another disk gets another).
// Returns 0 or the error number. On Windows every path gets 0: nothing is
// flushed by volume there, so there is nothing to tell apart.
[[nodiscard]] int FileSystemOf(const std::string& path, uint64_t& id);

// Temporaries. A file is written beside its target, in the same folder, under
// a name no manifest path can produce: a backslash inside a name. Manifest
// paths separate folders with backslashes, so no name they make carries one.
// The name is "." + the target's name + "\part", cut when it would pass the
// folder's name limit; only the file system's form can hold it.
//
// Windows names cannot hold a backslash, and its own tools (Explorer, del,
// rmdir /s) cannot remove a name that ends in a dot or a blank. There every
// folder that gets files has a folder of the launcher's own for them,
// kTemporariesFolder, which the list's path rules refuse as a game path on
// every platform, so that no list path can name it or anything in it. In it
// the temporary is the target's name + ".part". Being beside the target,
// the temporary is on the target's volume, which a rename needs. The folder
// is made as a temporary is created and removed once a rename or a removal
// has emptied it. The limit there is 255 UTF-16 units a name.
// The file-system form of the temporary of `target`. A name over the limit of
// the target's folder keeps a prefix of whole characters followed by "~" and
// a hash of the whole name.
std::string TemporaryPath(const std::u16string& target);
// Where a cut download of `target` that can go on in the next run notes how
// far its temporary is good: beside it, under the temporary's name with
// another ending ("\resume"; on Windows ".resume"), so that no manifest
// path can name it either.
std::string ResumeStatePath(const std::u16string& target);
// The folder of temporaries on Windows (see above); on every platform a
// name no list path may hold, in any case.
inline constexpr char16_t kTemporariesFolder[] = u".launcher-part";
// Whether a file-system name (no folder) is something a run leaves in a
// game folder when cut: a temporary or a temporary's resume state, on
// Windows the folder of temporaries.
bool IsTemporaryName(std::string_view name);
// Renames a temporary over its target (a link standing there is replaced,
// not followed; on Windows the folder of temporaries goes once empty);
// returns 0 or the error number. Only the file `written`
// (the identity of the handle that wrote it) is renamed: whatever else
// stands under the temporary's name by now (another run's file, one put
// there since) is left where it is, and the error is kForeignTemporary, so
// that no bytes this process did not check ever take a target's place.
[[nodiscard]] int RenameTemporary(const std::string& temporary, const std::u16string& target,
                                  const FileIdentity& written);
// The error of a temporary that is no longer the file its handle wrote
// (ESTALE; on Windows ERROR_FILE_INVALID).
extern const int kForeignTemporary;
// Removes a temporary or a note: a file, a link, or an empty folder standing
// under its name (on Windows then the folder of temporaries, once empty;
// nothing is removed through a folder of temporaries that is a link).
// Returns 0 or the error number.
[[nodiscard]] int DeleteTemporary(const std::string& temporary);
// Makes a temporary's or a note's name usable: a folder standing there
// (which no run of ours makes) is removed when it is empty, or when it is a
// link to a folder (the link, never what it leads to). Returns 0 when
// nothing or a file or link stands there (the calls above deal with those),
// else the error number of what stands in the way (a folder with something
// in it, say).
[[nodiscard]] int MakeWayForTemporary(const std::string& temporary);
// A temporary's path as messages show it.
std::u16string TemporaryDisplayPath(const std::string& temporary);
// Removes a temporary that will not take its place, when it can: one left
// behind is harmless, since the next temporary of that name is created only
// after whatever stands there is removed.
void DiscardTemporary(const std::string& temporary);

// Gives a finished temporary the permissions of the file it is about to
// replace; with no file to replace, a program (`program`) is made executable
// for everyone who may read it, since on Windows a delivered program simply
// runs. Returns 0 or the error number.
[[nodiscard]] int TakeOverPermissions(const std::string& temporary, const std::u16string& target, bool program);

// Whether a file that begins with these bytes is a program: an ELF binary or
// a script with "#!".
bool LooksLikeProgram(std::string_view firstBytes);

// The system's text for an error number of these calls, in UTF-8.
std::string ErrorText(int error);

// Reads a whole file; false with errno set when it cannot be read.
[[nodiscard]] bool ReadWholeFile(const std::u16string& path, std::string& contents);
