// Where a file is written before it replaces its target: names a game may
// ship itself, a name at the file system's limit, links planted where a
// temporary goes, a path listed twice, and what a killed run left behind.
#include <curl/curl.h>
#include <unistd.h>

#include <bzlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/files.h"
#include "platform/strings.h"
#include "tests/integration/engine/run_harness.h"
#include "tests/support/fault_server.h"
#include "tests/support/game_folder.h"
#include "Units/DownloaderThread/plan/requests.h"
#include "Units/DownloaderThread/unpack/pool.h"

namespace {

namespace fs = std::filesystem;

class TemporaryTest : public RunTest {
 protected:
  // The file-system path of the temporary of a game file (the game folder
  // is the current directory).
  fs::path TemporaryOf(const std::string& path) const { return game_ / TemporaryPath(Utf8ToUtf16(path)); }
  FaultServer server_;
};

// A game that ships `a` beside `a.part` (the large `a.part` is fetched first),
// a name of 251 bytes, and `c` whose old temporary name is a link planted to a
// file outside the game folder: every file arrives whole in one run, and
// nothing outside the folder is written.
TEST_F(TemporaryTest, NamesAGameShipsArriveWhole) {
  const std::string longName(251, 'n');
  std::vector<ServedFile> files = {
      ServedFile::Make("a", "the file a\n"),
      ServedFile::Make("a.part", "the file a.part, fetched on its own\n"),
      ServedFile::Make("dir\\" + longName, "a name at the limit\n"),
      ServedFile::Make("c", "the file c\n"),
  };
  files[1].size = kLargeFile + 1;  // claimed large: requested first, by GET
  const fs::path outside = temp_ / "outside.txt";
  std::ofstream(outside) << "outside the game folder";
  ASSERT_EQ(symlink(outside.c_str(), Local("c.part").c_str()), 0);
  server_.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, files)));
  server_.On("GET", ObjectPath(files[1]), FaultResponse::Bytes(files[1].stream));
  server_.On("POST", "/download.php", FaultResponse::Bytes(Streams({files[0], files[2], files[3]})));

  const RunOutcome out = Run(server_.BaseUrl());
  EXPECT_EQ(out.status, u"You may start the game");
  EXPECT_TRUE(out.boxes.empty());
  for (const auto& f : files) EXPECT_EQ(ReadLocal(f.path), f.content) << f.path.substr(0, 20);
  EXPECT_TRUE(Temporaries().empty());
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside the game folder");
}

// Whatever stands where a temporary goes, a leftover of a killed run or a
// planted link, is removed before the temporary is made, never written
// through.
TEST_F(TemporaryTest, WhatStandsAtATemporaryIsReplacedNotFollowed) {
  const std::vector<ServedFile> files = {ServedFile::Make("left", "fresh\n"), ServedFile::Make("linked", "fresh\n")};
  const fs::path outside = temp_ / "outside.txt";
  std::ofstream(outside) << "outside";
  std::ofstream(TemporaryOf("left")) << "half of it, then the process was killed";
  ASSERT_EQ(symlink(outside.c_str(), TemporaryOf("linked").c_str()), 0);
  server_.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, files)));
  server_.On("POST", "/download.php", FaultResponse::Bytes(Streams(files)));

  const RunOutcome out = Run(server_.BaseUrl());
  EXPECT_EQ(out.status, u"You may start the game");
  for (const auto& f : files) EXPECT_EQ(ReadLocal(f.path), f.content) << f.path;
  EXPECT_TRUE(Temporaries().empty());
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
}

// A path listed twice, in any spelling of the same file, is fetched once; the
// first listing counts.
TEST_F(TemporaryTest, PathListedTwiceIsFetchedOnce) {
  ServedFile first = ServedFile::Make("dir\\twice", "the first listing\n");
  ServedFile again = ServedFile::Make("dir/./twice", "a later listing\n");
  ServedFile doubled = ServedFile::Make("dir\\\\twice", "yet another\n");
  const ServedFile other = ServedFile::Make("other", "other\n");
  server_.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, {first, again, other, doubled})));
  server_.On("POST", "/download.php", FaultResponse::Bytes(Streams({first, other})));

  const RunOutcome out = Run(server_.BaseUrl());
  EXPECT_EQ(out.status, u"You may start the game");
  EXPECT_TRUE(out.boxes.empty());
  EXPECT_EQ(ReadLocal("dir\\twice"), first.content);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(BatchNames(requests[1]), "dir\\twice.bz2;other.bz2");
}

