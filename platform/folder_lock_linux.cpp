// The game folder's lock on Linux: an open-file-description lock, which
// belongs to the one open file (not to the process's every descriptor of
// it, as a classic fcntl lock does) and goes when the process ends. On NFS
// the client hands it to the server's lock manager, so launchers on two
// machines exclude each other too.
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/strings.h"

namespace {

int heldFile = -1;  // the lock file while held

[[nodiscard]] int TryLock(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &whole) == 0) return 0;
  // Kernels before 3.15 know only the classic lock: it serves too, since
  // this process opens the file once and never closes it.
  if (errno == EINVAL && fcntl(fd, F_SETLK, &whole) == 0) return 0;
  return errno;
}

// The holder writes its id right after taking the lock: give it a moment.
uint64_t ReadHolder(int fd) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    char text[32] = {};
    const ssize_t count = pread(fd, text, sizeof text - 1, 0);
    if (count > 0) {
      char* end = nullptr;
      const unsigned long long id = std::strtoull(text, &end, 10);
      if (end != text && *end == '\n') return id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

}  // namespace

const char kGameFolderLockName[] = ".launcher\\lock";

FolderLockResult LockGameFolder(const std::u16string& folder) {
  FolderLockResult result;
  const std::string path = NativePath(folder) + kGameFolderLockName;
  result.lockPath = Utf8ToUtf16(path);
  if (heldFile >= 0) {
    result.hold = FolderHold::Taken;
    return result;
  }
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  const int error = TryLock(fd);
  if (error == EAGAIN || error == EACCES) {
    result.hold = FolderHold::HeldElsewhere;
    result.holder = ReadHolder(fd);
    close(fd);
    return result;
  }
  if (error != 0) {
    result.error = error;
    close(fd);
    return result;
  }
  const std::string id = std::to_string(getpid()) + "\n";
  // The id only helps a second launcher find this one's window: a folder
  // that takes the lock but not the bytes still gets its one run.
  if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, id.data(), id.size(), 0);
  heldFile = fd;
  result.hold = FolderHold::Taken;
  return result;
}

void ReleaseGameFolder() {
  if (heldFile < 0) return;
  close(heldFile);
  heldFile = -1;
}
