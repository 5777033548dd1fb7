#include "platform/files.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdio>

#include "platform/strings.h"

namespace {

// A path as the wide calls take it: UTF-16 with backslashes.
std::wstring Wide(const std::u16string& path) {
  // wchar_t holds one UTF-16 unit on Windows, so units are copied one for one and surrogate pairs
  // stay whole.
  std::wstring wide(path.begin(), path.end());
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return wide;
}

// A file-system path (UTF-8, '/' separators), the same way.
std::wstring Wide(std::string_view native) { return Wide(Utf8ToUtf16(native)); }

// A path from the root, as the system resolves a relative one.
std::wstring FullPath(const std::wstring& path) {
  const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  // A path that cannot be resolved is passed on as given, which leaves the error to the call that
  // uses it.
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  // The first call counts the ending zero and the second does not, so the resize cuts it off: 5
  // and then 4 for "C:\a".
  full.resize(GetFullPathNameW(path.c_str(), length, full.data(), nullptr));
  return full;
}

// The "\\?\" form of a path, which the system takes as it is: long paths
// (the folder of temporaries makes them longer), and a name ending in a dot
// (what older launchers left) appended to it stays as it is.
std::wstring Verbatim(std::string_view native) {
  const std::wstring full = FullPath(Wide(native));
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

[[nodiscard]] int LastError() { return static_cast<int>(GetLastError()); }

DWORD Attributes(const std::u16string& path) { return GetFileAttributesW(Wide(path).c_str()); }

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

constexpr std::string_view kTemporaryEnd = ".part";
constexpr std::string_view kResumeStateEnd = ".resume";
// Where older launchers put them: beside the target, "." + its name + one
// of these, which Windows' own tools cannot remove.
constexpr std::wstring_view kOldEnds[] = {L".part.", L".resume."};
// Counted in UTF-16 units, not bytes, which is why TemporaryPath measures the name before turning
// it into UTF-8.
constexpr std::size_t kNameMaxUnits = 255;

// Mixes in whole UTF-16 units. An ASCII name gives the same value as hashing its bytes; other
// names do not.
uint64_t NameHash(std::u16string_view name) {
  uint64_t hash = 14695981039346656037u;
  for (const char16_t unit : name) {
    hash ^= unit;
    hash *= 1099511628211u;
  }
  return hash;
}

}  // namespace

std::u16string DisplayPath(const std::u16string& path) { return path; }
std::u16string StatusLinePath(std::u16string_view manifestPath) { return std::u16string(manifestPath); }

bool FileExists(const std::u16string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::u16string& path) {
  const DWORD attributes = Attributes(path);
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so without the first test a
  // missing path would pass for a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int CreateDirectory(const std::u16string& path) {
  return CreateDirectoryW(Wide(path).c_str(), nullptr) ? 0 : LastError();
}

int DeleteTree(const std::u16string& path) {
  // The shell's recursive delete takes full paths, ended by two zeros.
  std::wstring from = FullPath(Wide(path));
  // pFrom is a list of names closed by an empty one. c_str supplies one zero and this push the
  // other; without it the shell would read past the string. The string must stay unchanged until
  // the call is done, since pFrom points into it.
  from.push_back(L'\0');
  SHFILEOPSTRUCTW operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  // Suppresses prompts, progress and error windows. No undo is asked for, so the files do not go
  // to the recycle bin.
  operation.fFlags = FOF_NO_UI;
  // Tested first so that a missing path gives a plain system code, not one of the shell's own.
  if (!DirectoryExists(path) && !FileExists(path)) return ERROR_FILE_NOT_FOUND;
  const int result = SHFileOperationW(&operation);
  // The shell can return zero although part of the work was aborted, so the flag is checked as
  // well.
  return result != 0 ? result : operation.fAnyOperationsAborted ? ERROR_CANCELLED : 0;
}

// Without the replace flag an existing target would make the move fail. Write-through holds the
// call until the move is on disk, and a file is not moved to another volume because copying is not
// allowed.
int RenameFile(const std::u16string& from, const std::u16string& to) {
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : LastError();
}

int DeleteFile(const std::u16string& path) { return DeleteFileW(Wide(path).c_str()) ? 0 : LastError(); }

bool IsPlainFileOnPlainPath(const std::u16string& path) {
  const std::wstring wide = Wide(path);
  for (std::size_t slash = wide.find(L'\\'); slash != std::wstring::npos; slash = wide.find(L'\\', slash + 1)) {
    if (slash == 0) continue;
    const DWORD folder = GetFileAttributesW(wide.substr(0, slash).c_str());
    if (folder == INVALID_FILE_ATTRIBUTES || !(folder & FILE_ATTRIBUTE_DIRECTORY) ||
        (folder & FILE_ATTRIBUTE_REPARSE_POINT))
      return false;
  }
  const DWORD file = GetFileAttributesW(wide.c_str());
  return file != INVALID_FILE_ATTRIBUTES && !(file & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

int RemoveEmptyDirectory(const std::u16string& path) {
  return RemoveDirectoryW(Wide(path).c_str()) ? 0 : LastError();
}

int AllowReplacing(const std::u16string& path) {
  const std::wstring wide = Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) return 0;
  return SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) ? 0 : LastError();
}

namespace {

[[nodiscard]] bool IdentityOf(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  // No write time: NTFS sets it when the last handle of a written file
  // closes, after the handle could tell it. Its file ids carry a sequence
  // number, so a removed file's id is not the next file's.
  identity = {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, 0,
              static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow), true};
  return true;
}

}  // namespace

