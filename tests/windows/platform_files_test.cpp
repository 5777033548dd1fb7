// The Windows file calls as the engine relies on them: temporaries and
// resume notes in a folder no list path can name, a kept temporary opened only when it
// is a file of its own, names in any script, the system's error numbers,
// and Windows' own rules that an open or read-only file cannot be replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "tests/support/platform_errors.h"
#include "Units/DownloaderThread/run/support_log.h"

namespace {

TEST(WindowsPaths, APlainFileOnAPlainPathIsNoFolderAndNoneIsMissing) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("plain_test_" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(root / "real" / "sub");
  { std::ofstream(root / "real" / "sub" / "f.txt") << "x"; }
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(root);
  EXPECT_TRUE(IsPlainFileOnPlainPath(u"real\\sub\\f.txt"));
  EXPECT_FALSE(IsPlainFileOnPlainPath(u"real\\sub"));
  EXPECT_FALSE(IsPlainFileOnPlainPath(u"real\\missing.txt"));
  EXPECT_NE(RemoveEmptyDirectory(u"real\\sub"), 0) << "it holds a file";
  EXPECT_EQ(DeleteFile(u"real\\sub\\f.txt"), 0);
  EXPECT_EQ(RemoveEmptyDirectory(u"real\\sub"), 0);
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(root);
}

// The support log's file on Windows: a new file only where nothing stands,
// the last run's moved to the old name at each opening, and bounded.
TEST(WindowsPaths, TheSupportLogRotatesAndStaysBounded) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("support_log_" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(root);
  const std::u16string folder = FromNativePath(root.generic_string() + "/");
  const auto read = [&](const char* name) {
    std::ifstream file(root / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  };
  { std::ofstream(root / "taken.txt") << "x"; }
  TFileHandle taken = TFileHandle::CreateNew(folder + u"taken.txt");
  EXPECT_FALSE(taken.IsOpen());
  EXPECT_EQ(read("taken.txt"), "x");
  for (const char* run : {"first", "second"}) {
    TSupportLog log;
    ASSERT_EQ(log.Open(folder), 0);
    log.Write("start", run);
    for (int i = 0; i < 1200; ++i) log.Write("cause", std::string(1000, 'x'));
  }
  const std::string current = read("launcher-log.txt");
  EXPECT_NE(current.find("start: second\n"), std::string::npos);
  EXPECT_LE(current.size(), TSupportLog::kMaxBytes);
  EXPECT_TRUE(current.ends_with(std::string(TSupportLog::kFullNote)));
  EXPECT_NE(read("launcher-log.old.txt").find("start: first\n"), std::string::npos);
  std::filesystem::remove_all(root);
}

TEST(WindowsPaths, TheStatusLineShowsManifestPathsAsTheyAre) {
  EXPECT_EQ(StatusLinePath(u"data\\My Maps\\a.txt"), u"data\\My Maps\\a.txt");
}

class WindowsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("files_test_" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    root_ = FromNativePath(dir_.string()) + u"\\";
  }
  void TearDown() override {
    // Names with a trailing dot (temporaries, and what a case put in their
    // place) are reached only through "\\?\" paths: the C++ library's
    // removal would drop the dot and never get rid of them.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      const std::wstring name = entry.path().filename().wstring();
      if (name.empty() || name.back() != L'.') continue;
      const std::wstring path = L"\\\\?\\" + entry.path().wstring();
      if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
    }
    std::filesystem::remove_all(dir_);
  }

  void Write(const std::u16string& path, const std::string& bytes) {
    TFileHandle file = TFileHandle::Create(path);
    ASSERT_TRUE(file.IsOpen()) << file.Error();
    ASSERT_TRUE(file.Write(bytes.data(), bytes.size()));
  }
  std::string Read(const std::u16string& path) {
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(path, bytes));
    return bytes;
  }
  // A file-system path (a temporary's) in the "\\?\" form that keeps its
  // trailing dot: the test's own way there, past the calls under test.
  static std::wstring Verbatim(const std::string& native) { return L"\\\\?\\" + Wide(FromNativePath(native)); }
  static std::wstring Wide(const std::u16string& path) {
    std::wstring wide(path.begin(), path.end());
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return wide;
  }
  // The bytes of a temporary, read with the C library.
  static std::string ReadTemporary(const std::string& temporary) {
    std::string bytes;
    std::FILE* file = _wfopen(Verbatim(temporary).c_str(), L"rb");
    EXPECT_NE(file, nullptr) << temporary;
    if (!file) return bytes;
    char buffer[256];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, count);
    std::fclose(file);
    return bytes;
  }

  std::filesystem::path dir_;
  std::u16string root_;
};

