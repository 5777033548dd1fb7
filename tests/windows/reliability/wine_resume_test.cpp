// A large file's cut download against the Windows build: the fault server
// runs here, launcher-console.exe under Wine. A cut in mid-object is asked
// again in the same run with a Range from the last block end; a run whose
// one attempt is cut keeps the temporary and its note under their Windows
// names (".launcher-part\big.pak.part", ".launcher-part\big.pak.resume"),
// and the next run goes on from them, leaving no folder of temporaries; a
// kept temporary that has a second name (a hard link made on
// this side, which Windows counts as a name of the file) is not written
// through: the object comes whole and the other name's file stays as it was.
// A game folder a cut run left goes whole with cmd's rmdir /s, and a folder
// of temporaries that is a link is neither gone on from nor written through.
// Runs when LAUNCHER_WINDOWS_CONSOLE names that program and LAUNCHER_WINE the
// script that runs it (the test command's windows stage sets both); skipped
// otherwise.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/bz2_samples.h"
#include "tests/support/fault_server.h"
#include "tests/support/game_folder.h"
#include "tests/support/shell_command.h"
#include "tests/windows/reliability/wine_console.h"
#include "Units/DownloaderThread/plan/requests.h"
#include "Units/DownloaderThread/unpack/block_scanner.h"

namespace {

namespace fs = std::filesystem;

// How each run unpacks: on the transfer's own thread, or on the pool.
struct Threads {
  const char* what;
  const char* option;
};
constexpr Threads kOneThread{"one thread", "--unpack-threads 1"}, kPool{"pool", "--unpack-threads 0"};

class WineResumeTest : public WineConsoleTest {
 protected:
  void SetUp() override {
    WineConsoleTest::SetUp();
    if (IsSkipped()) return;
    // Six blocks of 100 kB, claimed large: fetched with a GET of its own.
    big_ = ServedFile::Make("big.pak", GeneratedContent(560000, 7));
    big_.stream = Bz2Pack(big_.content, 1);
    big_.size = kLargeFile + 1;
    TBz2BlockFinder finder;
    std::vector<Bz2BlockBits> blocks;
    finder.Feed(big_.stream.data(), big_.stream.size(), blocks);
    for (const Bz2BlockBits& block : blocks) blockStarts_.push_back(static_cast<int64_t>(block.startBit / 8));
    blockStarts_.push_back(static_cast<int64_t>(finder.OpenBit() / 8));
    ASSERT_GE(blockStarts_.size(), 6u);
    // Inside the fourth block: three whole blocks are in the temporary.
    cut_ = static_cast<std::size_t>((blockStarts_[3] + blockStarts_[4]) / 2);
  }

