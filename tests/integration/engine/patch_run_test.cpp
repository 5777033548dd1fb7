// Runs against a published folder with patches: a file whose local copy is
// a version the index knows comes from its patches; anything wrong with a
// patch, the index or the local copy costs the whole object, in the same
// run, and never a wrong file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sys/inotify.h>
#include <unistd.h>
#include <thread>

#include "platform/strings.h"
#include "Units/DownloaderThread/unpack/pool.h"
#include "Units/DownloaderThread/list/signature.h"
#include "Units/DownloaderThread/patch/patch_index.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "tests/integration/engine/run_harness.h"
#include "tests/support/fault_server.h"
#include "tests/support/game_folder.h"
#include "tests/support/php_server.h"
#include "tools/publish/publish.h"
#include "Units/DownloaderThread/patch/patch_codec.h"
#include "tools/publish/publish_compress.h"
#include "tools/publish/publish_signing.h"

namespace fs = std::filesystem;

namespace {

const std::string kOld = GeneratedContent(200000, 1);
const std::string kNew = kOld.substr(0, 50000) + GeneratedContent(3000, 2) + kOld.substr(50000);
const std::string kOlder = GeneratedContent(200000, 3);

class PatchRunTest : public RunTest {
 public:
  void PublishVersion(const std::vector<GameFile>& files) {
    WriteGameFolder(source_, files);
    PublishOptions options;
    options.rehashAll = true;
    options.signingKeys = signingKeys_;
    PublishGameFolder(source_, server_, options);
  }
  // Version 1 then 2 of a.dat (b.dat changes too); the server folder is
  // then served.
  void PublishTwoVersions() {
    PublishVersion({{"data/a.dat", kOld}, {"b.dat", kOld + "b"}});
    PublishVersion({{"data/a.dat", kNew}, {"b.dat", kNew + "b"}});
  }
  std::vector<PatchEntry> Index() {
    for (const fs::directory_entry& file : fs::directory_iterator(server_ / "patches"))
      if (file.path().extension() == ".index") {
        std::vector<PatchEntry> entries;
        EXPECT_EQ(ReadPatchIndex(ReadFileBytes(file.path()), entries), "");
        return entries;
      }
    return {};
  }
  fs::path PatchObject(const std::string& path) {
    for (const PatchEntry& entry : Index())
      if (entry.path == path) return server_ / PatchObjectName(entry, 0);
    ADD_FAILURE() << "no patch for " << path;
    return {};
  }
  // A list as a hostile server would serve it: the text and its compressed copy.
  void RewriteList(const std::string& list) {
    WriteGameFolder(server_, {{"files.xml", list}, {"files.xml.gz", GzipCompress(list).value()}});
  }
  // The list with its header's `patches-size="N"` made `edit(N)`.
  void RewriteIndexSize(const std::function<std::string(const std::string&)>& edit) {
    const std::string list = ReadFileBytes(server_ / "files.xml");
    std::smatch size;
    ASSERT_TRUE(std::regex_search(list, size, std::regex(" patches-size=\"([0-9]+)\""))) << list;
    RewriteList(size.prefix().str() + edit(size[1]) + size.suffix().str());
  }
  // The patch of `path` made again as an older publish made it, in one
  // segment (files up to 32 MiB, against the old file's first 48 MiB; today's
  // segments are smaller), and the index and the list rewritten to name it:
  // an index a launcher still reads.
  void RepublishInOneSegment(const std::string& path, const std::string& oldBytes, const std::string& newBytes) {
    std::vector<PatchEntry> entries = Index();
    for (PatchEntry& entry : entries) {
      if (entry.path != path) continue;
      const std::string_view window =
          std::string_view(oldBytes).substr(0, static_cast<std::size_t>(kMaxPatchWindowBytes));
      const std::string patch = MakePatch(window, newBytes, 1);
      entry.segments = {PatchSegment{0, static_cast<int64_t>(newBytes.size()), 0, static_cast<int64_t>(window.size()),
                                     static_cast<int64_t>(patch.size()), Sha256Of(patch)}};
      WriteGameFolder(server_, {{PatchObjectName(entry, 0), patch}});
    }
    for (const fs::directory_entry& file : fs::directory_iterator(server_ / "patches"))
      if (file.path().extension() == ".index") fs::remove(file.path());
    const std::string text = PatchIndexText(entries);
    const std::string name = PatchIndexName(Sha256Of(text));
    WriteGameFolder(server_, {{name, text}});
    const std::string list = ReadFileBytes(server_ / "files.xml");
    std::smatch header;
    ASSERT_TRUE(std::regex_search(list, header, std::regex(" patches=\"[^\"]*\" patches-size=\"[0-9]+\""))) << list;
    RewriteList(header.prefix().str() + " patches=\"" + name + "\" patches-size=\"" + std::to_string(text.size()) +
                "\"" + header.suffix().str());
  }
  RunOutcome RunServed() {
    php_ = std::make_unique<PhpServer>(server_);
    return Run(php_->BaseUrl());
  }

