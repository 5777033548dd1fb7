#include "platform/files.h"
#include "platform/strings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>


namespace {

TEST(Paths, BackslashesMapAtTheBoundaryOnly) {
  EXPECT_EQ(NativePath(u"data\\My Maps\\a.txt"), "data/My Maps/a.txt");
  // U+00E9 becomes the two UTF-8 bytes C3 A9.
  EXPECT_EQ(NativePath(u"caf\u00e9\\x"), "caf\xc3\xa9/x");
  EXPECT_EQ(FromNativePath("/home/u/game/launcher"), u"\\home\\u\\game\\launcher");
}

TEST(Paths, TheStatusLineShowsTheDesktopsSeparators) {
  EXPECT_EQ(StatusLinePath(u"data\\My Maps\\a.txt"), u"data/My Maps/a.txt");
  EXPECT_EQ(StatusLinePath(u"big.pak"), u"big.pak");
}

TEST(Paths, FolderAndNameParts) {
  // The folder keeps its trailing backslash, so folder plus name always gives back the path, even
  // when one of them is empty.
  struct Case {
    std::u16string path, folder, name;
  } cases[] = {
      {u"a\\b\\c.txt", u"a\\b\\", u"c.txt"},
      {u"game.exe", u"", u"game.exe"},
      {u"\\home\\u\\launcher", u"\\home\\u\\", u"launcher"},
      {u"dir\\", u"dir\\", u""},
      {u"Mirra: Online\\x", u"Mirra: Online\\", u"x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.path), c.folder);
    EXPECT_EQ(ExtractFileName(c.path), c.name);
  }
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    root_ = std::filesystem::temp_directory_path() / ("files_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(root_);
    // Ends in a backslash, so tests append names directly.
    base_ = FromNativePath(root_.string()) + u"\\";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
  std::u16string base_;
};

// What a removal may delete: a file reached through real folders only.
TEST_F(FilesTest, APlainFileOnAPlainPathHasNoLinkOnItsWay) {
  std::filesystem::create_directories(root_ / "real" / "sub");
  std::ofstream(root_ / "real" / "sub" / "f.txt") << "x";
  std::filesystem::create_directory_symlink(root_ / "real", root_ / "linked");
  std::filesystem::create_symlink(root_ / "real" / "sub" / "f.txt", root_ / "real" / "file-link.txt");
  std::filesystem::create_symlink(root_ / "nowhere", root_ / "real" / "dangling.txt");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(root_);
  struct Case {
    std::u16string path;
    bool plain;
  } cases[] = {{u"real\\sub\\f.txt", true},      {u"linked\\sub\\f.txt", false}, {u"real\\file-link.txt", false},
               {u"real\\dangling.txt", false}, {u"real\\sub", false},           {u"real\\missing.txt", false}};
  for (const Case& c : cases) EXPECT_EQ(IsPlainFileOnPlainPath(c.path), c.plain) << Utf16ToUtf8(c.path);
  EXPECT_NE(RemoveEmptyDirectory(u"real\\sub"), 0) << "it holds a file";
  EXPECT_EQ(DeleteFile(u"real\\sub\\f.txt"), 0);
  EXPECT_EQ(RemoveEmptyDirectory(u"real\\sub"), 0);
  EXPECT_FALSE(std::filesystem::exists(root_ / "real" / "sub"));
  std::filesystem::current_path(previous);
}

TEST_F(FilesTest, ForceDirectoriesAndDeleteTree) {
  ASSERT_EQ(ForceDirectories(base_ + u"a\\b\\c"), 0);
  EXPECT_TRUE(DirectoryExists(base_ + u"a\\b\\c"));
  EXPECT_FALSE(FileExists(base_ + u"a\\b\\c")) << "a folder is not a file";
  std::ofstream(root_ / "a" / "b" / "f.txt") << "x";
  // A deletion that followed this link would walk into the root of the file system.
  std::filesystem::create_symlink("/", root_ / "a" / "link-to-root");
  EXPECT_TRUE(FileExists(base_ + u"a\\b\\f.txt"));
  ASSERT_EQ(DeleteTree(base_ + u"a"), 0);
  EXPECT_FALSE(DirectoryExists(base_ + u"a"));
  EXPECT_TRUE(std::filesystem::exists("/bin")) << "links are removed, not followed";
}

TEST_F(FilesTest, ErrorsAreErrno) {
  std::ofstream(root_ / "plain") << "x";
  EXPECT_EQ(CreateDirectory(base_ + u"plain"), EEXIST);
  EXPECT_NE(ForceDirectories(base_ + u"plain\\sub"), 0) << "a file stands where a folder must be";
  TFileHandle missing = TFileHandle::OpenRead(base_ + u"missing");
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(missing.Error(), ENOENT);
  // Opening a folder read-only succeeds at the system level on Linux, so EISDIR has to come from
  // an explicit check.
  TFileHandle folder = TFileHandle::OpenRead(base_);
  EXPECT_FALSE(folder.IsOpen());
  EXPECT_EQ(folder.Error(), EISDIR);
}

TEST_F(FilesTest, WriteReadAndRename) {
  {
    TFileHandle out = TFileHandle::Create(base_ + u"x.tmp");
    ASSERT_TRUE(out.IsOpen());
    ASSERT_TRUE(out.Write("hello", 5));
    ASSERT_TRUE(out.Flush());
  }
  ASSERT_EQ(RenameFile(base_ + u"x.tmp", base_ + u"x"), 0);
  std::string contents;
  ASSERT_TRUE(ReadWholeFile(base_ + u"x", contents));
  EXPECT_EQ(contents, "hello");
}

// Past every 8 MiB the writes are handed to the disk early; a handle moved
// in the middle of that carries its count on, and nothing is lost.
TEST_F(FilesTest, LongWritesAcrossTheHandOverKeepEveryByte) {
  // Each piece is 65539 bytes, so 300 of them make 19661700 bytes and cross the 8 MiB mark twice,
  // at the 128th and the 256th piece.
  std::string piece(64 * 1024 + 3, '\0');  // odd-sized, as unpacked pieces are
  std::string expected;
  {
    TFileHandle out = TFileHandle::Create(base_ + u"long");
    for (int i = 0; i < 300; ++i) {
      // Each piece starts 31 higher than the one before, so a lost, doubled or swapped neighbour
      // changes the contents.
      for (std::size_t k = 0; k < piece.size(); ++k) piece[k] = static_cast<char>((i * 31 + k) & 0xFF);
      ASSERT_TRUE(out.Write(piece.data(), piece.size())) << "piece " << i;
      expected += piece;
      // Moves out into a temporary and back again, using both move construction and move
      // assignment. It happens after 151 pieces, between the two marks, when the count is partly
      // used up.
      if (i == 150) out = TFileHandle(std::move(out));
    }
    ASSERT_TRUE(out.Flush());
  }
  ASSERT_GT(expected.size(), 16u << 20);
  std::string contents;
  ASSERT_TRUE(ReadWholeFile(base_ + u"long", contents));
  EXPECT_TRUE(contents == expected) << "read " << contents.size() << " bytes of " << expected.size();
}

}  // namespace

namespace {

// A temporary's name: in its target's folder, never one a manifest path can
// name (a manifest path cannot put a backslash inside a name), never longer
// than the folder allows.
TEST(TemporaryPath, NamesNoManifestPathCanMake) {
  // The dot and the ending "\part" add 6 bytes, so with a limit of 255 a name of up to 249 bytes
  // fits whole. 251 would give 257 and must be cut.
  const std::string n251(251, 'n'), n255(255, 'n');
  struct Case {
    std::u16string target;
    std::string folder, prefix;  // the temporary starts with folder + "." + prefix
    bool cut;
  } cases[] = {
      {u"a", "", "a", false},
      {u"a.part", "", "a.part", false},
      {u"dir\\sub\\b c.txt", "dir/sub/", "b c.txt", false},
      {u"\\tmp\\x", "/tmp/", "x", false},
      {u"dir\\" + std::u16string(n251.begin(), n251.end()), "dir/", std::string(232, 'n'), true},
      {std::u16string(n255.begin(), n255.end()), "", std::string(232, 'n'), true},
      {std::u16string(250, u'e') + u"\u00e9", "", std::string(232, 'e'), true},  // 252 bytes
  };
  for (const auto& c : cases) {
    const std::string temporary = TemporaryPath(c.target);
    ASSERT_EQ(temporary.rfind(c.folder, 0), 0u) << temporary;
    const std::string name = temporary.substr(c.folder.size());
    EXPECT_EQ(name.find('/'), std::string::npos) << temporary;
    EXPECT_EQ(name.rfind("." + c.prefix, 0), 0u) << temporary;
    EXPECT_LE(name.size(), 255u) << temporary;
    EXPECT_TRUE(IsTemporaryName(name)) << temporary;
    // Uncut names have an exact length: "a" gives 1 + 1 + 5 = 7. A cut name must differ from that
    // sum, as it carries more than the prefix and the ending.
    EXPECT_EQ(name.size() == 1 + c.prefix.size() + 5, !c.cut) << temporary;
    // No manifest path's file-system form holds a backslash.
    EXPECT_NE(name.find('\\'), std::string::npos) << temporary;
  }
  EXPECT_EQ(TemporaryPath(u"a"), ".a\\part");
  // Long names that share their kept prefix still get temporaries of their own.
  EXPECT_NE(TemporaryPath(std::u16string(251, u'n') + u"1"), TemporaryPath(std::u16string(251, u'n') + u"2"));
  // A temporary needs the leading dot, the ending and something between them; each of these lacks
  // at least one.
  for (const char* name : {"a", "a.part", ".a", "a\\part", ".\\part"}) EXPECT_FALSE(IsTemporaryName(name)) << name;
}

TEST_F(FilesTest, TemporariesAreCreatedExclusivelyAndNeverThroughALink) {
  const std::u16string target = base_ + u"t";
  const std::string temporary = TemporaryPath(target);
  const auto outside = root_ / "outside";
  std::ofstream(outside) << "outside";
  std::filesystem::create_symlink(outside, temporary);
  TFileHandle file = TFileHandle::CreateTemporary(temporary);
  ASSERT_TRUE(file.IsOpen()) << file.Error();
  ASSERT_TRUE(file.Write("new", 3));
  file.Close();
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
  EXPECT_FALSE(std::filesystem::is_symlink(temporary));
  ASSERT_EQ(RenameTemporary(temporary, target, file.Identity()), 0);
  std::ifstream done(root_ / "t");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(done), {}), "new");
}

// Whatever came to stand under a temporary's name after its handle wrote it
// (another run's temporary, a file put in its place) is never renamed over
// the target: only the file the handle wrote is.
TEST_F(FilesTest, ATemporaryIsRenamedOnlyWhenItIsTheFileItsHandleWrote) {
  const std::u16string target = base_ + u"t";
  const std::string temporary = TemporaryPath(target);
  std::ofstream(root_ / "t") << "previous";
  TFileHandle mine = TFileHandle::CreateTemporary(temporary);
  ASSERT_TRUE(mine.IsOpen() && mine.Write("checked", 7));
  ASSERT_TRUE(mine.Identity().known);
  // Another run's CreateTemporary: removes the name, writes a file of its own.
  TFileHandle other = TFileHandle::CreateTemporary(temporary);
  ASSERT_TRUE(other.IsOpen() && other.Write("half", 4));
  other.Close();
  mine.Close();
  EXPECT_EQ(RenameTemporary(temporary, target, mine.Identity()), kForeignTemporary);
  std::ifstream kept(root_ / "t");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "previous");
  EXPECT_TRUE(std::filesystem::exists(temporary)) << "another's temporary is not this handle's to remove";
  // The same bytes under the same name, put there as a new file (which may
  // even get the removed file's number): still not it.
  std::filesystem::remove(temporary);
  std::ofstream(temporary) << "checked";
  std::filesystem::last_write_time(temporary, std::filesystem::last_write_time(temporary) - std::chrono::hours(1));
  EXPECT_EQ(RenameTemporary(temporary, target, mine.Identity()), kForeignTemporary);
  EXPECT_EQ(RenameTemporary(temporary, target, FileIdentity()), kForeignTemporary) << "an unknown identity is no one's";
  std::filesystem::remove(temporary);
  EXPECT_EQ(RenameTemporary(temporary, target, mine.Identity()), ENOENT);
  std::ifstream still(root_ / "t");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(still), {}), "previous");
}

