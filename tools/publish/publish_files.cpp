#include "tools/publish/publish_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

std::string Failure(const char* what, const std::filesystem::path& file) {
  return std::string("cannot ") + what + " " + file.string() + ": " + std::strerror(errno);
}

}  // namespace

Status WriteFileAtomically(const std::filesystem::path& target, std::string_view contents) {
  std::filesystem::path temporary = target;
  temporary += ".publish-tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error{Failure("create", temporary)};
  bool ok = true;
  for (std::size_t done = 0; ok && done < contents.size();) {
    const ssize_t written = ::write(fd, contents.data() + done, contents.size() - done);
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) done += static_cast<std::size_t>(written);
  }
  ok = ok && ::fsync(fd) == 0;
  const int savedErrno = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    errno = savedErrno;
    const std::string message = Failure("write", temporary);
    ::unlink(temporary.c_str());
    return Error{message};
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const std::string message = Failure("replace", target);
    ::unlink(temporary.c_str());
    return Error{message};
  }
  return Done{};
}

Status SyncFileSystem(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error{Failure("open", folder)};
  const bool ok = ::syncfs(fd) == 0;
  const std::string message = ok ? std::string() : Failure("flush", folder);
  ::close(fd);
  if (!ok) return Error{message};
  return Done{};
}

Status RemoveWithEmptyParents(const std::filesystem::path& file, const std::filesystem::path& root) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return Error{Failure("remove", file)};
  for (std::filesystem::path folder = file.parent_path(); folder != root && folder.has_relative_path();
       folder = folder.parent_path()) {
    if (::rmdir(folder.c_str()) != 0) break;  // not empty (or not ours to remove): stop here
  }
  return Done{};
}

Result<std::string> ReadSmallFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error{Failure("open", file)};
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return Error{Failure("read", file)};
  return text.str();
}