  // A server for one file whose object is answered first cut after `cut_`
  // bytes, then whole; both answer a Range request.
  void Script(FaultServer& server) const {
    server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, {big_})));
    FaultResponse cut = FaultResponse::Bytes(big_.stream);
    cut.servesRanges = true;
    cut.cutAfter = cut_;
    FaultResponse whole = FaultResponse::Bytes(big_.stream);
    whole.servesRanges = true;
    server.On("GET", ObjectPath(big_), cut);
    server.On("GET", ObjectPath(big_), whole);
  }

  // The Windows console in the game folder; its exit code and output.
  ShellResult RunConsole(const std::string& address, const std::string& options) {
    ShellResult result = RunShell("cd '" + game_.string() + "' && timeout 120 '" + wine_ + "' '" + console_ + "' " +
                                  options + " " + address);
    std::erase(result.output, '\r');
    return result;
  }

  // What a run left in the game folder's folder of temporaries, and any
  // name that ends in a dot or a blank (Windows' own tools cannot remove
  // those), by their paths in the game folder.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(game_)) {
      const std::string path = entry.path().lexically_relative(game_).generic_string();
      if ((path.starts_with(".launcher-part/") && !entry.is_directory()) || path.ends_with('.') || path.ends_with(' '))
        found.push_back(path);
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // The Range of each of the object's requests ("" for none).
  std::vector<std::string> Ranges(const FaultServer& server) const {
    std::vector<std::string> ranges;
    for (const RecordedRequest& request : server.Requests())
      if (request.path == ObjectPath(big_)) ranges.push_back(request.Header("Range"));
    return ranges;
  }

  // A request that goes on after the cut: "bytes=FIRST-" from a block's
  // start, past the first block, no further back than the block the cut fell
  // into (with the few bytes held back before a marker may be whole).
  void ExpectRangeFromTheCutsBlock(const std::string& range) const {
    ASSERT_EQ(range.rfind("bytes=", 0), 0u) << range;
    ASSERT_EQ(range.back(), '-') << range;
    const int64_t from = std::stoll(range.substr(6));
    EXPECT_TRUE(std::find(blockStarts_.begin() + 1, blockStarts_.end(), from) != blockStarts_.end()) << from;
    int64_t longest = 0;
    for (std::size_t k = 1; k < blockStarts_.size(); ++k)
      longest = std::max(longest, blockStarts_[k] - blockStarts_[k - 1]);
    EXPECT_LE(static_cast<int64_t>(cut_) - from, longest + 6) << from;
    EXPECT_LE(from, static_cast<int64_t>(cut_));
  }

  void ExpectNotWrittenThrough(const std::function<void(const fs::path& temporary, const fs::path& outside)>& replace);

  // The run ended with the file whole and nothing left, its second request
  // for the object a range from the block the cut fell into; the folder is
  // emptied for the next case.
  void ExpectWentOnFromTheCut(const ShellResult& out, const FaultServer& server) {
    EXPECT_NE(out.output.find("You may start the game"), std::string::npos) << out.output;
    EXPECT_TRUE(ReadLocal(big_.path) == big_.content);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(fs::symlink_status(game_ / kFolder))) << "the emptied folder of temporaries stays";
    const std::vector<std::string> ranges = Ranges(server);
    EXPECT_EQ(ranges.size(), 2u);
    if (ranges.size() == 2) {
      EXPECT_EQ(ranges[0], "");
      ExpectRangeFromTheCutsBlock(ranges[1]);
    }
    for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
  }

  // A run told to ask once, cut by `server` (scripted here): it keeps the
  // previous copy, the temporary and its note.
  void CutAndKeep(FaultServer& server, const Threads& threads) {
    WriteLocal(big_.path, "previous copy");
    Script(server);
    const ShellResult cutRun = RunConsole(server.BaseUrl(), std::string("--retries 0 ") + threads.option);
    EXPECT_EQ(cutRun.exitCode, 1) << cutRun.output;
    ASSERT_EQ(Leftovers(), kKept);
  }

  static constexpr const char* kFolder = ".launcher-part";
  const std::vector<std::string> kKept = {".launcher-part/big.pak.part", ".launcher-part/big.pak.resume"};
  ServedFile big_;
  std::vector<int64_t> blockStarts_;
  std::size_t cut_ = 0;
};

// With the default retries: the first pause (2 s), then the rest from the
// block the cut fell into, into the same temporary.
TEST_F(WineResumeTest, ACutLargeFileIsAskedAgainInTheSameRunAndArrivesWhole) {
  for (const Threads& threads : {kOneThread, kPool}) {
    SCOPED_TRACE(threads.what);
    WriteLocal(big_.path, "previous copy");
    FaultServer server;
    Script(server);
    const ShellResult out = RunConsole(server.BaseUrl(), threads.option);
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_NE(out.output.find("Resuming big.pak"), std::string::npos) << out.output;
    ExpectWentOnFromTheCut(out, server);
  }
}