TEST_F(FilesTest, AnIdentityFollowsTheFileNotItsName) {
  const std::u16string target = base_ + u"t";
  const std::string temporary = TemporaryPath(target);
  TFileHandle file = TFileHandle::CreateTemporary(temporary);
  ASSERT_TRUE(file.IsOpen() && file.Write("x", 1));
  TFileHandle moved = std::move(file);
  moved.Close();
  const FileIdentity written = moved.Identity();
  EXPECT_EQ(written.length, 1);
  TFileHandle kept = TFileHandle::OpenKeptTemporary(temporary);
  ASSERT_TRUE(kept.IsOpen());
  EXPECT_TRUE(kept.Identity() == written) << "a kept temporary reopened is the same file";
  kept.Close();
  EXPECT_EQ(RenameTemporary(temporary, target, kept.Identity()), 0);
  EXPECT_TRUE(std::filesystem::exists(root_ / "t"));
}

// A resume state sits beside its temporary under a name of the same kind,
// within the same limit.
TEST_F(FilesTest, ResumeStatesAreNamedAsTemporariesAre) {
  EXPECT_EQ(ResumeStatePath(u"dir\\a"), "dir/.a\\resume");
  const std::string longName = ResumeStatePath(std::u16string(255, u'n'));
  EXPECT_LE(longName.size(), 255u);
  EXPECT_TRUE(IsTemporaryName(longName));
  EXPECT_TRUE(IsTemporaryName(".a\\resume"));
  EXPECT_NE(ResumeStatePath(u"a"), TemporaryPath(u"a"));
  for (const char* name : {"a\\resume", ".\\resume", ".a.resume"}) EXPECT_FALSE(IsTemporaryName(name)) << name;
}