void TFileHandle::TakeIdentity() {
  if (fd_ >= 0 && !IdentityOf(AsHandle(fd_), identity_)) identity_ = FileIdentity();
}

TFileHandle TFileHandle::Create(const std::u16string& path) {
  TFileHandle file;
  const HANDLE handle =
      CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  file.fd_ = handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle);
  file.error_ = handle == INVALID_HANDLE_VALUE ? LastError() : 0;
  file.TakeIdentity();
  return file;
}

// CREATE_NEW fails on any name that exists, a link or junction too.
TFileHandle TFileHandle::CreateNew(const std::u16string& path) {
  TFileHandle file;
  const HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  file.fd_ = handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle);
  file.error_ = handle == INVALID_HANDLE_VALUE ? LastError() : 0;
  file.TakeIdentity();
  return file;
}

namespace {

// The path the system resolves an open handle to, or empty: in the
// volume's device form, which needs no look-up of drive letters (Wine asks
// its mount manager service for those).
std::wstring FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.assign(length + 1, L'\0');
  }
  return {};
}

// Whether the open file `handle` is the file `path` names in its own folder,
// not one a link elsewhere leads to. A link on the Linux side of Wine shows
// no reparse point and one name, but the file's final path is the link's
// target.
bool IsWhereItsNameIs(HANDLE handle, const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return false;
  const HANDLE folder = CreateFileW(path.substr(0, slash).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  const std::wstring folderPath = FinalPath(folder);
  CloseHandle(folder);
  const std::wstring expected = folderPath + path.substr(slash), actual = FinalPath(handle);
  return !folderPath.empty() && !actual.empty() &&
         CompareStringOrdinal(expected.c_str(), static_cast<int>(expected.size()), actual.c_str(),
                              static_cast<int>(actual.size()), TRUE) == CSTR_EQUAL;
}

// The launcher's own folder of temporaries, from a temporary's "\\?\" path.
std::wstring TemporariesFolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

// The error of a folder of temporaries that is a link the system shows as
// a folder (a host's link under Wine): left where it stands.
constexpr int kLinkedFolder = ERROR_CANT_ACCESS_FILE;

// 0 when `folder` is a folder of its own where its name is: no link, no
// junction, nor (under Wine) a link of the host's file system, which shows
// as a plain folder (kLinkedFolder); else what stands there says why, or
// the error of the look. It is opened without sharing its deletion, so that
// a commit emptying it meanwhile leaves it standing.
[[nodiscard]] int CheckOwnFolder(const std::wstring& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return kLinkedFolder;
  const HANDLE handle = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // Being removed by another thread, say: the caller looks again.
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  const bool own = IsWhereItsNameIs(handle, folder);
  CloseHandle(handle);
  return own ? 0 : kLinkedFolder;
}

// Creates the folder of temporaries, or finds it made. Whatever else stands
// under its name, as at a temporary's own (a file, a link, a junction), is
// removed where it stands first; the link, never what it leads to.
[[nodiscard]] int MakeTemporariesFolder(const std::wstring& folder) {
  if (CreateDirectoryW(folder.c_str(), nullptr)) return 0;
  const int error = LastError();
  if (error != ERROR_ALREADY_EXISTS) return error;
  const int standing = CheckOwnFolder(folder);
  if (standing != ERROR_DIRECTORY && standing != kLinkedFolder) return standing;
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  const bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !link) return kLinkedFolder;
  bool removed =
      (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(folder.c_str()) : DeleteFileW(folder.c_str());
  // A read-only file there is a player's copy, ours to remove all the same.
  if (!removed && !link && (attributes & FILE_ATTRIBUTE_READONLY) &&
      SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL))
    removed = DeleteFileW(folder.c_str());
  if (!removed) return LastError();
  return CreateDirectoryW(folder.c_str(), nullptr) ? 0 : LastError();
}

