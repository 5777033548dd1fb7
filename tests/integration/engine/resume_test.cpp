// A large file whose GET is cut, stalls or is refused is asked for again in
// the same run: from the last block end whose output is in the temporary
// (a Range request), whole when there is none, and whole again from a
// server that ignores ranges. Only a file whose digest matches
// takes its place; a failure after the last attempt keeps the previous copy.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/integration/engine/run_harness.h"
#include "tests/support/bz2_samples.h"
#include "tests/support/fault_server.h"
#include "tests/support/game_folder.h"
#include "tests/support/shell_command.h"
#include "Units/DownloaderThread/plan/requests.h"
#include "Units/DownloaderThread/unpack/block_scanner.h"
#include "Units/DownloaderThread/unpack/pool.h"

namespace {

namespace fs = std::filesystem;

// The objects a batch request names, in its order, as download.php sends
// them.
std::string BatchAnswer(const std::vector<ServedFile>& files, const RecordedRequest& request) {
  std::string body;
  const std::string names = BatchNames(request) + ";";
  for (std::size_t at = 0, end; (end = names.find(';', at)) != std::string::npos; at = end + 1)
    for (const ServedFile& f : files)
      if (f.path + ".bz2" == names.substr(at, end - at)) body += f.stream;
  return body;
}

// The answers to the object's requests, in order; the last answers the rest.
struct ResumeCase {
  const char* what;
  std::vector<FaultResponse> answers;
  bool whole;                      // the run ends with the new file in place
  std::vector<const char16_t*> boxCaptions;
  std::size_t requests;            // of the object; 0: more than 1 + 3 retries
};

class ResumeTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    // Six blocks of 100 kB: a cut can fall into any of them.
    big_ = ServedFile::Make("big.pak", GeneratedContent(560000, 7));
    big_.stream = Bz2Pack(big_.content, 1);
    big_.size = kLargeFile + 1;  // claimed large: fetched with a GET of its own
    TBz2BlockFinder finder;
    std::vector<Bz2BlockBits> blocks;
    finder.Feed(big_.stream.data(), big_.stream.size(), blocks);
    for (const Bz2BlockBits& block : blocks) blockStarts_.push_back(static_cast<int64_t>(block.startBit / 8));
    blockStarts_.push_back(static_cast<int64_t>(finder.OpenBit() / 8));
  }

  FaultResponse Answer(std::size_t cutAfter = 0, bool ranges = true) const {
    FaultResponse reply = FaultResponse::Bytes(big_.stream);
    if (cutAfter > 0) reply.cutAfter = cutAfter;
    reply.servesRanges = ranges;
    return reply;
  }

  // The Range of each of the object's requests ("" for none).
  std::vector<std::string> Ranges(const FaultServer& server) const {
    std::vector<std::string> ranges;
    for (const RecordedRequest& request : server.Requests())
      if (request.path == ObjectPath(big_)) ranges.push_back(request.Header("Range"));
    return ranges;
  }

  // The most a resumed request asks again of what the previous one brought:
  // back to the start of the block the cut fell into, with the few bytes
  // held back before a marker may be whole.
  int64_t MostAskedAgain() const {
    int64_t most = 0;
    for (std::size_t k = 1; k < blockStarts_.size(); ++k) most = std::max(most, blockStarts_[k] - blockStarts_[k - 1]);
    return most + 6;
  }

  // A server whose list (with this timestamp) names the object, cut after
  // `cut` bytes at the first request and whole, ranges served, after.
  void ServeCutOnce(FaultServer& server, std::size_t cut, int64_t timestamp = 1) const {
    server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(timestamp, {big_})));
    server.On("GET", ObjectPath(big_), Answer(cut));
    server.On("GET", ObjectPath(big_), Answer());
  }

  // The run ended with the new file in place, no box and nothing left.
  void ExpectWhole(const RunOutcome& out) {
    EXPECT_EQ(out.status, u"You may start the game");
    EXPECT_TRUE(out.boxes.empty());
    EXPECT_TRUE(ReadLocal(big_.path) == big_.content);
    EXPECT_TRUE(Temporaries().empty());
  }

  // A request's "bytes=N-" asked for the rest from the start of a block, at
  // most a block and a few bytes before `cut`.
  void ExpectRangeFromTheBlockOf(const std::string& range, std::size_t cut) {
    ASSERT_EQ(range.rfind("bytes=", 0), 0u) << range;
    const int64_t from = std::stoll(range.substr(6));
    EXPECT_TRUE(std::find(blockStarts_.begin(), blockStarts_.end(), from) != blockStarts_.end()) << from;
    EXPECT_LE(static_cast<int64_t>(cut) - from, MostAskedAgain());
    EXPECT_GT(from, 0);
  }

  ServedFile big_;
  std::vector<int64_t> blockStarts_;
};

