/*
 * Mounts a tmpfs over a folder, changes its options in place and detaches it at destruction. A
 * working directory stays on the file system it was entered on, so mounting and unmounting both
 * enter the folder again by path when the process stands in it.
 */
#include "tests/reliability/tmpfs_mount.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace {

// A process whose current directory is the mount point keeps seeing the
// folder underneath; entering it again fixes that.
void ReenterIfInside(const fs::path& folder) {
  std::error_code ignored;
  if (fs::equivalent(fs::current_path(), folder, ignored)) fs::current_path(folder);
}

}  // namespace

TmpfsMount::TmpfsMount(fs::path folder, std::size_t sizeBytes) : folder_(std::move(folder)) {
  const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0755";
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    error_ = std::string("mount -t tmpfs refused: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
  ReenterIfInside(folder_);
}

TmpfsMount::~TmpfsMount() {
  // After a refused mount there is nothing of this object's to detach; unmounting anyway could
  // remove another mount at that path.
  if (!mounted_) return;
  const bool inside = fs::current_path() == folder_;
  if (inside) fs::current_path(folder_.parent_path());
  ::umount2(folder_.c_str(), MNT_DETACH);
  if (inside) fs::current_path(folder_);
}

bool TmpfsMount::Remount(const std::string& options) {
  unsigned long flags = MS_REMOUNT;
  std::string data;
  // "ro" becomes a flag and "rw" its absence; other text, such as "size=8m", is passed on as tmpfs
  // data.
  if (options == "ro") flags |= MS_RDONLY;
  else if (options != "rw") data = options;
  return ::mount("tmpfs", folder_.c_str(), "tmpfs", flags, data.empty() ? nullptr : data.c_str()) == 0;
}