// Removes the folder of temporaries once nothing is left in it.
void RemoveTemporariesFolderIfEmpty(const std::wstring& path) {
  static_cast<void>(RemoveDirectoryW(TemporariesFolderOf(path).c_str()));
}

// Removes what an older launcher left of the same target beside it (its
// temporary and its note, "." + name + ".part." or ".resume."), when `path`
// is a temporary's: a cheap look, and such a name no list can give.
void RemoveOldLeftovers(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'\\');
  const std::wstring_view name = std::wstring_view(path).substr(slash + 1);
  const std::wstring end(kTemporaryEnd.begin(), kTemporaryEnd.end());
  if (slash == 0 || slash == std::wstring::npos || !name.ends_with(end)) return;
  const std::size_t directory = path.find_last_of(L'\\', slash - 1);
  if (directory == std::wstring::npos) return;
  const std::wstring stem =
      path.substr(0, directory + 1) + L"." + std::wstring(name.substr(0, name.size() - end.size()));
  for (const std::wstring_view old : kOldEnds) static_cast<void>(DeleteFileW((stem + std::wstring(old)).c_str()));
}

// Removes a temporary's or a note's file, leaving its folder.
[[nodiscard]] int DeleteTemporaryFile(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return 0;
  const int error = LastError();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return error;
  // A junction or a link to a folder goes itself, never what it leads to.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(path.c_str()) ? 0 : LastError();
  // A read-only file there is ours all the same (a copy a player made).
  if ((attributes & FILE_ATTRIBUTE_READONLY) && SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL))
    return DeleteFileW(path.c_str()) ? 0 : LastError();
  return error;
}

}  // namespace

TFileHandle TFileHandle::CreateTemporary(const std::string& temporary) {
  const std::wstring path = Verbatim(temporary);
  RemoveOldLeftovers(path);
  TFileHandle file;
  // Another thread's commit removes the folder once it has emptied it: a
  // writer that finds it gone (or still being deleted) makes it again, a
  // few times at most.
  constexpr int kAttempts = 10;
  int cleared = 0;
  for (int attempt = 1;; ++attempt) {
    int error = MakeTemporariesFolder(TemporariesFolderOf(path));
    // Deleting a link removes the link itself, never what it points to.
    cleared = error == 0 ? DeleteTemporaryFile(path) : error;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (error == 0) {
      handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      error = handle == INVALID_HANDLE_VALUE ? LastError() : 0;
    }
    file.fd_ = handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle);
    file.error_ = error;
    const bool folderGone =
        error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND || error == ERROR_ACCESS_DENIED;
    if (!folderGone || attempt == kAttempts) break;
    if (error == ERROR_ACCESS_DENIED) Sleep(attempt);
  }
  // What stood in the way says more than "The file exists".
  if ((file.error_ == ERROR_FILE_EXISTS || file.error_ == ERROR_ALREADY_EXISTS) && cleared != ERROR_FILE_NOT_FOUND &&
      cleared != 0)
    file.error_ = cleared;
  file.TakeIdentity();
  return file;
}