std::vector<ResumeCase> Cases(std::size_t size) {
  auto cut = [](FaultResponse reply, std::size_t after) {
    reply.cutAfter = after;
    return reply;
  };
  FaultResponse whole = FaultResponse::Bytes("");  // the object, filled in below
  whole.servesRanges = true;
  FaultResponse ignoresRanges = FaultResponse::Bytes("");
  FaultResponse elsewhere = FaultResponse::Bytes("0123456789", 206);
  elsewhere.headers = {{"Content-Range", "bytes 0-9/10"}};
  return {
      {"cut in a middle block", {cut(whole, size * 3 / 5), whole}, true, {}, 2},
      {"cut three times", {cut(whole, size / 5), cut(whole, size / 4), cut(whole, size / 4), whole}, true, {}, 4},
      {"cut inside the header", {cut(whole, 2), whole}, true, {}, 2},
      {"cut before the last byte", {cut(whole, size - 1), whole}, true, {}, 2},
      {"a server that ignores ranges", {cut(ignoresRanges, size / 2), ignoresRanges}, true, {}, 2},
      {"an error page, then the range", {cut(whole, size / 2), FaultResponse::HtmlError(503), whole}, true, {}, 3},
      {"a range that is not the one asked for", {cut(whole, size / 2), elsewhere, whole}, true, {}, 3},
      // Never past the first block: no attempt gets further than the last.
      {"cut at every attempt", {cut(whole, 1000)}, false, {}, 4},
      // Each attempt gets a block (16 kB) further: more attempts than the
      // three that get nothing further may make.
      {"cut every 20 kB", {cut(whole, 20000)}, true, {}, 0},
  };
}

// Every case both ways, on the pool and on the transfer's own thread: the
// same files, boxes and ending.
TEST_F(ResumeTest, ACutLargeFileIsAskedAgainAndArrivesWhole) {
  const std::string manifest = ManifestXml(1, {big_});
  SetTransferStallTimeout(1);
  for (const unsigned workers : {1u, 0u}) {
    SetUnpackWorkers(workers);
    for (ResumeCase& c : Cases(big_.stream.size())) {
      SCOPED_TRACE(std::string(c.what) + (workers == 1 ? ", one thread" : ", pool"));
      for (FaultResponse& answer : c.answers)
        if (answer.body.empty()) answer.body = big_.stream;
      WriteLocal(big_.path, "previous copy");
      FaultServer server;
      server.On("GET", "/files.xml", FaultResponse::Bytes(manifest));
      for (const FaultResponse& answer : c.answers) server.On("GET", ObjectPath(big_), answer);
      const RunOutcome out = Run(server.BaseUrl());
      EXPECT_EQ(out.status, c.whole ? u"You may start the game" : u"Could not update files");
      EXPECT_TRUE(ReadLocal(big_.path) == (c.whole ? big_.content : "previous copy"));
      EXPECT_TRUE(out.boxes.empty());
      EXPECT_TRUE(Temporaries().empty());
      if (c.requests > 0) {
        EXPECT_EQ(Ranges(server).size(), c.requests);
      } else {
        EXPECT_GT(Ranges(server).size(), 4u);
      }
      if (c.whole) {
        EXPECT_EQ(out.totalPos, out.totalMax);
      }
    }
  }
}

// A server that stops sending without closing: the stall limit ends the
// attempt (well before the server would), and the next goes on from the
// block the stall fell into.
TEST_F(ResumeTest, AStallEndsTheAttemptAndTheNextGoesOn) {
  SetTransferStallTimeout(1);
  const std::size_t at = static_cast<std::size_t>(blockStarts_.at(2) + 10);
  for (const unsigned workers : {1u, 0u}) {
    SCOPED_TRACE(workers == 1 ? "one thread" : "pool");
    SetUnpackWorkers(workers);
    WriteLocal(big_.path, "previous copy");
    FaultServer server;
    server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, {big_})));
    FaultResponse stall = Answer(at);
    stall.stall = std::chrono::milliseconds(30000);
    server.On("GET", ObjectPath(big_), stall);
    server.On("GET", ObjectPath(big_), Answer());
    const auto start = std::chrono::steady_clock::now();
    ExpectWhole(Run(server.BaseUrl()));
    // libcurl judges the speed over the last few seconds: some 6 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    const std::vector<std::string> ranges = Ranges(server);
    ASSERT_EQ(ranges.size(), 2u);
    ExpectRangeFromTheBlockOf(ranges[1], at);
  }
}