// One attempt, cut: the temporary and its note stay under their Windows
// names, the previous copy in place; the next run asks only for the rest,
// whichever way either run unpacks, and leaves nothing behind.
TEST_F(WineResumeTest, TheNextRunGoesOnFromWhatACutRunKept) {
  const std::pair<Threads, Threads> runs[] = {
      {kOneThread, kOneThread}, {kPool, kPool}, {kOneThread, kPool}, {kPool, kOneThread}};
  for (const auto& [first, next] : runs) {
    SCOPED_TRACE(std::string("cut on ") + first.what + ", resumed on " + next.what);
    WriteLocal(big_.path, "previous copy");
    FaultServer server;
    Script(server);
    const ShellResult cutRun = RunConsole(server.BaseUrl(), std::string("--retries 0 ") + first.option);
    EXPECT_EQ(cutRun.exitCode, 1) << cutRun.output;
    EXPECT_NE(cutRun.output.find("Could not update files"), std::string::npos) << cutRun.output;
    EXPECT_EQ(ReadLocal(big_.path), "previous copy");
    ASSERT_EQ(Leftovers(), kKept);
    EXPECT_EQ(ReadFileBytes(game_ / kFolder / "big.pak.resume").rfind("launcher resume 1\n", 0), 0u);

    const ShellResult out = RunConsole(server.BaseUrl(), next.option);
    EXPECT_EQ(out.exitCode, 0) << out.output;
    ExpectWentOnFromTheCut(out, server);
  }
}

// A player who gives up after a cut removes the game folder with Windows'
// own tools: cmd's rmdir /s takes the kept temporary and its note with it.
// (Names that end in a dot it cannot remove, and then it removes nothing at
// all and still says "Success.", under Wine as on Windows.)
TEST_F(WineResumeTest, RmdirRemovesAGameFolderACutRunLeft) {
  FaultServer server;
  ASSERT_NO_FATAL_FAILURE(CutAndKeep(server, kPool));
  std::string windowsPath = "Z:" + game_.string();
  std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
  // From outside it: no folder that is a process's current one can go.
  const ShellResult removal = RunShell("cd '" + game_.parent_path().string() + "' && timeout 60 '" + wine_ +
                                       "' cmd /c rmdir /s /q '" + windowsPath + "'");
  EXPECT_EQ(removal.exitCode, 0) << removal.output;
  std::string left;
  if (fs::exists(game_))
    for (const auto& entry : fs::recursive_directory_iterator(game_)) left += " " + entry.path().string();
  EXPECT_FALSE(fs::exists(fs::symlink_status(game_))) << removal.output << left;
  fs::create_directories(game_);
}

// A kept temporary that is also a file outside the folder is neither read
// on from nor written through: the object is fetched whole, the other file
// keeps its bytes, and no name in the folder leads to it any more. `replace`
// makes the temporary such a file, on the Linux side of Wine's drive, after
// a cut run kept it.
void WineResumeTest::ExpectNotWrittenThrough(const std::function<void(const fs::path&, const fs::path&)>& replace) {
  const fs::path temporary = game_ / kFolder / "big.pak.part", outside = temp_ / "outside.bin";
  for (const Threads& threads : {kOneThread, kPool}) {
    SCOPED_TRACE(threads.what);
    fs::remove(outside);
    FaultServer server;
    ASSERT_NO_FATAL_FAILURE(CutAndKeep(server, threads));
    replace(temporary, outside);
    const std::string outsideBefore = ReadFileBytes(outside);
    ASSERT_FALSE(outsideBefore.empty());

    const ShellResult out = RunConsole(server.BaseUrl(), threads.option);
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_TRUE(ReadLocal(big_.path) == big_.content);
    EXPECT_FALSE(fs::is_symlink(game_ / "big.pak"));
    EXPECT_EQ(fs::hard_link_count(game_ / "big.pak"), 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    EXPECT_FALSE(fs::exists(game_ / kFolder / "big.pak.resume"));
    const std::vector<std::string> ranges = Ranges(server);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[1], "") << "fetched whole";
    EXPECT_TRUE(fs::is_regular_file(outside)) << "the other file was moved";
    if (fs::is_regular_file(outside)) {
      EXPECT_TRUE(ReadFileBytes(outside) == outsideBefore) << "the other file was written";
      EXPECT_EQ(fs::hard_link_count(outside), 1u);
    }
    for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
  }
}