TFileHandle TFileHandle::OpenKeptTemporary(const std::string& temporary) {
  TFileHandle file;
  const std::wstring path = Verbatim(temporary);
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  file.fd_ = handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle);
  file.error_ = handle == INVALID_HANDLE_VALUE ? LastError() : 0;
  // A link, a folder or a second name would make its bytes another file's,
  // as would a folder of temporaries that is a link.
  BY_HANDLE_FILE_INFORMATION info{};
  if (file.fd_ >= 0 && (!GetFileInformationByHandle(handle, &info) ||
                        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
                        info.nNumberOfLinks != 1 || !IsWhereItsNameIs(handle, path) ||
                        CheckOwnFolder(TemporariesFolderOf(path)) != 0)) {
    file.Close();
    file.error_ = ERROR_ACCESS_DENIED;
  }
  file.TakeIdentity();
  return file;
}

TFileHandle TFileHandle::OpenRead(const std::u16string& path) {
  TFileHandle file;
  // Others may go on reading, writing and renaming: the launcher only looks.
  // A folder cannot be opened this way, as on every platform here.
  const HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  file.fd_ = handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle);
  file.error_ = handle == INVALID_HANDLE_VALUE ? LastError() : 0;
  return file;
}

// ReadFile counts in 32 bits, so one call asks for at most 1 GiB. Zero means the end of the file,
// and a short count is no error.
long long TFileHandle::Read(void* buffer, std::size_t size) {
  DWORD count = 0;
  const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (ReadFile(AsHandle(fd_), buffer, asked, &count, nullptr)) return count;
  error_ = LastError();
  return -1;
}

bool TFileHandle::Seek(long long offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  if (SetFilePointerEx(AsHandle(fd_), distance, nullptr, FILE_BEGIN)) return true;
  error_ = LastError();
  return false;
}

// Sends the buffer in pieces of at most 1 GiB, so 3 GiB take at least three calls. written_ grows
// with each piece and later tells Close whether there is anything to flush.
bool TFileHandle::Write(const void* buffer, std::size_t size) {
  auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    DWORD count = 0;
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!WriteFile(AsHandle(fd_), bytes, asked, &count, nullptr)) {
      error_ = LastError();
      return false;
    }
    bytes += count;
    size -= count;
    written_ += count;
  }
  return true;
}

bool TFileHandle::Truncate(long long length) {
  LARGE_INTEGER at;
  at.QuadPart = length;
  // SetEndOfFile cuts at the current position, so the pointer has to move first. It stays there,
  // and the next write continues at the new end.
  if (!SetFilePointerEx(AsHandle(fd_), at, nullptr, FILE_BEGIN) || !SetEndOfFile(AsHandle(fd_))) {
    error_ = LastError();
    return false;
  }
  written_ = length;
  handedToDisk_ = std::min(handedToDisk_, length);
  return true;
}

bool TFileHandle::Flush() {
  if (FlushFileBuffers(AsHandle(fd_))) return true;
  error_ = LastError();
  return false;
}

void TFileHandle::Close() {
  if (fd_ < 0) return;
  // No volume flush is open to a player: a written file reaches the disk
  // before it can replace anything.
  if (written_ > handedToDisk_ && !FlushFileBuffers(AsHandle(fd_)) && error_ == 0) error_ = LastError();
  handedToDisk_ = written_;
  TakeIdentity();
  CloseHandle(AsHandle(fd_));
  fd_ = -1;
}