// What stands where a file's temporary or its resume note goes and is no
// file: an empty folder or a link (to a folder, to a file) is removed and the
// file arrives; a folder with something in it fails that file alone, with a
// box naming the path and the reason, and the other file still arrives. On
// the transfer's own thread and on the pool.
TEST_F(TemporaryTest, AFolderOrALinkAtATemporaryOrANoteFailsAtMostItsOwnFile) {
  enum class Planted { EmptyFolder, LinkToFolder, LinkToFile, FullFolder };
  const struct Case {
    const char* what;
    bool atNote;
    Planted planted;
  } cases[] = {
      {"an empty folder at the temporary", false, Planted::EmptyFolder},
      {"a link to a folder at the temporary", false, Planted::LinkToFolder},
      {"a folder with a file in it at the temporary", false, Planted::FullFolder},
      {"an empty folder at the note", true, Planted::EmptyFolder},
      {"a link to a folder at the note", true, Planted::LinkToFolder},
      {"a link to a file at the note", true, Planted::LinkToFile},
      {"a folder with a file in it at the note", true, Planted::FullFolder},
  };
  const std::vector<ServedFile> files = {ServedFile::Make("blocked.pak", "the blocked file\n"),
                                         ServedFile::Make("other.txt", "the other file\n")};
  server_.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, files)));
  FaultResponse batch;
  batch.bodyFor = [&files](const RecordedRequest& request) {
    std::vector<ServedFile> asked;
    const std::string names = ";" + BatchNames(request) + ";";
    for (const ServedFile& f : files)
      if (names.find(";" + f.path + ".bz2;") != std::string::npos) asked.push_back(f);
    return Streams(asked);
  };
  server_.On("POST", "/download.php", batch);
  const fs::path outside = temp_ / "outside";
  fs::create_directories(outside / "folder");
  std::ofstream(outside / "file") << "outside";
  for (const unsigned workers : {1u, 0u}) {
    SetUnpackWorkers(workers);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (workers == 1 ? ", one thread" : ", pool"));
      for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
      const std::string name = c.atNote ? ResumeStatePath(u"blocked.pak") : TemporaryPath(u"blocked.pak");
      const fs::path planted = game_ / name;
      switch (c.planted) {
        case Planted::EmptyFolder: fs::create_directory(planted); break;
        case Planted::LinkToFolder: fs::create_directory_symlink(outside / "folder", planted); break;
        case Planted::LinkToFile: fs::create_symlink(outside / "file", planted); break;
        case Planted::FullFolder:
          fs::create_directory(planted);
          std::ofstream(planted / "kept") << "a player's";
          break;
      }
      const RunOutcome out = Run(server_.BaseUrl());
      EXPECT_EQ(ReadLocal("other.txt"), files[1].content);
      EXPECT_TRUE(fs::is_directory(outside / "folder"));
      EXPECT_EQ(ReadFileBytes(outside / "file"), "outside");
      if (c.planted != Planted::FullFolder) {
        EXPECT_EQ(out.status, u"You may start the game");
        EXPECT_TRUE(out.boxes.empty()) << Utf16ToUtf8(out.boxes.at(0).text);
        EXPECT_EQ(ReadLocal("blocked.pak"), files[0].content);
        EXPECT_FALSE(fs::exists(fs::symlink_status(planted)));
        continue;
      }
      EXPECT_EQ(out.status, u"Could not update files");
      ASSERT_EQ(out.boxes.size(), 1u);
      EXPECT_EQ(Utf16ToUtf8(out.boxes[0].text),
                "Cannot create file \"" + fs::canonical(game_).string() + "/" + name + "\". " + ErrorText(ENOTEMPTY));
      EXPECT_EQ(out.boxes[0].caption, u"blocked.pak");
      EXPECT_FALSE(LocalExists("blocked.pak"));
      EXPECT_EQ(ReadFileBytes(planted / "kept"), "a player's") << "a player's folder is never emptied";
    }
  }
}

}  // namespace