// A hard link made here is a second name of the file to Windows too.
TEST_F(WineResumeTest, AKeptTemporaryWithASecondNameIsNotWrittenThrough) {
  ExpectNotWrittenThrough([](const fs::path& temporary, const fs::path& outside) {
    fs::create_hard_link(temporary, outside);
  });
}

// Wine shows a Linux symbolic link to a file as that file itself (no
// reparse point, one name); only the file's final path, the link's target,
// gives it away. The kept temporary is not gone on from, and nothing of the
// object is written into the file the link leads to. What Wine does when the
// launcher then removes the link to make a new temporary is Wine's: it
// removes the link's target too, and the file's new temporary cannot be
// made (box 80) while the dangling link stands; Windows' own links are
// reparse points, refused and removed as links (platform_files_test.cpp).
TEST_F(WineResumeTest, AKeptTemporaryThatIsALinkIsNotGoneOnFrom) {
  const fs::path temporary = game_ / kFolder / "big.pak.part", outside = temp_ / "outside.bin";
  for (const Threads& threads : {kOneThread, kPool}) {
    SCOPED_TRACE(threads.what);
    fs::remove(outside);
    FaultServer server;
    ASSERT_NO_FATAL_FAILURE(CutAndKeep(server, threads));
    fs::copy_file(temporary, outside);
    fs::remove(temporary);
    fs::create_symlink(outside, temporary);
    const std::string outsideBefore = ReadFileBytes(outside);
    (void)RunConsole(server.BaseUrl(), threads.option);
    const std::vector<std::string> ranges = Ranges(server);
    ASSERT_GE(ranges.size(), 1u);
    for (std::size_t k = 1; k < ranges.size(); ++k) EXPECT_EQ(ranges[k], "") << "went on from the link";
    if (fs::is_regular_file(outside)) {
      EXPECT_TRUE(ReadFileBytes(outside) == outsideBefore) << "written through";
    }
    // The game's file is its previous copy or the whole new one.
    const std::string local = ReadLocal(big_.path);
    EXPECT_TRUE(local == "previous copy" || local == big_.content);
    for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
  }
}

// The folder of temporaries a cut run left, made a Linux symbolic link to a
// folder outside: nothing is read, written or removed through it. The kept
// temporary is not gone on from, the files it leads to keep their bytes,
// and the file fails alone with its box rather than writing through the
// link. (Wine shows this link as a reparse point, which the launcher
// removes as a link; Wine then refuses, 145, since the folder the link
// leads to is not empty. Windows' own links go themselves.)
TEST_F(WineResumeTest, AFolderOfTemporariesThatIsALinkIsNotWrittenThrough) {
  const fs::path folder = game_ / kFolder, outside = game_.parent_path() / "outside-folder";
  for (const Threads& threads : {kOneThread, kPool}) {
    SCOPED_TRACE(threads.what);
    fs::remove_all(outside);
    FaultServer server;
    ASSERT_NO_FATAL_FAILURE(CutAndKeep(server, threads));
    fs::rename(folder, outside);
    fs::create_directory_symlink(outside, folder);
    const std::string temporaryBefore = ReadFileBytes(outside / "big.pak.part"),
                      noteBefore = ReadFileBytes(outside / "big.pak.resume");
    const ShellResult out = RunConsole(server.BaseUrl(), threads.option);
    EXPECT_EQ(out.exitCode, 1) << out.output;
    EXPECT_NE(out.output.find(": big.pak\n"), std::string::npos) << out.output;
    const std::vector<std::string> ranges = Ranges(server);
    for (std::size_t k = 1; k < ranges.size(); ++k) EXPECT_EQ(ranges[k], "") << "went on from the link";
    EXPECT_TRUE(ReadFileBytes(outside / "big.pak.part") == temporaryBefore) << "written through";
    EXPECT_EQ(ReadFileBytes(outside / "big.pak.resume"), noteBefore);
    EXPECT_EQ(ReadLocal(big_.path), "previous copy");
    EXPECT_TRUE(fs::is_symlink(folder));
    fs::remove(folder);
    for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
  }
  fs::remove_all(outside);
}

}  // namespace
