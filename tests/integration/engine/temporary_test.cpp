// Where a file is written before it replaces its target: names a game may
// ship itself, a name at the file system's limit, links planted where a
// temporary goes, a path listed twice, and what a killed run left behind.
#include <curl/curl.h>
#include <unistd.h>

#include <bzlib.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/strings.h"
#include "tests/integration/engine/run_harness.h"
#include "tests/support/fault_server.h"
#include "Units/DownloaderThread/plan/requests.h"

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

}  // namespace
