#include "platform/folder_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/strings.h"

namespace {

// What a second process finds when it asks for the folder: its exit code
// says Taken (0), HeldElsewhere with this process as holder (1), anything
// else (2).
int LockFromAnotherProcess(const std::u16string& folder) {
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    // A fork shares the parent's open lock file: this process lets its copy
    // go and asks as a process of its own would.
    ReleaseGameFolder();
    const FolderLockResult lock = LockGameFolder(folder);
    _exit(lock.hold == FolderHold::Taken                                                          ? 0
          : lock.hold == FolderHold::HeldElsewhere && lock.holder == static_cast<uint64_t>(parent) ? 1
                                                                                                    : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FolderLock, OneProcessHoldsAFolderUntilItLetsGo) {
  const auto root = std::filesystem::temp_directory_path() / ("folder_lock_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  const std::u16string folder = FromNativePath(root.string()) + u"\\";
  EXPECT_EQ(LockFromAnotherProcess(folder), 0) << "free before";
  const FolderLockResult lock = LockGameFolder(folder);
  ASSERT_EQ(lock.hold, FolderHold::Taken) << lock.error;
  EXPECT_EQ(lock.lockPath, Utf8ToUtf16(root.string() + "/.launcher\\lock"));
  EXPECT_TRUE(std::filesystem::is_regular_file(root / ".launcher\\lock"));
  EXPECT_EQ(LockGameFolder(folder).hold, FolderHold::Taken) << "a second call of the holder";
  EXPECT_EQ(LockFromAnotherProcess(folder), 1) << "held, with the holder's id";
  ReleaseGameFolder();
  EXPECT_EQ(LockFromAnotherProcess(folder), 0) << "free after";
  std::filesystem::remove_all(root);
}

TEST(FolderLock, AFolderWithoutRoomForTheLockIsUnavailable) {
  const FolderLockResult lock = LockGameFolder(u"\\nonexistent folder of the lock test\\");
  EXPECT_EQ(lock.hold, FolderHold::Unavailable);
  EXPECT_EQ(lock.error, ENOENT);
}

}  // namespace