// A temporary is in the folder of temporaries beside its target, which the
// path rules refuse to every list, under a name Windows' own tools can
// remove: none on its path ends in a dot or a blank. The folder goes once
// the rename has emptied it.
TEST_F(WindowsFilesTest, ATemporaryIsOutOfReachOfEveryListPath) {
  const std::u16string target = root_ + u"game.pak";
  const std::string temporary = TemporaryPath(target);
  EXPECT_TRUE(temporary.ends_with("/.launcher-part/game.pak.part")) << temporary;
  EXPECT_EQ(temporary.substr(0, temporary.rfind("/.launcher-part/") + 1), NativePath(root_)) << "beside its target";
  FileIdentity written;
  {
    TFileHandle file = TFileHandle::CreateTemporary(temporary);
    ASSERT_TRUE(file.IsOpen()) << file.Error();
    ASSERT_TRUE(file.Write("checked", 7));
    file.Close();
    written = file.Identity();
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / ".launcher-part"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / ".launcher-part" / "game.pak.part"));
  ASSERT_EQ(RenameTemporary(temporary, target, written), 0);
  EXPECT_EQ(Read(target), "checked");
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".launcher-part")) << "the emptied folder stays";
}

TEST_F(WindowsFilesTest, ATemporaryReplacesALeftoverAndFitsTheNameLimit) {
  // ASCII: under Wine a name is also a name of the host's file system, which
  // counts UTF-8 bytes.
  const std::u16string longName(250, u'x');
  const std::u16string target = root_ + longName;
  const std::u16string temporaryName = ExtractFileName(FromNativePath(TemporaryPath(target)));
  EXPECT_LE(temporaryName.size(), 255u);
  FileIdentity written;
  for (const char* content : {"killed run", "this run"}) {
    TFileHandle file = TFileHandle::CreateTemporary(TemporaryPath(target));
    ASSERT_TRUE(file.IsOpen()) << file.Error();
    ASSERT_TRUE(file.Write(content, std::char_traits<char>::length(content)));
    file.Close();
    written = file.Identity();
  }
  ASSERT_EQ(RenameTemporary(TemporaryPath(target), target, written), 0);
  EXPECT_EQ(Read(target), "this run");
  EXPECT_NE(DeleteTemporary(TemporaryPath(target)), 0) << "nothing is left to delete";
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".launcher-part"));
}

// A resume note sits beside its temporary, in the same folder, under a name
// with another ending, within the same name limit. What a cut leaves in a
// game folder is that folder; once the note goes too, so does the folder.
TEST_F(WindowsFilesTest, AResumeNoteIsNamedAsATemporaryIs) {
  const std::u16string target = root_ + u"game.pak";
  const std::string state = ResumeStatePath(target), temporary = TemporaryPath(target);
  EXPECT_TRUE(state.ends_with("/.launcher-part/game.pak.resume")) << state;
  EXPECT_EQ(state.substr(0, state.rfind('/')), temporary.substr(0, temporary.rfind('/'))) << "beside its temporary";
  const std::u16string longTarget = root_ + std::u16string(250, u'x');
  const std::u16string longName = ExtractFileName(FromNativePath(ResumeStatePath(longTarget)));
  EXPECT_LE(longName.size(), 255u);
  EXPECT_NE(ResumeStatePath(longTarget), TemporaryPath(longTarget));

  const struct {
    const char* name;
    bool left;
  } names[] = {
      {".launcher-part", true}, {".LAUNCHER-PART", true},   {"game.pak.part", false},    {"game.pak.resume", false},
      {".x.part.", false},      {".launcher-part.", false}, {"launcher-part", false},    {".launcher-parts", false},
  };
  for (const auto& c : names) EXPECT_EQ(IsTemporaryName(c.name), c.left) << c.name;

  FileIdentity written;
  for (const std::string& path : {temporary, state}) {
    TFileHandle file = TFileHandle::CreateTemporary(path);
    ASSERT_TRUE(file.IsOpen()) << file.Error();
    ASSERT_TRUE(file.Write("note", 4));
    file.Close();
    written = file.Identity();
  }
  EXPECT_EQ(ReadTemporary(state), "note");
  EXPECT_EQ(DeleteTemporary(temporary), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ / ".launcher-part")) << "the note is still in it";
  EXPECT_EQ(DeleteTemporary(state), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".launcher-part"));
}

