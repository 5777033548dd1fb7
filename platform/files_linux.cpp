/*
 * Implements the launcher's file operations on POSIX calls, turning UTF-16 paths into native ones
 * with NativePath and reporting most failures as errno values, 0 meaning success. A download is
 * written under a temporary name beside its target: the name is derived from the target, the file
 * is created or reopened through TFileHandle, and RenameTemporary moves it into place. Closing a
 * handle records the file's identity, and the rename goes ahead only if the file standing there
 * still matches it, so a written handle has to be closed before its identity is used.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/strings.h"

std::u16string DisplayPath(const std::u16string& path) {
  // A leading backslash marks a path from the root, shown in its native form; a relative path is
  // shown unchanged.
  return !path.empty() && path[0] == u'\\' ? Utf8ToUtf16(NativePath(path)) : path;
}

std::u16string StatusLinePath(std::u16string_view manifestPath) {
  std::u16string shown(manifestPath);
  std::replace(shown.begin(), shown.end(), u'\\', u'/');
  return shown;
}

bool FileExists(const std::u16string& path) {
  struct stat info {};
  // stat follows links, so a dangling link counts as missing, and whatever is not a folder counts
  // as a file.
  return stat(NativePath(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::u16string& path) {
  struct stat info {};
  return stat(NativePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int CreateDirectory(const std::u16string& path) {
  return mkdir(NativePath(path).c_str(), 0777) == 0 ? 0 : errno;
}

namespace {

// Goes depth first, because rmdir takes only an empty folder. A failure does not stop the walk:
// the remaining entries are still tried and the first error is returned.
[[nodiscard]] int DeleteNativeTree(const std::string& path) {
  struct stat info {};
  // lstat, not stat: a link to a folder must be unlinked itself, not descended into.
  if (lstat(path.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return unlink(path.c_str()) == 0 ? 0 : errno;
  DIR* dir = opendir(path.c_str());
  if (!dir) return errno;
  int firstError = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int error = DeleteNativeTree(path + "/" + name);
    if (error && !firstError) firstError = error;
  }
  closedir(dir);
  // After a failed child this usually fails too, with "not empty"; the child's error is kept
  // because it names the cause.
  if (rmdir(path.c_str()) != 0 && !firstError) firstError = errno;
  return firstError;
}

}  // namespace

int DeleteTree(const std::u16string& path) { return DeleteNativeTree(NativePath(path)); }

int RenameFile(const std::u16string& from, const std::u16string& to) {
  return rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0 ? 0 : errno;
}

int DeleteFile(const std::u16string& path) { return unlink(NativePath(path).c_str()) == 0 ? 0 : errno; }

// Checks each leading folder with lstat, so a link anywhere on the way is refused. For "a/b/c" it
// looks at "a", then "a/b", then requires "a/b/c" to be a regular file. The slash at position 0 is
// skipped, since the prefix before it is empty.
bool IsPlainFileOnPlainPath(const std::u16string& path) {
  const std::string native = NativePath(path);
  struct stat info {};
  for (std::size_t slash = native.find('/'); slash != std::string::npos; slash = native.find('/', slash + 1))
    if (slash > 0 && (lstat(native.substr(0, slash).c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) return false;
  return lstat(native.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int RemoveEmptyDirectory(const std::u16string& path) { return rmdir(NativePath(path).c_str()) == 0 ? 0 : errno; }

// On POSIX, replacing a file needs write permission on its folder, not on the file, so there is
// nothing to lift here.
int AllowReplacing(const std::u16string&) { return 0; }

namespace {

// Inode numbers are reused after a file is removed, so the write time and size are compared too.
// The time is in nanoseconds: 2 s and 5 ns give 2000000005.
FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
          static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
          static_cast<int64_t>(info.st_size), true};
}

}  // namespace

// Does nothing without an open descriptor, so the factories can call it after a failed open. If
// fstat fails, the earlier identity stays.
void TFileHandle::TakeIdentity() {
  struct stat info {};
  if (fd_ >= 0 && fstat(static_cast<int>(fd_), &info) == 0) identity_ = IdentityOf(info);
}

TFileHandle TFileHandle::Create(const std::u16string& path) {
  TFileHandle file;
  file.fd_ = open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  file.error_ = file.fd_ < 0 ? errno : 0;
  file.TakeIdentity();
  return file;
}

TFileHandle TFileHandle::CreateNew(const std::u16string& path) {
  TFileHandle file;
  // O_EXCL with O_CREAT refuses any existing name, even a dangling link.
  file.fd_ = open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  file.error_ = file.fd_ < 0 ? errno : 0;
  file.TakeIdentity();
  return file;
}

// Clears the name first, then creates it exclusively, so whatever reappears in between makes the
// open fail instead of being written through.
TFileHandle TFileHandle::CreateTemporary(const std::string& temporary) {
  // unlink removes a link itself, never what it points to.
  const int cleared = DeleteTemporary(temporary);
  TFileHandle file;
  file.fd_ = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  file.error_ = file.fd_ < 0 ? errno : 0;
  // What stood in the way says more than "File exists".
  if (file.error_ == EEXIST && cleared != 0 && cleared != ENOENT) file.error_ = cleared;
  file.TakeIdentity();
  return file;
}

TFileHandle TFileHandle::OpenKeptTemporary(const std::string& temporary) {
  TFileHandle file;
  file.fd_ = open(temporary.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  file.error_ = file.fd_ < 0 ? errno : 0;
  // A second name would make its bytes another file's too.
  struct stat info {};
  if (file.fd_ >= 0 && (fstat(file.fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1)) {
    file.Close();
    file.error_ = EPERM;
  }
  file.TakeIdentity();
  return file;
}

TFileHandle TFileHandle::OpenRead(const std::u16string& path) {
  TFileHandle file;
  file.fd_ = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  file.error_ = file.fd_ < 0 ? errno : 0;
  // Opening a folder succeeds on POSIX but reading it fails; refuse it here
  // as the system's file open does.
  struct stat info {};
  if (file.fd_ >= 0 && fstat(file.fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
    file.Close();
    file.error_ = EISDIR;
  }
  return file;
}

// Returns the bytes read, possibly fewer than asked, 0 at the end of the file, or -1 with error_
// set.
long long TFileHandle::Read(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = read(fd_, buffer, size);
    if (count >= 0) return count;
    if (errno == EINTR) continue;
    error_ = errno;
    return -1;
  }
}

bool TFileHandle::Seek(long long offset) {
  if (lseek(static_cast<int>(fd_), static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
  error_ = errno;
  return false;
}

// Loops because write may take only part of the buffer. On failure, the bytes already taken remain
// counted in written_.
bool TFileHandle::Write(const void* buffer, std::size_t size) {
  auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    const ssize_t count = write(fd_, bytes, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    bytes += count;
    size -= static_cast<std::size_t>(count);
    written_ += count;
  }
  constexpr long long kHandOverBytes = 8 << 20;
  // Starting writeback every 8 MiB or so spreads the disk work out, leaving less for the final
  // flush. The range relies on written_ being the file offset.
  if (written_ - handedToDisk_ >= kHandOverBytes) {
    // Only a start: errors surface in the flush that follows.
    sync_file_range(fd_, handedToDisk_, written_ - handedToDisk_, SYNC_FILE_RANGE_WRITE);
    handedToDisk_ = written_;
  }
  return true;
}

bool TFileHandle::Truncate(long long length) {
  // ftruncate leaves the file position alone, so the seek is needed for the next write to land at
  // the new end.
  if (ftruncate(fd_, length) != 0 || lseek(fd_, length, SEEK_SET) != length) {
    error_ = errno;
    return false;
  }
  written_ = length;
  // Bytes past the cut will be written anew and must be handed over again: with 16 MiB handed over
  // and a cut to 10 MiB, the mark returns to 10 MiB.
  handedToDisk_ = std::min(handedToDisk_, length);
  return true;
}

bool TFileHandle::Flush() {
  if (fsync(fd_) == 0) return true;
  error_ = errno;
  return false;
}

void TFileHandle::Close() {
  // Writing changes size and time, so the identity taken at creation is stale by now; it must be
  // renewed while the descriptor is still open.
  if (fd_ >= 0) TakeIdentity();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// syncfs writes out the whole file system holding `path`, so one call can cover many files.
int FlushFileSystem(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = syncfs(fd) == 0 ? 0 : errno;
  close(fd);
  return error;
}

// Files with the same id share a file system. On failure `id` is left untouched.
int FileSystemOf(const std::string& path, uint64_t& id) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return errno;
  id = static_cast<uint64_t>(info.st_dev);
  return 0;
}

namespace {

constexpr std::string_view kTemporaryEnd = "\\part";
constexpr std::string_view kResumeStateEnd = "\\resume";

// FNV-1a: spreads names that share a long prefix; a few bytes of a folder's
// names, not an adversary's, are at stake.
uint64_t NameHash(std::string_view name) {
  uint64_t hash = 14695981039346656037u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211u;
  }
  return hash;
}

// The temporary's name, or its resume state's: "." + the target's name +
// `end`, cut to the folder's name limit.
std::string TemporaryName(const std::u16string& target, std::string_view end) {
  const std::string native = NativePath(target);
  const std::size_t slash = native.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
  const std::string_view name = std::string_view(native).substr(folder.size());
  std::string temporary = folder + "." + std::string(name) + std::string(end);
  // pathconf gives no positive limit if the folder is missing or has none; 255 bytes is then
  // assumed.
  const long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  const std::size_t nameMax = limit > 0 ? static_cast<std::size_t>(limit) : 255;
  if (temporary.size() - folder.size() <= nameMax) return temporary;
  char tail[32];
  std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(NameHash(name)));
  const std::size_t fixed = 1 + std::strlen(tail) + end.size();
  // With a limit of 255 and "\part", fixed is 1 + 17 + 5 = 23, leaving 232 bytes of the name. The
  // hash covers the full name, so long names differing only after the cut still get different
  // temporaries.
  std::size_t keep = nameMax > fixed ? std::min(name.size(), nameMax - fixed) : 0;
  // Whole UTF-8 characters only: back up over continuation bytes.
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return folder + "." + std::string(name.substr(0, keep)) + tail + std::string(end);
}

}  // namespace

std::string TemporaryPath(const std::u16string& target) { return TemporaryName(target, kTemporaryEnd); }

std::string ResumeStatePath(const std::u16string& target) { return TemporaryName(target, kResumeStateEnd); }

bool IsTemporaryName(std::string_view name) {
  for (const std::string_view end : {kTemporaryEnd, kResumeStateEnd})
    if (name.size() > 1 + end.size() && name.front() == '.' && name.substr(name.size() - end.size()) == end)
      return true;
  return false;
}

const int kForeignTemporary = ESTALE;

int RenameTemporary(const std::string& temporary, const std::u16string& target, const FileIdentity& written) {
  // The game folder's lock keeps other launchers out between this look and
  // the rename; the look keeps out what came before it.
  struct stat info {};
  if (lstat(temporary.c_str(), &info) != 0) return errno;
  // A mismatch leaves both the temporary and the target as they were.
  if (!S_ISREG(info.st_mode) || !(IdentityOf(info) == written)) return kForeignTemporary;
  return rename(temporary.c_str(), NativePath(target).c_str()) == 0 ? 0 : errno;
}

int DeleteTemporary(const std::string& temporary) {
  if (unlink(temporary.c_str()) == 0) return 0;
  // Saved at once, because the lstat below may overwrite errno.
  const int error = errno;
  // unlink refuses a folder (EISDIR here, EPERM where POSIX leaves it open).
  struct stat info {};
  if ((error != EISDIR && error != EPERM) || lstat(temporary.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return error;
  // Only an empty folder goes; one with contents is kept and its error returned.
  return rmdir(temporary.c_str()) == 0 ? 0 : errno;
}

int MakeWayForTemporary(const std::string& temporary) {
  struct stat info {};
  // A link to a folder is a link: unlink takes it where it stands.
  if (lstat(temporary.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return 0;
  return rmdir(temporary.c_str()) == 0 ? 0 : errno;
}

std::u16string TemporaryDisplayPath(const std::string& temporary) { return Utf8ToUtf16(temporary); }

// An existing regular target passes its mode on to the temporary. Otherwise only a program needs a
// change, as new temporaries are created without execute bits.
int TakeOverPermissions(const std::string& temporary, const std::u16string& target, bool program) {
  const std::string from = NativePath(target), &to = temporary;
  struct stat info {};
  // A link standing at the target is replaced, so what it points to has no say.
  if (lstat(from.c_str(), &info) == 0 && S_ISREG(info.st_mode))
    return chmod(to.c_str(), info.st_mode & 07777) == 0 ? 0 : errno;
  if (!program) return 0;
  if (stat(to.c_str(), &info) != 0) return errno;
  // Execute wherever read is allowed: the umask has already had its say.
  const mode_t readable = info.st_mode & 0444;
  // Shifting by two turns each read bit into the execute bit of the same class: 0644 gives 0444 >>
  // 2 = 0111, so 0755; 0600 becomes 0700.
  return chmod(to.c_str(), (info.st_mode & 07777) | (readable >> 2)) == 0 ? 0 : errno;
}

std::string ErrorText(int error) { return std::strerror(error); }