int FlushFileSystem(const std::string&) { return 0; }

// Every path gets the same id, so all paths compare as being on one file system.
int FileSystemOf(const std::string&, uint64_t& id) {
  id = 0;
  return 0;
}

namespace {

// The temporary's path, or its resume state's: in the folder of
// temporaries beside the target, the target's name + `end`, cut to the name
// limit.
std::string TemporaryName(const std::u16string& target, std::string_view end) {
  const std::u16string folder = ExtractFilePath(target);
  const std::u16string name = ExtractFileName(target);
  std::u16string temporary = name + Utf8ToUtf16(end);
  if (temporary.size() > kNameMaxUnits) {
    char tail[32];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(NameHash(name)));
    const std::size_t fixed = std::char_traits<char>::length(tail) + end.size();
    std::size_t keep = std::min(name.size(), kNameMaxUnits - fixed);
    // Whole characters only: never the first half of a surrogate pair.
    if (keep > 0 && keep < name.size() && name[keep - 1] >= 0xD800 && name[keep - 1] < 0xDC00) --keep;
    temporary = name.substr(0, keep) + Utf8ToUtf16(tail) + Utf8ToUtf16(end);
  }
  return NativePath(folder + kTemporariesFolder + u"\\" + temporary);
}

}  // namespace

std::string TemporaryPath(const std::u16string& target) { return TemporaryName(target, kTemporaryEnd); }

std::string ResumeStatePath(const std::u16string& target) { return TemporaryName(target, kResumeStateEnd); }

bool IsTemporaryName(std::string_view name) {
  const std::wstring units = Wide(name), folder = Wide(std::u16string(kTemporariesFolder));
  return CompareStringOrdinal(units.c_str(), static_cast<int>(units.size()), folder.c_str(),
                              static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

const int kForeignTemporary = ERROR_FILE_INVALID;

int RenameTemporary(const std::string& temporary, const std::u16string& target, const FileIdentity& written) {
  // The game folder's lock keeps other launchers out between this look and
  // the rename; the look keeps out what came before it.
  const std::wstring path = Verbatim(temporary);
  const HANDLE standing = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (standing == INVALID_HANDLE_VALUE) return LastError();
  FileIdentity identity;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool plainFile = GetFileInformationByHandle(standing, &info) &&
                         (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
  const bool known = IdentityOf(standing, identity);
  CloseHandle(standing);
  if (!plainFile || !known || !(identity == written)) return kForeignTemporary;
  if (!MoveFileExW(path.c_str(), Wide(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return LastError();
  RemoveTemporariesFolderIfEmpty(path);
  return 0;
}

int DeleteTemporary(const std::string& temporary) {
  const std::wstring path = Verbatim(temporary);
  // Never through a folder of temporaries that is a link (nor into a
  // missing one).
  if (const int folder = CheckOwnFolder(TemporariesFolderOf(path))) return folder;
  const int error = DeleteTemporaryFile(path);
  if (error == 0) RemoveTemporariesFolderIfEmpty(path);
  return error;
}

int MakeWayForTemporary(const std::string& temporary) {
  const std::wstring path = Verbatim(temporary);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
  // A junction or a link to a folder goes itself, never what it leads to.
  return RemoveDirectoryW(path.c_str()) ? 0 : LastError();
}

std::u16string TemporaryDisplayPath(const std::string& temporary) { return FromNativePath(temporary); }

// A new file takes the folder's permissions, and any file runs on Windows.
int TakeOverPermissions(const std::string&, const std::u16string&, bool) { return 0; }

std::string ErrorText(int error) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message(text, text + length);
  LocalFree(text);
  // System messages end in a line break, which would split the caller's own line. An unknown code
  // leaves the message empty and is reported by number.
  while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' || message.back() == u' '))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(error) : Utf16ToUtf8(message);
}
