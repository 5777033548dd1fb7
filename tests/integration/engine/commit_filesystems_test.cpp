// A transfer's files on two file systems: a folder of the game that is a
// mount of another disk. Each file system is flushed, once, before any file
// takes its place. The flush given to CommitFiles is the real one; the test
// only notes the file system of each path it is handed.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/reliability/tmpfs_mount.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_folder.h"
#include "Units/DownloaderThread/commit/commit.h"

namespace {

namespace fs = std::filesystem;

fs::path MadeFolder(const fs::path& folder) {
  fs::create_directories(folder);
  return folder;
}

dev_t DeviceOf(const fs::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

class CommitFileSystemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!mount_.Mounted()) GTEST_SKIP() << mount_.Error();
    gameDevice_ = DeviceOf(game_.Path());
    diskDevice_ = DeviceOf(game_ / "disk");
    ASSERT_NE(gameDevice_, diskDevice_);
  }

  // A checked file of `content` waiting in its temporary beside `relative`.
  FinishedFile Finished(const std::string& relative, const std::string& content) {
    const std::u16string target = FromNativePath((game_ / relative).string());
    FinishedFile file{TemporaryPath(target), target, false, {}};
    TFileHandle out = TFileHandle::CreateTemporary(file.temporary);
    EXPECT_TRUE(out.IsOpen() && out.Write(content.data(), content.size())) << file.temporary;
    out.Close();
    file.written = out.Identity();
    return file;
  }

  // Flushes as the launcher does, counting the flushes of each file system;
  // `failing`, when set, answers EIO for its file system instead.
  FileSystemFlush CountingFlush(dev_t failing = 0) {
    return [this, failing](const std::string& path) {
      const dev_t device = DeviceOf(path);
      ++flushes_[device];
      return device == failing ? EIO : FlushFileSystem(path);
    };
  }

  TempFolder game_{"commit-filesystems"};
  TmpfsMount mount_{MadeFolder(game_ / "disk"), 1 << 20};
  dev_t gameDevice_ = 0, diskDevice_ = 0;
  std::map<dev_t, int> flushes_;
};

TEST_F(CommitFileSystemsTest, EachFileSystemIsFlushedOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    bool onGame, onDisk;  // whose flush is expected
  } cases[] = {
      {"the game's own", {"a.dat", "b.dat"}, true, false},
      {"the mounted folder's only", {"disk/a.dat", "disk/b.dat"}, false, true},
      {"the game's first", {"a.dat", "disk/b.dat"}, true, true},
      {"the mounted folder's first, then back and forth", {"disk/a.dat", "b.dat", "disk/c.dat", "d.dat"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    flushes_.clear();
    std::vector<FinishedFile> files;
    for (const std::string& path : c.paths) files.push_back(Finished(path, "new " + path));
    const CommitFailure failure = CommitFiles(files, CountingFlush());
    EXPECT_EQ(failure.error, 0);
    std::map<dev_t, int> expected;
    if (c.onGame) expected[gameDevice_] = 1;
    if (c.onDisk) expected[diskDevice_] = 1;
    EXPECT_EQ(flushes_, expected);
    for (const std::string& path : c.paths) EXPECT_EQ(ReadFileBytes(game_ / path), "new " + path) << path;
  }
}

// A file system whose flush fails keeps its files' previous copies; the
// files on the other take their places. The first file that failed is the
// one reported.
TEST_F(CommitFileSystemsTest, AFailedFlushStopsOnlyItsFileSystemsFiles) {
  for (const std::string path : {"a.dat", "disk/b.dat", "c.dat", "disk/d.dat"})
    std::ofstream(game_ / path) << "old " << path;
  std::vector<FinishedFile> files;
  for (const std::string path : {"a.dat", "disk/b.dat", "c.dat", "disk/d.dat"})
    files.push_back(Finished(path, "new " + path));
  const CommitFailure failure = CommitFiles(files, CountingFlush(diskDevice_));
  EXPECT_EQ(failure.error, EIO);
  EXPECT_EQ(failure.target, files[1].target);
  EXPECT_EQ(ReadFileBytes(game_ / "a.dat"), "new a.dat");
  EXPECT_EQ(ReadFileBytes(game_ / "disk/b.dat"), "old disk/b.dat");
  EXPECT_EQ(ReadFileBytes(game_ / "c.dat"), "new c.dat");
  EXPECT_EQ(ReadFileBytes(game_ / "disk/d.dat"), "old disk/d.dat");
  for (const FinishedFile& file : files) EXPECT_FALSE(fs::exists(file.temporary)) << file.temporary;
}

// A temporary swapped for another file under the same name before the
// commit (another run's, however it got there) does not take the target's
// place, and is not this run's to remove; the other files go in.
TEST_F(CommitFileSystemsTest, ASwappedTemporaryKeepsThePreviousCopy) {
  for (const std::string path : {"a.dat", "b.dat"}) std::ofstream(game_ / path) << "old " << path;
  std::vector<FinishedFile> files = {Finished("a.dat", "new a.dat"), Finished("b.dat", "new b.dat")};
  fs::rename(files[0].temporary, game_ / "checked aside");
  std::ofstream(files[0].temporary) << "another run's bytes";
  const CommitFailure failure = CommitFiles(files, CountingFlush());
  EXPECT_EQ(failure.error, kForeignTemporary);
  EXPECT_EQ(failure.target, files[0].target);
  EXPECT_EQ(ReadFileBytes(game_ / "a.dat"), "old a.dat");
  EXPECT_EQ(ReadFileBytes(files[0].temporary), "another run's bytes");
  EXPECT_EQ(ReadFileBytes(game_ / "b.dat"), "new b.dat");
}

}  // namespace