// What an older launcher left beside a target under the dotted names
// (".NAME.part.", ".NAME.resume.") goes when that target's next temporary
// is made; another target's stays.
TEST_F(WindowsFilesTest, AnOlderLaunchersDottedLeftoversGoWithTheNextTemporary) {
  const std::wstring base = L"\\\\?\\" + Wide(root_);
  for (const wchar_t* name : {L".game.pak.part.", L".game.pak.resume.", L".other.pak.part."}) {
    const HANDLE handle = CreateFileW((base + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(handle);
  }
  TFileHandle file = TFileHandle::CreateTemporary(TemporaryPath(root_ + u"game.pak"));
  ASSERT_TRUE(file.IsOpen()) << file.Error();
  EXPECT_EQ(GetFileAttributesW((base + L".game.pak.part.").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW((base + L".game.pak.resume.").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW((base + L".other.pak.part.").c_str()), INVALID_FILE_ATTRIBUTES);
}

// The folder's name is the launcher's: a file standing there, read-only
// even (a player's copy), is removed and the folder made in its place.
TEST_F(WindowsFilesTest, AFileAtTheFoldersNameMakesWay) {
  Write(root_ + u".launcher-part", "in the way");
  ASSERT_TRUE(SetFileAttributesW(Wide(root_ + u".launcher-part").c_str(), FILE_ATTRIBUTE_READONLY));
  TFileHandle file = TFileHandle::CreateTemporary(TemporaryPath(root_ + u"game.pak"));
  ASSERT_TRUE(file.IsOpen()) << file.Error();
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / ".launcher-part"));
}

// The commit thread renames temporaries out of the folder and removes it
// once empty while the writers create the next ones in it: a writer that
// finds it gone makes it again, and no temporary fails.
TEST_F(WindowsFilesTest, TemporariesAreMadeWhileAnotherThreadEmptiesTheFolder) {
  constexpr int kRounds = 150;
  std::mutex lock;
  std::string failures;
  const auto failed = [&](const char* what, int error) {
    const std::lock_guard<std::mutex> hold(lock);
    failures += std::string(" ") + what + " " + std::to_string(error);
  };
  const auto writeAndCommit = [&](const std::u16string& prefix) {
    for (int i = 0; i < kRounds; ++i) {
      const std::u16string target = root_ + prefix + Utf8ToUtf16(std::to_string(i % 4));
      const std::string temporary = TemporaryPath(target);
      TFileHandle file = TFileHandle::CreateTemporary(temporary);
      if (!file.IsOpen() || !file.Write("x", 1)) {
        failed("create", file.Error());
        continue;
      }
      file.Close();
      if (const int error = RenameTemporary(temporary, target, file.Identity())) failed("rename", error);
    }
  };
  std::thread writer(writeAndCommit, u"a"), committer(writeAndCommit, u"b");
  writer.join();
  committer.join();
  EXPECT_EQ(failures, "");
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".launcher-part"));
}