// A cut costs at most the block it fell into: the next request asks for the
// bytes from that block's start on, on the pool as on one thread.
TEST_F(ResumeTest, TheNextRequestStartsAtTheBlockTheCutFellInto) {
  const std::size_t size = big_.stream.size();
  const auto blockStart = [&](std::size_t k) { return static_cast<std::size_t>(blockStarts_.at(k)); };
  std::vector<std::pair<unsigned, std::size_t>> cuts = {
      {1, blockStart(1) + 10}, {1, (blockStart(3) + blockStart(4)) / 2}, {1, size - 1},
      {0, blockStart(1) + 10}, {0, (blockStart(3) + blockStart(4)) / 2}, {0, size - 1}};
  // And anywhere past the first block, both ways: the seed is printed, and
  // LAUNCHER_RESUME_SEED sets it again.
  const char* given = std::getenv("LAUNCHER_RESUME_SEED");
  const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device()();
  std::printf("cut points drawn with LAUNCHER_RESUME_SEED=%u\n", seed);
  std::mt19937 random(seed);
  for (int k = 0; k < 6; ++k) {
    const std::size_t at = std::uniform_int_distribution<std::size_t>(blockStart(1) + 8, size - 1)(random);
    cuts.push_back({1, at});
    cuts.push_back({0, at});
  }
  for (const auto& [workers, cutAt] : cuts) {
    SCOPED_TRACE(std::to_string(cutAt) + (workers == 1 ? ", one thread" : ", pool"));
    SetUnpackWorkers(workers);
    WriteLocal(big_.path, "previous copy");
    FaultServer server;
    ServeCutOnce(server, cutAt);
    ExpectWhole(Run(server.BaseUrl()));
    const std::vector<std::string> ranges = Ranges(server);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "");
    ExpectRangeFromTheBlockOf(ranges[1], cutAt);
  }
}

// A range answer cut again within its first bytes, before the resumed
// stream reaches the next block's marker, keeps what the first cut kept: the
// third request asks for the same range, and the file ends whole.
TEST_F(ResumeTest, ARangeAnswerCutInItsFirstBytesGoesOnFromTheKeptPoint) {
  const std::size_t cut = static_cast<std::size_t>((blockStarts_.at(3) + blockStarts_.at(4)) / 2);
  for (const unsigned workers : {1u, 0u}) {
    for (std::size_t again = 1; again <= 7; ++again) {
      SCOPED_TRACE(std::to_string(again) + " bytes" + (workers == 1 ? ", one thread" : ", pool"));
      SetUnpackWorkers(workers);
      WriteLocal(big_.path, "previous copy");
      FaultServer server;
      server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, {big_})));
      server.On("GET", ObjectPath(big_), Answer(cut));
      server.On("GET", ObjectPath(big_), Answer(again));
      server.On("GET", ObjectPath(big_), Answer());
      ExpectWhole(Run(server.BaseUrl()));
      const std::vector<std::string> ranges = Ranges(server);
      ASSERT_EQ(ranges.size(), 3u);
      EXPECT_EQ(ranges[0], "");
      ExpectRangeFromTheBlockOf(ranges[1], cut);
      EXPECT_EQ(ranges[2], ranges[1]);
    }
  }
}

// A range answer whose bytes are not the object's fails on them as any
// damaged object does: its box, and the previous copy stays.
TEST_F(ResumeTest, DamagedBytesInTheRangeAnswerKeepThePreviousCopy) {
  std::string damaged = big_.stream;
  for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] = static_cast<char>(~damaged[i]);
  for (const unsigned workers : {1u, 0u}) {
    SCOPED_TRACE(workers == 1 ? "one thread" : "pool");
    SetUnpackWorkers(workers);
    WriteLocal(big_.path, "previous copy");
    FaultServer server;
    server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, {big_})));
    server.On("GET", ObjectPath(big_), Answer(big_.stream.size() / 3));
    FaultResponse tampered = FaultResponse::Bytes(damaged);
    tampered.servesRanges = true;
    server.On("GET", ObjectPath(big_), tampered);
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_EQ(out.status, u"Could not update files");
    EXPECT_EQ(ReadLocal(big_.path), "previous copy");
    ASSERT_EQ(out.boxes.size(), 1u);
    EXPECT_EQ(out.boxes[0].caption, u"BZ_Error: -4");
    EXPECT_TRUE(Temporaries().empty());
    EXPECT_EQ(Ranges(server).size(), 2u);
  }
}

