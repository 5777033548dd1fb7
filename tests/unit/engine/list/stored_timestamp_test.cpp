/*
 * Checks the small file that keeps a timestamp as eight little-endian bytes, and the rule for when
 * another timestamp is newer. Each test starts with an empty folder from the fixture, plants bytes
 * or a link there, and reads back through ReadStoredTimestamp or straight from the disk. The error
 * tests write into a folder that does not exist.
 */
#include "Units/DownloaderThread/list/stored_timestamp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "tests/support/platform_errors.h"
#include "Units/DownloaderThread/list/attribute_numbers.h"

namespace {

class StoredTimestampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("data_dat_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    path_ = FromNativePath((dir_ / "data.dat").string());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The unnamed stream closes at the end of the statement, so the bytes are in the file before the
  // next read; opening it cuts off what an earlier case wrote.
  void WriteBytes(const std::string& bytes) { std::ofstream(dir_ / "data.dat", std::ios::binary) << bytes; }
  std::filesystem::path dir_;
  std::u16string path_;
};

TEST_F(StoredTimestampTest, ReadForms) {
  struct Case {
    const char* name;
    // The rows pass a length with the literal where the bytes hold zeros, at which a plain C
    // string would end.
    std::string bytes;
    int64_t expected;
  } cases[] = {
      {"one", std::string("\x01\0\0\0\0\0\0\0", 8), 1},
      {"little-endian", std::string("\x01\x02\0\0\0\0\0\0", 8), 0x0201},
      {"negative", std::string(8, '\xff'), -1},
      {"three bytes are the low-order bytes", std::string("\x01\x02\x03", 3), 0x030201},
      {"only the first eight bytes count", std::string("\x05\0\0\0\0\0\0\0\x09", 9), 5},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    WriteBytes(c.bytes);
    EXPECT_EQ(ReadStoredTimestamp(path_), c.expected) << c.name;
  }
}

TEST_F(StoredTimestampTest, MissingFileIsZeroAndNewerRule) {
  EXPECT_EQ(ReadStoredTimestamp(path_), 0);
  EXPECT_TRUE(IsNewer(1, 0));
  WriteBytes(std::string("\x01\0\0\0\0\0\0\0", 8));
  const int64_t stored = ReadStoredTimestamp(path_);
  EXPECT_FALSE(IsNewer(ParseTimestamp("1"), stored)) << "equal is not newer";
  EXPECT_TRUE(IsNewer(ParseTimestamp("2"), stored));
  // As a signed 64-bit number sixteen F digits are -1, which is below the stored 1.
  EXPECT_FALSE(IsNewer(ParseTimestamp("FFFFFFFFFFFFFFFF"), stored)) << "signed comparison";
}

TEST_F(StoredTimestampTest, WriteIsExactlyEightBytesAndLeavesNoTemporary) {
  // Eight different bytes make a wrong order or width visible: the lowest, 08, must come first.
  WriteStoredTimestamp(path_, 0x0102030405060708);
  std::ifstream in(dir_ / "data.dat", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
  // One entry in the folder means that only data.dat is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(StoredTimestampTest, WriteIntoMissingFolderRaises) {
  EXPECT_THROW(WriteStoredTimestamp(path_ + u"\\nowhere\\data.dat", 1), EFileError);
}

// The message names the file as the file system does, with "/" separators.
TEST_F(StoredTimestampTest, WriteErrorShowsTheFileSystemPath) {
  const std::u16string missing = FromNativePath((dir_ / "nowhere" / "data.dat").string());
  try {
    WriteStoredTimestamp(missing, 1);
    // Reached only when the write does not throw; otherwise control goes to the handler.
    FAIL() << "no error";
  } catch (const EFileError& e) {
    EXPECT_EQ(e.Message(), u"Cannot create file \"" + Utf8ToUtf16((dir_ / "nowhere" / "data.dat").string()) +
                               u"\". " + Utf8ToUtf16(ErrorText(kNoSuchFolderError)));
#ifndef _WIN32
    EXPECT_EQ(ErrorText(kNoSuchFolderError), "No such file or directory");
#endif
  }
}

// A link planted where the write's temporary goes is replaced, not written
// through.
TEST_F(StoredTimestampTest, WriteNeverFollowsALinkAtItsTemporary) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine makes no symbolic links";
#endif
  const auto outside = dir_ / "outside";
  std::ofstream(outside) << "outside";
  std::filesystem::create_symlink(outside, TemporaryPath(path_));
  WriteStoredTimestamp(path_, 1);
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
  EXPECT_EQ(ReadStoredTimestamp(path_), 1);
}

}  // namespace