// A kept temporary is opened only when it is a plain file of its own: never
// a folder, never a file with a second name, never a missing one; it is
// read from its start, then cut where writing goes on.
TEST_F(WindowsFilesTest, AKeptTemporaryIsOpenedOnlyWhenItIsAFileOfItsOwn) {
  const std::string temporary = TemporaryPath(root_ + u"k");
  {
    TFileHandle file = TFileHandle::CreateTemporary(temporary);
    ASSERT_TRUE(file.IsOpen()) << file.Error();
    ASSERT_TRUE(file.Write("0123456789", 10));
  }
  {
    TFileHandle file = TFileHandle::OpenKeptTemporary(temporary);
    ASSERT_TRUE(file.IsOpen()) << file.Error();
    char bytes[16];
    ASSERT_EQ(file.Read(bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "0123");
    ASSERT_TRUE(file.Truncate(4));
    ASSERT_TRUE(file.Write("ab", 2));
  }
  EXPECT_EQ(ReadTemporary(temporary), "0123ab");

  const std::u16string outside = root_ + u"outside";
  Write(outside, "outside");
  const std::string named = TemporaryPath(root_ + u"h"), folder = TemporaryPath(root_ + u"f");
  // A second name of a file elsewhere, as a player's tool or an attacker
  // could leave it: Windows counts the names.
  ASSERT_TRUE(CreateHardLinkW(Verbatim(named).c_str(), Wide(outside).c_str(), nullptr)) << GetLastError();
  ASSERT_TRUE(CreateDirectoryW(Verbatim(folder).c_str(), nullptr)) << GetLastError();
  for (const std::string& refused : {named, folder, TemporaryPath(root_ + u"missing")}) {
    const TFileHandle file = TFileHandle::OpenKeptTemporary(refused);
    EXPECT_FALSE(file.IsOpen()) << refused;
    EXPECT_NE(file.Error(), 0) << refused;
  }
  EXPECT_EQ(Read(outside), "outside");
  EXPECT_EQ(ReadTemporary(named), "outside") << "the second name is still there, untouched";
}

// Where the system lets this user make a symbolic link (Windows with
// developer mode on), a kept temporary that is one is refused and what it
// points to stays as it was. Wine's CreateSymbolicLinkW reports success and
// makes nothing: the case is skipped there.
TEST_F(WindowsFilesTest, AKeptTemporaryThatIsASymbolicLinkIsRefused) {
  const std::u16string outside = root_ + u"outside";
  Write(outside, "outside");
  const std::string linked = TemporaryPath(root_ + u"l");
  std::filesystem::create_directories(dir_ / ".launcher-part");
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const bool made = CreateSymbolicLinkW(Verbatim(linked).c_str(), Wide(outside).c_str(), kUnprivileged) &&
                    GetFileAttributesW(Verbatim(linked).c_str()) != INVALID_FILE_ATTRIBUTES;
  if (!made) GTEST_SKIP() << "this system made no symbolic link";
  const TFileHandle file = TFileHandle::OpenKeptTemporary(linked);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_NE(file.Error(), 0);
  EXPECT_EQ(Read(outside), "outside");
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
  FileIdentity written;
  {
    TFileHandle file = TFileHandle::CreateTemporary(temporary);
    ASSERT_TRUE(file.IsOpen());
    ASSERT_TRUE(file.Write("new", 3));
    file.Close();
    written = file.Identity();
  }
  {
    // As a running game holds its files: opened without leave to delete.
    std::FILE* held = _wfopen(reinterpret_cast<const wchar_t*>(target.c_str()), L"rb");
    ASSERT_NE(held, nullptr);
    EXPECT_NE(RenameTemporary(temporary, target, written), 0) << "Windows refuses to replace an open file";
    std::fclose(held);
  }
  EXPECT_EQ(Read(target), "old");
  ASSERT_EQ(RenameTemporary(temporary, target, written), 0);
  EXPECT_EQ(Read(target), "new");
}

// A read-only file refuses deletion and a rename over it, even to its owner
// (the self-update's script met that); AllowReplacing clears the attribute.
TEST_F(WindowsFilesTest, AReadOnlyFileIsMadeReplaceable) {
  const std::u16string file = root_ + u"launcher.exe";
  Write(file, "old");
  const std::wstring wide = Wide(file);
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(DeleteFile(file), 0) << "a read-only file refuses deletion";
  EXPECT_EQ(AllowReplacing(file), 0);
  EXPECT_EQ(GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(AllowReplacing(file), 0) << "nothing left to clear";
  EXPECT_EQ(DeleteFile(file), 0);
  EXPECT_EQ(AllowReplacing(root_ + u"missing"), kNoSuchFileError);
}

// While its handle is open no other run can replace a temporary (it is
// not shared for deletion); once closed, whatever is swapped in under its
// name (another file of the same size, the first one moved aside) is never
// renamed over the target: only the file the handle wrote is (its volume
// and file id).
TEST_F(WindowsFilesTest, ATemporaryIsRenamedOnlyWhenItIsTheFileItsHandleWrote) {
  const std::u16string target = root_ + u"big.pak";
  Write(target, "previous");
  const std::string temporary = TemporaryPath(target);
  TFileHandle mine = TFileHandle::CreateTemporary(temporary);
  ASSERT_TRUE(mine.IsOpen() && mine.Write("checked", 7));
  EXPECT_FALSE(TFileHandle::CreateTemporary(temporary).IsOpen()) << "an open temporary cannot be replaced";
  mine.Close();
  ASSERT_TRUE(mine.Identity().known);
  const std::wstring aside = Verbatim(dir_.string() + "/aside");
  ASSERT_TRUE(MoveFileW(Verbatim(temporary).c_str(), aside.c_str())) << GetLastError();
  {
    TFileHandle other = TFileHandle::CreateTemporary(temporary);
    ASSERT_TRUE(other.IsOpen() && other.Write("halfway", 7));
  }
  EXPECT_EQ(RenameTemporary(temporary, target, mine.Identity()), kForeignTemporary);
  EXPECT_EQ(Read(target), "previous");
  EXPECT_EQ(ReadTemporary(temporary), "halfway") << "another's temporary is not this handle's to remove";
  EXPECT_EQ(RenameTemporary(temporary, target, FileIdentity()), kForeignTemporary);
  // Its own file back under the name: that one goes.
  ASSERT_TRUE(MoveFileExW(aside.c_str(), Verbatim(temporary).c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
  EXPECT_EQ(RenameTemporary(temporary, target, mine.Identity()), 0);
  EXPECT_EQ(Read(target), "checked");
}

// A folder at a temporary's name: an empty one makes way, one with a file in
// it stays and gives its own reason.
TEST_F(WindowsFilesTest, AnEmptyFolderAtATemporaryMakesWayAndAFullOneSaysWhy) {
  const std::string temporary = TemporaryPath(root_ + u"world.pak");
  std::filesystem::create_directories(dir_ / ".launcher-part");
  ASSERT_TRUE(CreateDirectoryW(Verbatim(temporary).c_str(), nullptr));
  {
    TFileHandle file = TFileHandle::CreateTemporary(temporary);
    EXPECT_TRUE(file.IsOpen()) << file.Error();
  }
  ASSERT_EQ(DeleteTemporary(temporary), 0);
  std::filesystem::create_directories(dir_ / ".launcher-part");
  ASSERT_TRUE(CreateDirectoryW(Verbatim(temporary).c_str(), nullptr));
  const std::wstring inside = Verbatim(temporary) + L"\\kept";
  const HANDLE kept = CreateFileW(inside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(kept, INVALID_HANDLE_VALUE);
  CloseHandle(kept);
  EXPECT_EQ(MakeWayForTemporary(temporary), ERROR_DIR_NOT_EMPTY);
  TFileHandle file = TFileHandle::CreateTemporary(temporary);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Error(), ERROR_DIR_NOT_EMPTY);
  EXPECT_NE(GetFileAttributesW(inside.c_str()), INVALID_FILE_ATTRIBUTES) << "what is in it stays";
  DeleteFileW(inside.c_str());
  RemoveDirectoryW(Verbatim(temporary).c_str());
}

// The game folder's lock: a file that no one else may open for writing
// while it is held, whose bytes say who holds it, free again once let go.
TEST_F(WindowsFilesTest, OneProcessHoldsAGameFolderUntilItLetsGo) {
  const FolderLockResult lock = LockGameFolder(root_);
  ASSERT_EQ(lock.hold, FolderHold::Taken) << lock.error;
  EXPECT_EQ(lock.lockPath, root_ + u".launcher.lock");
  const std::wstring path = Wide(lock.lockPath);
  const HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  std::string holder;
  EXPECT_TRUE(ReadWholeFile(lock.lockPath, holder));
  EXPECT_EQ(holder, std::to_string(GetCurrentProcessId()) + "\n");
  ReleaseGameFolder();
  const HANDLE after = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(after, INVALID_HANDLE_VALUE) << GetLastError();
  if (after != INVALID_HANDLE_VALUE) CloseHandle(after);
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