// A batch cut anywhere keeps the files that arrived whole and asks
// download.php again for the rest only, on the pool as on one thread.
TEST_F(ResumeTest, ACutBatchAsksAgainForTheFilesThatDidNotArrive) {
  std::vector<ServedFile> files;
  for (int k = 0; k < 6; ++k)
    files.push_back(ServedFile::Make(std::string("f").append(std::to_string(k)), GeneratedContent(3000 + k, k)));
  const std::string all = Streams(files);
  const auto answer = [files](const RecordedRequest& request) { return BatchAnswer(files, request); };
  const std::size_t third = files[0].stream.size() + files[1].stream.size() + files[2].stream.size();
  std::vector<std::size_t> cuts = {1, third, third + 7, all.size() - 1};
  const char* given = std::getenv("LAUNCHER_RESUME_SEED");
  const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device()();
  std::printf("batch cut points drawn with LAUNCHER_RESUME_SEED=%u\n", seed);
  std::mt19937 random(seed);
  for (int k = 0; k < 4; ++k) cuts.push_back(std::uniform_int_distribution<std::size_t>(1, all.size() - 1)(random));
  // download.php as it answers, the first answer (or every one) cut after
  // `cut` bytes.
  const auto serve = [&](FaultServer& server, std::size_t cut, bool every) {
    server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, files)));
    FaultResponse first;
    first.bodyFor = answer;
    first.cutAfter = cut;
    server.On("POST", "/download.php", first);
    if (every) return;
    FaultResponse rest;
    rest.bodyFor = answer;
    server.On("POST", "/download.php", rest);
  };
  // Every answer cut after a file and a half: each attempt brings a file
  // further, so all six arrive, in more attempts than the three retries of
  // attempts that get nothing further.
  for (const unsigned workers : {1u, 0u}) {
    SCOPED_TRACE(workers == 1 ? "cut every answer, one thread" : "cut every answer, pool");
    SetUnpackWorkers(workers);
    for (const ServedFile& f : files) WriteLocal(f.path, "previous copy");
    FaultServer server;
    serve(server, files[0].stream.size() * 3 / 2, true);
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_EQ(out.status, u"You may start the game");
    for (const ServedFile& f : files) EXPECT_TRUE(ReadLocal(f.path) == f.content) << f.path;
    EXPECT_GT(server.Requests().size(), 5u);
  }
  for (const unsigned workers : {1u, 0u}) {
    for (const std::size_t cut : cuts) {
      SCOPED_TRACE(std::to_string(cut) + (workers == 1 ? ", one thread" : ", pool"));
      SetUnpackWorkers(workers);
      for (const ServedFile& f : files) WriteLocal(f.path, "previous copy");
      FaultServer server;
      serve(server, cut, false);
      const RunOutcome out = Run(server.BaseUrl());
      EXPECT_EQ(out.status, u"You may start the game");
      EXPECT_TRUE(out.boxes.empty());
      for (const ServedFile& f : files) EXPECT_TRUE(ReadLocal(f.path) == f.content) << f.path;
      EXPECT_TRUE(Temporaries().empty());
      EXPECT_EQ(out.totalPos, out.totalMax);
      // The second request names the files from the one the cut fell into.
      std::vector<std::string> batches;
      for (const RecordedRequest& request : server.Requests())
        if (request.method == "POST") batches.push_back(BatchNames(request));
      ASSERT_EQ(batches.size(), 2u);
      std::size_t whole = 0;
      for (std::size_t used = 0; whole < files.size() && used + files[whole].stream.size() <= cut; ++whole)
        used += files[whole].stream.size();
      std::string expected;
      for (std::size_t k = whole; k < files.size(); ++k) expected += (k > whole ? ";" : "") + files[k].path + ".bz2";
      EXPECT_EQ(batches[1], expected);
    }
  }
}

