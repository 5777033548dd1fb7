/*
 * Wraps POSIX file calls so that each failure becomes a message naming the file and the reason.
 * Because that reason is read from errno, messages are built right after the failing call, before
 * any cleanup that could change it.
 */
#include "tools/publish/publish_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

std::string SystemError(const char* what, const std::filesystem::path& file) {
  return std::string("cannot ") + what + " " + file.string() + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as a failure; otherwise the loop could spin forever.
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

Status WriteFileAtomically(const std::filesystem::path& target, std::string_view contents) {
  std::filesystem::path temporary = target;
  temporary += ".publish-tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error{SystemError("create", temporary)};
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  bool ok = WriteAll(fd, contents.data(), contents.size()) && ::fsync(fd) == 0;
  const int savedErrno = errno;
  // Close stands on the left so that it runs even when the write failed.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    errno = savedErrno;
    const std::string message = SystemError("write", temporary);
    ::unlink(temporary.c_str());
    return Error{message};
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const std::string message = SystemError("replace", target);
    ::unlink(temporary.c_str());
    return Error{message};
  }
  return Done{};
}

Status SyncFileSystem(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error{SystemError("open", folder)};
  const bool ok = ::syncfs(fd) == 0;
  const std::string message = ok ? std::string() : SystemError("flush", folder);
  ::close(fd);
  if (!ok) return Error{message};
  return Done{};
}

Status RemoveWithEmptyParents(const std::filesystem::path& file, const std::filesystem::path& root) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return Error{SystemError("remove", file)};
  // With root /srv, removing /srv/a/b/c.bz2 tries /srv/a/b, then /srv/a, and stops at /srv. The
  // paths are compared as written, so root must be spelled as it is in file.
  for (std::filesystem::path folder = file.parent_path(); folder != root && folder.has_relative_path();
       folder = folder.parent_path()) {
    if (::rmdir(folder.c_str()) != 0) break;  // not empty (or not ours to remove): stop here
  }
  return Done{};
}

Result<std::string> ReadSmallFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error{SystemError("open", file)};
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return Error{SystemError("read", file)};
  return text.str();
}
