// The Windows file calls as the engine relies on them: temporaries no list
// path can name, names in any script, the system's error numbers, and
// Windows' own rule that an open file cannot be replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "tests/support/platform_errors.h"

namespace {

// Checks the platform file calls against real files, in a folder named after the process id so
// that runs side by side stay apart. The tests hand paths to those calls as UTF-16 built on root_,
// while dir_ names the same folder for std::filesystem, which sets up and clears away. Replacing a
// file takes a fixed order: write the temporary, let its handle go out of scope, then rename it
// over the target. The renaming, deleting and folder-making calls return 0 on success, so a
// refusal shows as a nonzero result.
class WindowsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("files_test_" + std::to_string(GetCurrentProcessId()));
    // Process ids come round again, so a killed run may have left a folder of this name.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Ends in a backslash, so tests append bare names to it.
    root_ = FromNativePath(dir_.string()) + u"\\";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Write(const std::u16string& path, const std::string& bytes) {
    TFileHandle file = TFileHandle::Create(path);
    // A failed ASSERT leaves only this helper; the calling test runs on and fails at its later
    // checks.
    ASSERT_TRUE(file.IsOpen()) << file.Error();
    ASSERT_TRUE(file.Write(bytes.data(), bytes.size()));
  }
  std::string Read(const std::u16string& path) {
    std::string bytes;
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(ReadWholeFile(path, bytes));
    return bytes;
  }

  std::filesystem::path dir_;
  std::u16string root_;
};

TEST_F(WindowsFilesTest, ATemporaryIsOutOfReachOfEveryListPath) {
  const std::u16string target = root_ + u"game.pak";
  const std::string temporary = TemporaryPath(target);
  EXPECT_TRUE(temporary.ends_with("/.game.pak.part.")) << temporary;
  EXPECT_TRUE(IsTemporaryName(".game.pak.part."));
  {
    TFileHandle file = TFileHandle::CreateTemporary(temporary);
    ASSERT_TRUE(file.IsOpen()) << file.Error();
    ASSERT_TRUE(file.Write("checked", 7));
  }
  // The list naming the temporary's very name reaches another file: the
  // system drops the trailing dot of an ordinary path.
  Write(root_ + u".game.pak.part.", "from the list");
  EXPECT_EQ(Read(root_ + u".game.pak.part"), "from the list");
  // Must move the file holding "checked"; had both names met in one file, the target would read
  // "from the list".
  ASSERT_EQ(RenameTemporary(temporary, target), 0);
  EXPECT_EQ(Read(target), "checked");
  EXPECT_EQ(Read(root_ + u".game.pak.part"), "from the list");
}

TEST_F(WindowsFilesTest, ATemporaryReplacesALeftoverAndFitsTheNameLimit) {
  // ASCII: under Wine a name is also a name of the host's file system, which
  // counts UTF-8 bytes.
  const std::u16string longName(250, u'x');
  const std::u16string target = root_ + longName;
  const std::u16string temporaryName = ExtractFileName(FromNativePath(TemporaryPath(target)));
  // The plain pattern, a dot before and ".part." after, would make 250 + 7 = 257 characters, so
  // the name has to be shortened.
  EXPECT_LE(temporaryName.size(), 255u);
  // The first pass leaves its temporary behind, as a killed run does. The second text is shorter,
  // so a leftover that was not emptied would read "this runun".
  for (const char* content : {"killed run", "this run"}) {
    TFileHandle file = TFileHandle::CreateTemporary(TemporaryPath(target));
    ASSERT_TRUE(file.IsOpen()) << file.Error();
    ASSERT_TRUE(file.Write(content, std::char_traits<char>::length(content)));
  }
  ASSERT_EQ(RenameTemporary(TemporaryPath(target), target), 0);
  EXPECT_EQ(Read(target), "this run");
  EXPECT_NE(DeleteTemporary(TemporaryPath(target)), 0) << "nothing is left to delete";
}

TEST_F(WindowsFilesTest, NamesInAnyScriptReachTheFileSystem) {
  const std::u16string folder = root_ + u"данные\\名前 é";
  ASSERT_EQ(ForceDirectories(folder), 0);
  EXPECT_TRUE(DirectoryExists(folder));
  Write(folder + u"\\ملف.txt", "bytes");
  EXPECT_TRUE(FileExists(folder + u"\\ملف.txt"));
  EXPECT_EQ(Read(folder + u"\\ملف.txt"), "bytes");
  // Looked up by another route: a wrong encoding used alike for writing and reading would pass the
  // checks above.
  EXPECT_TRUE(std::filesystem::exists(dir_ / std::filesystem::path(u8"данные/名前 é/ملف.txt")));
}

TEST_F(WindowsFilesTest, FailuresCarryTheSystemsErrorNumbers) {
  // Windows tells a missing file from a missing parent folder, so each has its own number.
  struct Case {
    const char* what;
    std::u16string path;
    int error;
  } cases[] = {
      {"a missing file", root_ + u"missing", kNoSuchFileError},
      {"a file in a missing folder", root_ + u"no folder\\file", kNoSuchFolderError},
  };
  for (const Case& c : cases) {
    TFileHandle file = TFileHandle::OpenRead(c.path);
    EXPECT_FALSE(file.IsOpen()) << c.what;
    EXPECT_EQ(file.Error(), c.error) << c.what;
  }
  EXPECT_EQ(DeleteFile(root_ + u"missing"), kNoSuchFileError);
  EXPECT_FALSE(ErrorText(kNoSuchFileError).empty());
}

TEST_F(WindowsFilesTest, AnOpenFileCannotBeReplacedButAClosedOneIs) {
  const std::u16string target = root_ + u"game.exe";
  Write(target, "old");
  const std::string temporary = TemporaryPath(target);
  {
    TFileHandle file = TFileHandle::CreateTemporary(temporary);
    ASSERT_TRUE(file.IsOpen());
    ASSERT_TRUE(file.Write("new", 3));
  }
  {
    // As a running game holds its files: opened without leave to delete.
    std::FILE* held = _wfopen(reinterpret_cast<const wchar_t*>(target.c_str()), L"rb");
    ASSERT_NE(held, nullptr);
    EXPECT_NE(RenameTemporary(temporary, target), 0) << "Windows refuses to replace an open file";
    std::fclose(held);
  }
  // The refused rename must harm neither file: the target keeps its content, and the temporary
  // remains for the second try below.
  EXPECT_EQ(Read(target), "old");
  ASSERT_EQ(RenameTemporary(temporary, target), 0);
  EXPECT_EQ(Read(target), "new");
}

TEST_F(WindowsFilesTest, DeleteTreeEmptiesAndRemovesAFolder) {
  ASSERT_EQ(ForceDirectories(root_ + u"backup\\a\\b"), 0);
  // One file lies two levels down and one at the top, because Windows removes only empty folders
  // and the deletion has to work from the inside out.
  Write(root_ + u"backup\\a\\b\\file", "x");
  Write(root_ + u"backup\\top", "y");
  EXPECT_EQ(DeleteTree(root_ + u"backup"), 0);
  EXPECT_FALSE(DirectoryExists(root_ + u"backup"));
  EXPECT_NE(DeleteTree(root_ + u"backup"), 0) << "a missing folder is an error";
}

}  // namespace