// A batch's large file (over 1 MiB compressed) that a cut stopped with
// nothing else arrived comes alone next, with a GET that goes on from where
// each cut stops it; the rest of the batch after it: every file arrives over a line that drops
// every 700 kB, where the batch alone would start that file again each time.
TEST_F(ResumeTest, ABatchsLargeFileCutShortComesAloneAndGoesOn) {
  std::vector<ServedFile> files = {ServedFile::Make("big.dat", std::string())};
  std::string noise(2000000, '\0');
  uint32_t x = 5;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  files[0] = ServedFile::Make("big.dat", noise);
  files[0].stream = Bz2Pack(noise, 1);  // 100 kB blocks: several in each 700 kB
  files[0].size = static_cast<int64_t>(files[0].stream.size());
  for (int k = 1; k < 4; ++k) files.push_back(ServedFile::Make(std::string("f").append(std::to_string(k)), GeneratedContent(3000, k)));
  const auto answer = [files](const RecordedRequest& request) { return BatchAnswer(files, request); };
  for (const unsigned workers : {1u, 0u}) {
    SCOPED_TRACE(workers == 1 ? "one thread" : "pool");
    SetUnpackWorkers(workers);
    for (const ServedFile& f : files) WriteLocal(f.path, "previous copy");
    FaultServer server;
    server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, files)));
    FaultResponse batch;
    batch.bodyFor = answer;
    batch.cutAfter = 700000;
    server.On("POST", "/download.php", batch);
    FaultResponse alone = FaultResponse::Bytes(files[0].stream);
    alone.servesRanges = true;
    alone.cutAfter = 700000;
    server.On("GET", ObjectPath(files[0]), alone);
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_EQ(out.status, u"You may start the game");
    EXPECT_TRUE(out.boxes.empty());
    for (const ServedFile& f : files) EXPECT_TRUE(ReadLocal(f.path) == f.content) << f.path;
    EXPECT_TRUE(Temporaries().empty());
    std::vector<std::string> ranges, batches;
    for (const RecordedRequest& request : server.Requests()) {
      if (request.path == ObjectPath(files[0])) ranges.push_back(request.Header("Range"));
      if (request.method == "POST") batches.push_back(BatchNames(request));
    }
    ASSERT_GE(ranges.size(), 3u) << "2 MB in 700 kB pieces";
    EXPECT_EQ(ranges[0], "");
    for (std::size_t k = 1; k < ranges.size(); ++k) EXPECT_EQ(ranges[k].rfind("bytes=", 0), 0u) << ranges[k];
    // Once with the large file, then the rest without it.
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1], "f1.bz2;f2.bz2;f3.bz2");
  }
}

// A run that ends on a cut keeps the temporary with a note of how far it is
// good; the next run asks only for the rest, and leaves nothing behind.
TEST_F(ResumeTest, TheNextRunGoesOnFromWhatACutRunKept) {
  SetTransferRetries(0, std::chrono::milliseconds(20));
  const std::size_t cut = static_cast<std::size_t>((blockStarts_.at(3) + blockStarts_.at(4)) / 2);
  for (const unsigned first : {1u, 0u})
    for (const unsigned next : {1u, 0u}) {
      SCOPED_TRACE(std::string(first == 1 ? "cut on one thread" : "cut on the pool") +
                   (next == 1 ? ", resumed on one thread" : ", resumed on the pool"));
      WriteLocal(big_.path, "previous copy");
      FaultServer server;
      ServeCutOnce(server, cut);
      SetUnpackWorkers(first);
      const RunOutcome cutRun = Run(server.BaseUrl());
      EXPECT_EQ(cutRun.status, u"Could not update files");
      EXPECT_EQ(ReadLocal(big_.path), "previous copy");
      EXPECT_EQ(Temporaries(), (std::vector<std::string>{".big.pak\\part", ".big.pak\\resume"}));

      SetUnpackWorkers(next);
      ExpectWhole(Run(server.BaseUrl()));
      const std::vector<std::string> ranges = Ranges(server);
      ASSERT_EQ(ranges.size(), 2u);
      ExpectRangeFromTheBlockOf(ranges[1], cut);
    }
}

