// The patch index of a large game, fetched by the console front-end from a
// loopback server: the launcher's peak memory stays small whatever the
// index's length, when its records are all sound, when one at its end is
// broken, and when the server answers junk under the listed name.
//
// LAUNCHER_PATCH_INDEX_MIB sets the index's length: 64 MiB unless set,
// 200 in scripts/campaigns; the bound on the peak is the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>

#include "Units/DownloaderThread/patch/patch_index.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/php_server.h"
#include "tests/support/temp_folder.h"
#include "tools/publish/publish_compress.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kConsole = LAUNCHER_CONSOLE;

// A sanitizer's shadow memory and quarantine are counted with the
// launcher's own: there the runs are checked, not their memory, on a
// smaller index.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPeakIsOurs = false;
#else
constexpr bool kPeakIsOurs = true;
#endif

std::size_t IndexBytes() {
  const char* mib = std::getenv("LAUNCHER_PATCH_INDEX_MIB");
  return (mib ? std::strtoull(mib, nullptr, 10) : kPeakIsOurs ? 64 : 8) << 20;
}

// The console's own peak on this small update is about 20 MiB; an index
// held whole, with a copy of each of its records, takes over twice its
// length (182 MiB for 64 MiB).
constexpr int64_t kPeakBoundKiB = 40 << 10;

const std::string kOld = GeneratedContent(200000, 1);
const std::string kNew = kOld.substr(0, 50000) + GeneratedContent(3000, 2) + kOld.substr(50000);

// Sound records of files the run does not have, up to `bytes` of text.
std::string FillerRecords(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 512);
  for (uint32_t i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    const std::string path = "filler\\" + std::string(8 - std::min<std::size_t>(8, n.size()), '0') + n + ".dat";
    text += "file " + Md5Hex("old" + n) + " " + Md5Hex("new" + n) + " 4096 1 " + std::to_string(path.size()) + ":" +
            path + "\n";
    text += "segment 0 4096 0 4096 1200 " + Sha256ToHex(Sha256Of(n)) + "\n";
  }
  return text;
}

class PatchIndexMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteGameFolder(temp_ / "source", {{"a.dat", kOld}});
    PublishGameFolder(temp_ / "source", server_);
    WriteGameFolder(temp_ / "source", {{"a.dat", kNew}});
    PublishGameFolder(temp_ / "source", server_);
    list_ = ReadFileBytes(server_ / "files.xml");
    std::smatch name;
    ASSERT_TRUE(std::regex_search(list_, name, std::regex("patches=\"([^\"]+)\"")));
    indexName_ = name[1];
    index_ = ReadFileBytes(server_ / indexName_);
  }
  // The list names `text` as its index, by its digest and its length.
  void ServeIndex(const std::string& text) {
    const std::string name = PatchIndexName(Sha256Of(text));
    WriteGameFolder(server_, {{name, text}});
    ServeList(std::regex_replace(list_, std::regex(" patches=\"[^\"]*\"( patches-size=\"[0-9]*\")?"),
                                 " patches=\"" + name + "\" patches-size=\"" + std::to_string(text.size()) + "\""));
  }
  void ServeList(const std::string& list) {
    WriteGameFolder(server_, {{"files.xml", list}, {"files.xml.gz", GzipCompress(list).value()}});
  }

  TempFolder temp_{"index-memory"};
  fs::path server_ = temp_ / "server";
  std::string list_, indexName_, index_;
};

TEST_F(PatchIndexMemoryTest, ALargeIndexKeepsThePeakSmall) {
  const std::string first = "patch-index 1\n";
  ASSERT_EQ(index_.rfind(first, 0), 0u);
  const std::string records = index_.substr(first.size());
  // The run's own record comes last: the whole index is read before it.
  const std::string large = first + FillerRecords(IndexBytes()) + records;
  struct Case {
    const char* name;
    std::function<void()> serve;
    bool objectServed;  // else only the patch can bring the file
  } cases[] = {
      {"sound records", [&] { ServeIndex(large); }, false},
      {"a broken record at its end", [&] { ServeIndex(large + "file broken\n"); }, true},
      {"junk under the listed name",
       [&] {
         ServeList(list_);
         WriteGameFolder(server_, {{indexName_, std::string(IndexBytes(), 'x')}});
       },
       true},
  };
  const std::string object = ReadFileBytes(server_ / "a.dat.bz2");
  for (const Case& c : cases) {
    c.serve();
    if (c.objectServed)
      WriteGameFolder(server_, {{"a.dat.bz2", object}});
    else
      fs::remove(server_ / "a.dat.bz2");
    PhpServer php(server_);
    for (const char* threads : {"1", "2"}) {
      SCOPED_TRACE(std::string(c.name) + ", --unpack-threads " + threads);
      fs::remove_all(temp_ / "game");
      WriteGameFolder(temp_ / "game", {{"a.dat", kOld}});
      const MeasuredRun run =
          RunMeasured(kConsole, {"--unpack-threads", threads, php.BaseUrl(), (temp_ / "game").string()}, temp_.Path(),
                      120s);
      EXPECT_EQ(run.exitCode, 0) << run.output;
      EXPECT_TRUE(ReadFileBytes(temp_ / "game" / "a.dat") == kNew);
      if (kPeakIsOurs) {
        EXPECT_LT(run.peakKiB, kPeakBoundKiB);
      }
      std::printf("%s, %s threads: peak %.1f MiB\n", c.name, threads, static_cast<double>(run.peakKiB) / 1024);
    }
  }
}

}  // namespace