  void ServeFolder(FaultServer& server, std::vector<FaultResponse> batches, std::function<void()> onFirstBatch = {}) {
    ::ServeFolder(server, server_, std::move(batches), std::move(onFirstBatch));
  }
  // The bytes the server's objects named by these batches weigh, the first
  // batch counted up to `firstCut`.
  std::size_t BatchBytes(const FaultServer& server, std::size_t firstCut) const {
    std::size_t total = 0;
    bool first = true;
    for (const RecordedRequest& request : server.Requests()) {
      if (request.method != "POST") continue;
      const std::size_t bytes = BatchFromFolder(server_, request).size();
      total += first ? std::min(bytes, firstCut) : bytes;
      first = false;
    }
    return total;
  }

  fs::path source_ = temp_ / "published-game", server_ = temp_ / "server";
  std::vector<fs::path> signingKeys_;
  std::unique_ptr<PhpServer> php_;
};

// The whole objects of the changed files are gone from the server: only
// their patches can bring them. The list of an older publish gives no
// length for its index; its index is read as before, up to the cap.
TEST_F(PatchRunTest, FilesComeFromTheirPatches) {
  for (const bool listedLength : {true, false}) {
    SCOPED_TRACE(listedLength ? "the index's length listed" : "a list without the index's length");
    fs::remove_all(server_);
    fs::remove_all(source_);
    PublishTwoVersions();
    if (!listedLength) RewriteIndexSize([](const std::string&) { return ""; });
    fs::remove(server_ / "data" / "a.dat.bz2");
    fs::remove(server_ / "b.dat.bz2");
    WriteLocal("data\\a.dat", kOld);
    WriteLocal("b.dat", kOld + "b");
    storedTimestamp_ = 0;
    const RunOutcome outcome = RunServed();
    EXPECT_EQ(outcome.tag, 6) << Utf16ToUtf8(outcome.status);
    for (const RecordedBox& box : outcome.boxes)
      ADD_FAILURE() << Utf16ToUtf8(box.caption) << ": " << Utf16ToUtf8(box.text);
    EXPECT_TRUE(ReadLocal("data\\a.dat") == kNew);
    EXPECT_TRUE(ReadLocal("b.dat") == kNew + "b");
    EXPECT_TRUE(Temporaries().empty());
    EXPECT_EQ(outcome.storedTimestamp, 2);
    php_.reset();
  }
}

// A host without download.php: the patches come one GET each, and the files
// that only their patches can bring arrive, on one thread and on the pool.
TEST_F(PatchRunTest, WithoutDownloadPhpPatchesComeOneGetEach) {
  PublishTwoVersions();
  fs::remove(server_ / "data" / "a.dat.bz2");
  fs::remove(server_ / "b.dat.bz2");
  fs::remove(server_ / "download.php");
  for (const unsigned workers : {1u, 0u}) {
    SCOPED_TRACE(workers == 1 ? "one thread" : "the pool");
    SetUnpackWorkers(workers);
    WriteLocal("data\\a.dat", kOld);
    WriteLocal("b.dat", kOld + "b");
    storedTimestamp_ = 0;
    const RunOutcome outcome = RunServed();
    EXPECT_EQ(outcome.tag, 6) << Utf16ToUtf8(outcome.status);
    EXPECT_TRUE(outcome.boxes.empty());
    EXPECT_TRUE(ReadLocal("data\\a.dat") == kNew);
    EXPECT_TRUE(ReadLocal("b.dat") == kNew + "b");
    EXPECT_TRUE(Temporaries().empty());
    EXPECT_TRUE(outcome.HasCause("download.php answered HTTP status 404: the files of its batches are fetched one GET each"));
    const std::string log = php_->Log();
    const std::regex patchGet("request GET /patches/[^ ]*\\.zpatch");
    EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), patchGet), std::sregex_iterator()), 2) << log;
    php_.reset();
  }
  SetUnpackWorkers(0);
}