// A kept temporary is opened only when it is a plain file of its own: never
// through a link, never a folder, never a file with a second name; it is
// read from its start, then cut where writing goes on.
TEST_F(FilesTest, AKeptTemporaryIsOpenedOnlyWhenItIsAFileOfItsOwn) {
  const std::string temporary = TemporaryPath(base_ + u"k");
  std::ofstream(temporary) << "0123456789";
  {
    TFileHandle file = TFileHandle::OpenKeptTemporary(temporary);
    ASSERT_TRUE(file.IsOpen()) << file.Error();
    char bytes[16];
    ASSERT_EQ(file.Read(bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "0123");
    ASSERT_TRUE(file.Truncate(4));
    ASSERT_TRUE(file.Write("ab", 2));
  }
  std::ifstream in(temporary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "0123ab");

  const auto outside = root_ / "outside";
  std::ofstream(outside) << "outside";
  const std::string linked = TemporaryPath(base_ + u"l"), named = TemporaryPath(base_ + u"h"),
                    folder = TemporaryPath(base_ + u"f");
  std::filesystem::create_symlink(outside, linked);
  std::filesystem::create_hard_link(outside, named);
  std::filesystem::create_directory(folder);
  for (const std::string& refused : {linked, named, folder, TemporaryPath(base_ + u"missing")}) {
    const TFileHandle file = TFileHandle::OpenKeptTemporary(refused);
    EXPECT_FALSE(file.IsOpen()) << refused;
    EXPECT_NE(file.Error(), 0) << refused;
  }
  std::ifstream still(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(still), {}), "outside");
}

}  // namespace
