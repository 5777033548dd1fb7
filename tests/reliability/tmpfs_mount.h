// A small tmpfs mounted over a test's folder, for faults of the file system
// itself: a disk that fills up, a folder that turns read-only. Mounting
// needs root (or a user namespace); without it the test skips.
#pragma once

#include <filesystem>
#include <string>

class TmpfsMount {
 public:
  // Mounts a tmpfs of `sizeBytes` over `folder`. The current directory, when
  // it is `folder`, is entered again so it lies on the new file system.
  TmpfsMount(std::filesystem::path folder, std::size_t sizeBytes);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool Mounted() const { return mounted_; }
  // Why mounting was refused, for the skip message.
  const std::string& Error() const { return error_; }
  // Options of mount(8)'s remount: "ro", "rw", "size=8m"...
  bool Remount(const std::string& options);

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string error_;
};