// How many times `name` was closed after a read, from the events waiting on
// an inotify descriptor (non-blocking), which it takes.
int ReadCloses(int watch, const std::string& name) {
  int closes = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t length; (length = read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if ((event->mask & IN_CLOSE_NOWRITE) && event->len > 0 && name == event->name) ++closes;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return closes;
}

std::string RandomBytes(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// The small patches of a run come in one download.php batch; a patch over
// 10 MiB (an older publish's segment: today's are at most 8 MiB of output)
// comes with a GET of its own, which a cache may keep. One thread or
// the pool's decoders, the files are the same.
TEST_F(PatchRunTest, SmallPatchesComeInABatchAndALargeOneAlone) {
  std::vector<GameFile> before, after;
  for (int i = 0; i < 12; ++i) {
    const std::string path = "small/" + std::to_string(i) + ".dat", content = GeneratedContent(20000, 10 + i);
    before.push_back({path, content});
    after.push_back({path, content.substr(0, 1000) + "edit " + std::to_string(i) + content.substr(1000)});
  }
  const std::string big = RandomBytes(4 << 20, 7);
  before.push_back({"big.bin", big});
  after.push_back({"big.bin", big + RandomBytes((10 << 20) + (600 << 10), 8)});
  PublishVersion(before);
  PublishVersion(after);
  RepublishInOneSegment("big.bin", before.back().content, after.back().content);
  const std::vector<PatchEntry> index = Index();
  ASSERT_EQ(index.size(), after.size());
  EXPECT_TRUE(std::any_of(index.begin(), index.end(), [](const PatchEntry& e) { return e.PatchBytes() > (10 << 20); }));
  // Only the patches can bring the changed files.
  for (const GameFile& file : after) fs::remove(server_ / (file.path + ".bz2"));
  for (const unsigned workers : {1u, 0u}) {
    SCOPED_TRACE(workers == 1 ? "one thread" : "the pool");
    SetUnpackWorkers(workers);
    for (const GameFile& file : before) WriteLocal(file.path, file.content);
    storedTimestamp_ = 0;
    const RunOutcome outcome = RunServed();
    EXPECT_EQ(outcome.tag, 6) << Utf16ToUtf8(outcome.status);
    EXPECT_TRUE(outcome.boxes.empty());
    for (const GameFile& file : after) EXPECT_TRUE(ReadLocal(file.path) == file.content) << file.path;
    EXPECT_TRUE(Temporaries().empty());
    const std::string log = php_->Log();
    const auto count = [&log](const std::string& pattern) {
      const std::regex expression(pattern);
      return std::distance(std::sregex_iterator(log.begin(), log.end(), expression), std::sregex_iterator());
    };
    EXPECT_EQ(count("request POST /download\\.php"), 1) << log;
    EXPECT_EQ(count("request GET /patches/[^ ]*\\.zpatch"), 1) << log;
    php_.reset();
  }
}

// Two files with the same change share one patch object: each gets it, in
// batches that never name it twice (download.php refuses a name asked twice).
TEST_F(PatchRunTest, FilesWithTheSameChangeShareTheirPatch) {
  PublishVersion({{"one/a.dat", kOld}, {"two/a.dat", kOld}, {"three/a.dat", kOld}});
  PublishVersion({{"one/a.dat", kNew}, {"two/a.dat", kNew}, {"three/a.dat", kNew}});
  std::set<std::string> objects;
  for (const PatchEntry& entry : Index()) objects.insert(PatchObjectName(entry, 0));
  EXPECT_EQ(objects.size(), 1u);
  for (const char* folder : {"one", "two", "three"}) {
    fs::remove(server_ / folder / "a.dat.bz2");
    WriteLocal(std::string(folder) + "\\a.dat", kOld);
  }
  const RunOutcome outcome = RunServed();
  EXPECT_EQ(outcome.tag, 6) << Utf16ToUtf8(outcome.status);
  EXPECT_TRUE(outcome.boxes.empty());
  for (const char* folder : {"one", "two", "three"})
    EXPECT_TRUE(ReadLocal(std::string(folder) + "\\a.dat") == kNew) << folder;
}

// The header's length attribute with the listed length moved by `by`.
std::function<std::string(const std::string&)> SizeAttribute(int64_t by) {
  return [by](const std::string& size) { return " patches-size=\"" + std::to_string(std::stoll(size) + by) + "\""; };
}

// Each fault leaves a.dat to its whole object, fetched in the same run.
TEST_F(PatchRunTest, AnyFaultFallsBackToTheWholeObject) {
  struct Case {
    const char* name;
    std::string local;
    std::function<void(PatchRunTest&)> spoil;
  } cases[] = {
      {"a tampered patch", kOld,
       [](PatchRunTest& t) {
         const fs::path patch = t.PatchObject("data\\a.dat");
         std::string bytes = ReadFileBytes(patch);
         bytes[bytes.size() / 2] ^= 1;
         WriteGameFolder(patch.parent_path(), {{patch.filename().string(), bytes}});
       }},
      {"a missing patch", kOld, [](PatchRunTest& t) { fs::remove(t.PatchObject("data\\a.dat")); }},
      {"a tampered index", kOld,
       [](PatchRunTest& t) {
         for (const fs::directory_entry& file : fs::directory_iterator(t.server_ / "patches"))
           if (file.path().extension() == ".index")
             WriteGameFolder(file.path().parent_path(),
                             {{file.path().filename().string(), ReadFileBytes(file.path()) + "\n"}});
       }},
      // The index the list names, under a promise of another length.
      {"a listed length one byte short", kOld, [](PatchRunTest& t) { t.RewriteIndexSize(SizeAttribute(-1)); }},
      {"a listed length one byte long", kOld, [](PatchRunTest& t) { t.RewriteIndexSize(SizeAttribute(+1)); }},
      {"a listed length that is no number", kOld,
       [](PatchRunTest& t) {
         t.RewriteIndexSize([](const std::string& size) { return " patches-size=\"" + size + "x\""; });
       }},
      {"a list that promises no length", kOld,
       [](PatchRunTest& t) {
         const std::string list = ReadFileBytes(t.server_ / "files.xml");
         t.RewriteList(std::regex_replace(list, std::regex(" unpacked=\"[0-9]+\""), ""));
       }},
      {"a local copy no version had", kOld + "x", [](PatchRunTest&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(server_);
    fs::remove_all(source_);
    PublishTwoVersions();
    c.spoil(*this);
    WriteLocal("data\\a.dat", c.local);
    WriteLocal("b.dat", kOld + "b");
    storedTimestamp_ = 0;
    const RunOutcome outcome = RunServed();
    EXPECT_EQ(outcome.tag, 6) << Utf16ToUtf8(outcome.status);
    EXPECT_TRUE(outcome.boxes.empty());
    EXPECT_TRUE(ReadLocal("data\\a.dat") == kNew);
    EXPECT_TRUE(ReadLocal("b.dat") == kNew + "b");
    EXPECT_TRUE(Temporaries().empty());
    // Without the whole object the same fault fails the run: the patch was
    // refused, not used; the local copy stays as it was.
    fs::remove(server_ / "data" / "a.dat.bz2");
    WriteLocal("data\\a.dat", c.local);
    storedTimestamp_ = 0;
    EXPECT_EQ(Run(php_->BaseUrl()).tag, 3);
    EXPECT_TRUE(ReadLocal("data\\a.dat") == c.local);
    EXPECT_TRUE(Temporaries().empty());
  }
}

// With a manifest key the index is under the list's signature, its name
// and its length: the signed list brings its files from their patches; a
// list whose header names another index (one a hostile server wrote, under
// the name its digest gives) or another length is refused whole, before
// the index or any patch is fetched.
TEST_F(PatchRunTest, TheSignatureCoversTheIndex) {
  const Result<ManifestKey> key = GenerateSigningKey(temp_ / "operator.key");
  ASSERT_TRUE(key);
  manifestKey_ = Utf8ToUtf16(ManifestKeyText(key.value()));
  signingKeys_ = {temp_ / "operator.key"};
  PublishTwoVersions();
  fs::remove(server_ / "data" / "a.dat.bz2");
  fs::remove(server_ / "b.dat.bz2");
  WriteLocal("data\\a.dat", kOld);
  WriteLocal("b.dat", kOld + "b");
  const RunOutcome signedRun = RunServed();
  EXPECT_EQ(signedRun.tag, 6) << Utf16ToUtf8(signedRun.status);
  EXPECT_TRUE(ReadLocal("data\\a.dat") == kNew);

  // The hostile index: the same records and one more byte, so another name.
  std::string indexName;
  for (const fs::directory_entry& file : fs::directory_iterator(server_ / "patches"))
    if (file.path().extension() == ".index") indexName = "patches/" + file.path().filename().string();
  const std::string hostile = ReadFileBytes(server_ / indexName) + "\n";
  const std::string hostileName = PatchIndexName(Sha256Of(hostile));
  WriteGameFolder(server_, {{hostileName, hostile}});
  const std::string signedList = ReadFileBytes(server_ / "files.xml");
  ASSERT_NE(signedList.find(" patches-size=\"" + std::to_string(fs::file_size(server_ / indexName)) + "\""),
            std::string::npos)
      << signedList;
  std::string list = signedList;
  ASSERT_NE(list.find(indexName), std::string::npos);
  list.replace(list.find(indexName), indexName.size(), hostileName);
  // A list refused for its signature: one box, no patch asked for, the
  // local copy as it was.
  const auto expectRefused = [&](const char* what) {
    SCOPED_TRACE(what);
    WriteLocal("data\\a.dat", kOld);
    storedTimestamp_ = 0;
    php_ = std::make_unique<PhpServer>(server_);
    const RunOutcome refused = Run(php_->BaseUrl());
    EXPECT_EQ(refused.tag, 3);
    ASSERT_EQ(refused.boxes.size(), 1u);
    EXPECT_EQ(refused.boxes[0].text, kNotSignedMessage);
    EXPECT_TRUE(ReadLocal("data\\a.dat") == kOld);
    EXPECT_EQ(php_->Log().find("/patches/"), std::string::npos) << php_->Log();
  };
  RewriteList(list);
  expectRefused("another index named");

  // The signed list with its index's length changed: a hostile server that
  // would have the launcher read more (or less) than was published.
  RewriteList(signedList);
  RewriteIndexSize([](const std::string& size) { return " patches-size=\"" + size + "0\""; });
  expectRefused("the index's length changed");
}

// Patches come from the last versions the publish tool kept (three by
// default): a copy four versions old takes the whole object.
TEST_F(PatchRunTest, ACopyTooOldTakesTheWholeObject) {
  for (int v = 0; v < 5; ++v) PublishVersion({{"a.dat", kOld + std::to_string(v)}});
  const std::vector<PatchEntry> index = Index();
  EXPECT_EQ(index.size(), 3u);
  fs::remove(server_ / "a.dat.bz2");
  WriteLocal("a.dat", kOld + "1");
  EXPECT_EQ(RunServed().tag, 6);
  EXPECT_TRUE(ReadLocal("a.dat") == kOld + "4");
  WriteLocal("a.dat", kOld + "0");
  storedTimestamp_ = 0;
  const RunOutcome tooOld = Run(php_->BaseUrl());
  EXPECT_EQ(tooOld.tag, 3) << "no patch and no object";
  EXPECT_TRUE(ReadLocal("a.dat") == kOld + "0") << "the old copy stays";
  EXPECT_TRUE(Temporaries().empty());
}

// The index is read no further than the length the list promises, and
// junk no further than it shows to be junk: a hostile or broken server's
// 64 MiB answer under the index's name is left unread (the server sees the
// connection close while it still writes), and a.dat comes whole.
// A patch whose segment needs more than the patch decoders' budget at once
// (an older publish's 48 MiB window, say) is never fetched: its file comes
// whole, so the run stays within its memory bound.
TEST_F(PatchRunTest, ASegmentLargerThanTheBudgetCostsTheWholeFile) {
  ServedFile file = ServedFile::Make("a.dat", kNew);
  file.unpacked = static_cast<int64_t>(kNew.size());
  Md5Digest oldHash, newHash;
  ASSERT_TRUE(DecodeHash(Md5Hex(kOld), oldHash));
  ASSERT_TRUE(DecodeHash(file.hash, newHash));
  const std::string patch(100, 'p');
  const PatchSegment segment{0, file.unpacked, 0, kMaxPatchWindowBytes, 100, Sha256Of(patch)};
  const std::string index = PatchIndexText({{"a.dat", oldHash, newHash, file.unpacked, {segment}}});
  const std::string indexName = PatchIndexName(Sha256Of(index));
  const std::string list = std::regex_replace(
      ManifestXml(2, {file}), std::regex("<header timestamp=\"2\"/>"),
      "<header timestamp=\"2\" patches=\"" + indexName + "\" patches-size=\"" + std::to_string(index.size()) + "\"/>");
  for (const unsigned workers : {1u, 0u}) {
    SCOPED_TRACE(workers == 1 ? "one thread" : "the pool");
    SetUnpackWorkers(workers);
    FaultServer server;
    server.On("GET", "/files.xml", FaultResponse::Bytes(list));
    server.On("GET", "/" + indexName, FaultResponse::Bytes(index));
    server.On("POST", "/download.php", FaultResponse::Bytes(file.stream));
    WriteLocal("a.dat", kOld);
    storedTimestamp_ = 0;
    const RunOutcome outcome = Run(server.BaseUrl());
    EXPECT_EQ(outcome.tag, 6) << Utf16ToUtf8(outcome.status);
    EXPECT_TRUE(ReadLocal("a.dat") == kNew);
    for (const RecordedRequest& request : server.Requests()) {
      if (request.method == "POST") {
        EXPECT_EQ(BatchNames(request), "a.dat.bz2") << "no patch is asked for";
      }
    }
  }
}

TEST_F(PatchRunTest, AnAnswerLongerThanListedIsLeftUnread) {
  ServedFile file = ServedFile::Make("a.dat", kNew);
  file.unpacked = static_cast<int64_t>(kNew.size());
  Md5Digest oldHash, newHash;
  ASSERT_TRUE(DecodeHash(Md5Hex(kOld), oldHash));
  ASSERT_TRUE(DecodeHash(file.hash, newHash));
  const std::string patch(100, 'p');
  const PatchSegment segment{0, file.unpacked, 0, static_cast<int64_t>(kOld.size()), 100, Sha256Of(patch)};
  const std::string index = PatchIndexText({{"a.dat", oldHash, newHash, file.unpacked, {segment}}});
  const std::string indexName = PatchIndexName(Sha256Of(index));
  const std::string list = std::regex_replace(
      ManifestXml(2, {file}), std::regex("<header timestamp=\"2\"/>"),
      "<header timestamp=\"2\" patches=\"" + indexName + "\" patches-size=\"" + std::to_string(index.size()) + "\"/>");
  constexpr std::size_t kAnswerBytes = std::size_t{64} << 20;
  std::string records = index;
  for (int i = 0; records.size() < kAnswerBytes; ++i) {
    const std::string n = std::to_string(i);
    records += "file " + Md5Hex("old" + n) + " " + Md5Hex("new" + n) + " 5 1 " + std::to_string(n.size()) + ":" + n +
               "\nsegment 0 5 0 5 3 " + Sha256ToHex(Sha256Of(n)) + "\n";
  }
  struct Case {
    const char* name;
    std::string body;
    bool sendLength;
  } cases[] = {
      {"junk that announces its length", std::string(kAnswerBytes, 'x'), true},
      {"junk sent until the connection closes", std::string(kAnswerBytes, 'x'), false},
      {"the index and more records, announced", records, true},
      {"the index and more records, sent until the connection closes", records, false},
  };
  for (const Case& c : cases) {
    for (const unsigned workers : {1u, 0u}) {
      SCOPED_TRACE(std::string(c.name) + (workers == 1 ? ", one thread" : ", the pool"));
      SetUnpackWorkers(workers);
      FaultServer server;
      server.On("GET", "/files.xml", FaultResponse::Bytes(list));
      FaultResponse answer = FaultResponse::Bytes(c.body);
      answer.sendLength = c.sendLength;
      server.On("GET", "/" + indexName, answer);
      server.On("POST", "/download.php", FaultResponse::Bytes(file.stream));
      WriteLocal("a.dat", kOld);
      storedTimestamp_ = 0;
      const RunOutcome outcome = Run(server.BaseUrl());
      EXPECT_EQ(outcome.tag, 6) << Utf16ToUtf8(outcome.status);
      EXPECT_TRUE(outcome.boxes.empty());
      EXPECT_TRUE(ReadLocal("a.dat") == kNew);
      EXPECT_TRUE(Temporaries().empty());
      const std::vector<RecordedRequest> requests = server.Requests();
      EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                              [&](const RecordedRequest& r) { return r.path == "/" + indexName; }));
      EXPECT_EQ(server.UnreadResponses(), 1u);
    }
  }
}

// Version 1 then 2 of a game: a.dat and b.dat have patches, c.dat changed
// but its local copy is no version the index knows, d.dat is new.
const std::vector<GameFile> kVersion1 = {{"data/a.dat", kOld}, {"b.dat", kOld + "b"}, {"c.dat", kOlder}};
const std::vector<GameFile> kVersion2 = {
    {"data/a.dat", kNew}, {"b.dat", kNew + "b"}, {"c.dat", kOlder + "c"}, {"d.dat", GeneratedContent(30000, 4)}};

// A file made from its patches that cannot replace its target (here a
// folder stands there by the time of the commit; under Windows the running
// game holds it) fails alone, with its box: the other patched file takes its
// place, the files without a patch and the new one are fetched, and the run
// ends "Could not update files", on one thread as on the pool.
TEST_F(PatchRunTest, AFileThatCannotBeReplacedFailsAlone) {
  PublishVersion(kVersion1);
  PublishVersion(kVersion2);
  for (const unsigned workers : {1u, 0u}) {
    SCOPED_TRACE(workers == 1 ? "one thread" : "the pool");
    SetUnpackWorkers(workers);
    fs::remove_all(Local("data"));
    WriteLocal("data\\a.dat", kOld);
    WriteLocal("b.dat", kOld + "b");
    WriteLocal("c.dat", "a copy no version had");
    fs::remove(Local("d.dat"));
    storedTimestamp_ = 0;
    // The old a.dat is swapped for a folder once the patch decoder has read
    // it, and before the commit: the patches' answer is held open for a
    // while once all is sent, and the decoder's read is the first time
    // a.dat is closed after the answer began (the check's reads come before).
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, Local("data").c_str(), IN_CLOSE_NOWRITE), 0);
    std::atomic<bool> answering{false};
    FaultServer server;
    FaultResponse patches;
    patches.sendLength = false;
    patches.cutAfter = std::numeric_limits<std::size_t>::max();
    patches.stall = std::chrono::milliseconds(2000);
    ServeFolder(server, {patches, FaultResponse()}, [&] {
      (void)ReadCloses(watch, "a.dat");  // the check's
      answering = true;
    });
    std::thread swap([&] {
      for (int k = 0; k < 2000 && !answering; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      for (int k = 0; k < 2000; ++k) {
        if (ReadCloses(watch, "a.dat") > 0) {
          fs::remove(Local("data\\a.dat"));
          WriteGameFolder(Local("data\\a.dat"), {{"held.txt", "in the way"}});
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ADD_FAILURE() << "a.dat was never read for its patch";
    });
    const RunOutcome outcome = Run(server.BaseUrl());
    swap.join();
    close(watch);
    EXPECT_EQ(outcome.tag, 3) << Utf16ToUtf8(outcome.status);
    ASSERT_EQ(outcome.boxes.size(), 1u);
    EXPECT_EQ(outcome.boxes[0].text, u"data\\a.dat");
    EXPECT_TRUE(fs::is_directory(Local("data\\a.dat")));
    EXPECT_TRUE(ReadLocal("b.dat") == kNew + "b");
    EXPECT_TRUE(ReadLocal("c.dat") == kOlder + "c");
    EXPECT_TRUE(ReadLocal("d.dat") == kVersion2[3].content);
    EXPECT_TRUE(Temporaries().empty());
    EXPECT_EQ(outcome.storedTimestamp, 0);
    // The patches, then the rest whole; a.dat is not fetched again.
    std::vector<std::string> batches;
    for (const RecordedRequest& request : server.Requests())
      if (request.method == "POST") batches.push_back(BatchNames(request));
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1], "c.dat.bz2;d.dat.bz2");
  }
}


// A cut patch batch is asked again from the first patch that did not
// arrive whole, as an object batch is: every file comes from its patches,
// and the bytes on the wire are the patches', not the whole objects'.
TEST_F(PatchRunTest, ACutPatchBatchGoesOnWithThePatches) {
  std::vector<GameFile> before, after;
  for (int i = 0; i < 6; ++i) {
    const std::string path = "p" + std::to_string(i) + ".dat", content = RandomBytes(60000, 20 + i);
    before.push_back({path, content});
    after.push_back({path, content.substr(0, 30000) + "edit " + std::to_string(i) + content.substr(30000)});
  }
  PublishVersion(before);
  PublishVersion(after);
  int64_t patchBytes = 0, objectBytes = 0;
  for (const PatchEntry& entry : Index()) patchBytes += entry.PatchBytes();
  for (const GameFile& file : after) objectBytes += static_cast<int64_t>(fs::file_size(server_ / (file.path + ".bz2")));
  ASSERT_LT(patchBytes * 10, objectBytes);
  for (const unsigned workers : {1u, 0u}) {
    for (const double where : {0.0, 0.3, 0.7}) {
      const auto cut = static_cast<std::size_t>(1 + where * static_cast<double>(patchBytes));
      SCOPED_TRACE(std::to_string(cut) + (workers == 1 ? ", one thread" : ", the pool"));
      SetUnpackWorkers(workers);
      for (const GameFile& file : before) WriteLocal(file.path, file.content);
      storedTimestamp_ = 0;
      FaultServer server;
      FaultResponse cutOnce;
      cutOnce.cutAfter = cut;
      ServeFolder(server, {cutOnce, FaultResponse()});
      const RunOutcome outcome = Run(server.BaseUrl());
      EXPECT_EQ(outcome.tag, 6) << Utf16ToUtf8(outcome.status);
      EXPECT_TRUE(outcome.boxes.empty());
      for (const GameFile& file : after) EXPECT_TRUE(ReadLocal(file.path) == file.content) << file.path;
      EXPECT_TRUE(Temporaries().empty());
      EXPECT_EQ(outcome.storedTimestamp, 2);
      // Every request names patches only; the second goes on from the one
      // the cut fell into.
      std::vector<std::vector<std::string>> batches;
      for (const RecordedRequest& request : server.Requests())
        if (request.method == "POST") batches.push_back(BatchNameList(request));
      ASSERT_EQ(batches.size(), 2u);
      for (const auto& names : batches)
        for (const std::string& name : names) EXPECT_EQ(name.rfind("patches/", 0), 0u) << name;
      std::size_t whole = 0;
      for (std::size_t used = 0; whole < batches[0].size(); ++whole) {
        used += static_cast<std::size_t>(fs::file_size(server_ / batches[0][whole]));
        if (used > cut) break;
      }
      ASSERT_EQ(batches[1].size(), batches[0].size() - whole);
      EXPECT_TRUE(std::equal(batches[1].begin(), batches[1].end(), batches[0].begin() + whole));
      EXPECT_LE(BatchBytes(server, cut), static_cast<std::size_t>(patchBytes) * 2);
    }
    // Cut at every attempt: after the retries that get no further the
    // files come whole, in the same run.
    SCOPED_TRACE(workers == 1 ? "cut every time, one thread" : "cut every time, the pool");
    for (const GameFile& file : before) WriteLocal(file.path, file.content);
    storedTimestamp_ = 0;
    FaultServer server;
    FaultResponse cutEarly;
    cutEarly.cutAfter = 10;
    ServeFolder(server, {cutEarly, cutEarly, cutEarly, cutEarly, FaultResponse()});
    const RunOutcome outcome = Run(server.BaseUrl());
    EXPECT_EQ(outcome.tag, 6) << Utf16ToUtf8(outcome.status);
    for (const GameFile& file : after) EXPECT_TRUE(ReadLocal(file.path) == file.content) << file.path;
    std::vector<std::string> firstNames;
    for (const RecordedRequest& request : server.Requests())
      if (request.method == "POST") firstNames.push_back(BatchNameList(request).front());
    ASSERT_EQ(firstNames.size(), 5u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(firstNames[k].rfind("patches/", 0), 0u) << firstNames[k];
    EXPECT_EQ(firstNames[4], "p0.dat.bz2");
  }
}


// A patch over 10 MiB (an older publish's), fetched with a GET of its own, goes on after a cut
// with a range from the bytes it holds, as a large object does; a server
// that ignores ranges sends it whole again. Either way the file comes from
// its patch.
TEST_F(PatchRunTest, ACutLargePatchGoesOnWithARange) {
  const std::string big = RandomBytes(4 << 20, 7);
  PublishVersion({{"big.bin", big}});
  PublishVersion({{"big.bin", big + RandomBytes((10 << 20) + (600 << 10), 8)}});
  const std::string after = ReadFileBytes(source_ / "big.bin");
  RepublishInOneSegment("big.bin", big, after);
  fs::remove(server_ / "big.bin.bz2");
  const std::vector<PatchEntry> index = Index();
  ASSERT_EQ(index.size(), 1u);
  ASSERT_EQ(index[0].segments.size(), 1u);
  const std::string name = PatchObjectName(index[0], 0);
  const std::string patch = ReadFileBytes(server_ / name);
  ASSERT_GT(patch.size(), std::size_t{10} << 20);
  const std::size_t cut = patch.size() / 2;
  for (const bool ranges : {true, false}) {
    for (const unsigned workers : {1u, 0u}) {
      SCOPED_TRACE(std::string(ranges ? "ranges" : "no ranges") + (workers == 1 ? ", one thread" : ", the pool"));
      SetUnpackWorkers(workers);
      WriteLocal("big.bin", big);
      storedTimestamp_ = 0;
      FaultServer server;
      ServeFolder(server, {});
      FaultResponse cutOnce = FaultResponse::Bytes(patch), whole = FaultResponse::Bytes(patch);
      cutOnce.cutAfter = cut;
      cutOnce.servesRanges = whole.servesRanges = ranges;
      server.On("GET", "/" + name, cutOnce);
      server.On("GET", "/" + name, whole);
      const RunOutcome outcome = Run(server.BaseUrl());
      EXPECT_EQ(outcome.tag, 6) << Utf16ToUtf8(outcome.status);
      EXPECT_TRUE(outcome.boxes.empty());
      EXPECT_TRUE(ReadLocal("big.bin") == after);
      EXPECT_TRUE(Temporaries().empty());
      std::vector<std::string> asked;
      for (const RecordedRequest& request : server.Requests()) {
        EXPECT_NE(request.method, "POST");
        if (request.path == "/" + name) asked.push_back(request.Header("Range"));
      }
      EXPECT_EQ(asked, (std::vector<std::string>{"", "bytes=" + std::to_string(cut) + "-"}));
    }
  }
}

}  // namespace