// What an earlier run left is only a hint: a note that does not read back,
// belongs to another object, or does not match the temporary's bytes, and a
// temporary that is a link or has a second name, are removed, and the object
// is fetched whole; nothing outside the folder is touched.
TEST_F(ResumeTest, WhatAnEarlierRunLeftIsCheckedBeforeItIsUsed) {
  SetTransferRetries(0, std::chrono::milliseconds(20));
  // File-system names: the backslash is part of them.
  const fs::path temporary = game_ / ".big.pak\\part", state = game_ / ".big.pak\\resume";
  const fs::path outside = temp_ / "outside.txt";
  struct Damage {
    const char* what;
    std::function<void()> apply;
  } damages[] = {
      {"a note that is no note", [&] { std::ofstream(state, std::ios::trunc) << "launcher resume 1\nhash zz\n"; }},
      {"a note far too long", [&] { std::ofstream(state, std::ios::app) << std::string(100000, 'x'); }},
      {"a note of another object",
       [&] {
         std::string text = ReadFileBytes(state);
         const std::size_t at = text.find("hash ") + 5;
         text[at] = text[at] == '0' ? '1' : '0';
         std::ofstream(state, std::ios::trunc) << text;
       }},
      {"a temporary whose bytes changed",
       [&] {
         std::fstream file(temporary, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(100);
         file.put('#');
       }},
      {"a temporary cut shorter than the note says", [&] { fs::resize_file(temporary, 100); }},
      {"no temporary", [&] { fs::remove(temporary); }},
      {"a temporary that is a link",
       [&] {
         fs::copy_file(temporary, outside, fs::copy_options::overwrite_existing);
         fs::remove(temporary);
         fs::create_symlink(outside, temporary);
       }},
      {"a temporary with a second name",
       [&] {
         fs::remove(outside);
         fs::create_hard_link(temporary, outside);
       }},
  };
  const std::size_t cut = static_cast<std::size_t>((blockStarts_.at(3) + blockStarts_.at(4)) / 2);
  for (const Damage& damage : damages) {
    for (const unsigned workers : {1u, 0u}) {
      SCOPED_TRACE(std::string(damage.what) + (workers == 1 ? ", one thread" : ", pool"));
      SetUnpackWorkers(workers);
      WriteLocal(big_.path, "previous copy");
      fs::remove(outside);
      FaultServer server;
      ServeCutOnce(server, cut);
      ASSERT_EQ(Run(server.BaseUrl()).status, u"Could not update files");
      ASSERT_TRUE(fs::exists(state));
      damage.apply();
      const std::string outsideBefore = fs::exists(outside) ? ReadFileBytes(outside) : "";
      ExpectWhole(Run(server.BaseUrl()));
      const std::vector<std::string> ranges = Ranges(server);
      ASSERT_EQ(ranges.size(), 2u);
      EXPECT_EQ(ranges[1], "") << "fetched whole";
      if (!outsideBefore.empty()) {
        EXPECT_TRUE(ReadFileBytes(outside) == outsideBefore);
      }
    }
  }
}

// What a player sees: the status line says the file is resuming, the run
// ends as any other; told to ask once, the console ends on the cut and the
// next run goes on from it.
TEST_F(ResumeTest, TheConsoleSaysTheFileIsResuming) {
  const std::size_t cut = static_cast<std::size_t>((blockStarts_.at(3) + blockStarts_.at(4)) / 2);
  const auto console = [&](const FaultServer& server, const std::string& options) {
    return RunShell("cd '" + game_.string() + "' && timeout 120 '" + std::string(LAUNCHER_CONSOLE) + "' " + options +
                    " '" + server.BaseUrl() + "' 2>&1");
  };
  for (const char* options : {"", "--unpack-threads 1"}) {
    SCOPED_TRACE(options);
    WriteLocal(big_.path, "previous copy");
    FaultServer server;
    ServeCutOnce(server, cut);
    const ShellResult resumed = console(server, options);
    EXPECT_EQ(resumed.exitCode, 0) << resumed.output;
    const std::size_t resuming = resumed.output.find("Resuming big.pak");
    EXPECT_NE(resuming, std::string::npos) << resumed.output;
    EXPECT_NE(resumed.output.find("You may start the game", resuming), std::string::npos) << resumed.output;
    EXPECT_TRUE(ReadLocal(big_.path) == big_.content);

    WriteLocal(big_.path, "previous copy");
    FaultServer again;
    ServeCutOnce(again, cut, 2);
    const ShellResult once = console(again, std::string(options) + " --retries 0");
    EXPECT_EQ(once.exitCode, 1) << once.output;
    EXPECT_NE(once.output.find("Could not update files"), std::string::npos) << once.output;
    EXPECT_EQ(Temporaries().size(), 2u);
    const ShellResult next = console(again, options);
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_TRUE(ReadLocal(big_.path) == big_.content);
    EXPECT_TRUE(Temporaries().empty());
    const std::vector<std::string> ranges = Ranges(again);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[1].rfind("bytes=", 0), 0u) << ranges[1];
  }
}

}  // namespace
