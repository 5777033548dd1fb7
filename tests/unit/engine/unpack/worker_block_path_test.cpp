// A large object's blocks unpacked at once on the pool's block decoders give
// exactly what one decompressor gives on the same bytes: the file, the
// outcome, its code and the piece a box would show, for whole streams and
// for streams with a magic number inside a block's data, damage, a cut, or
// bytes after their end.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bz2_samples.h"
#include "tests/support/unpack_alone.h"
#include "Units/DownloaderThread/unpack/block_scanner.h"
#include "Units/DownloaderThread/unpack/block_streams.h"

namespace {

namespace fs = std::filesystem;

const std::string kText = "abcdefghijklmnopqrstuvwxyz ,.\n0123456789";

class BlockUnpacking : public ::testing::Test {
 protected:
  BlockUnpacking()
      : folder_(fs::temp_directory_path() /
                ("launcher-blocks-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {
    fs::create_directories(folder_);
  }
  ~BlockUnpacking() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_F(BlockUnpacking, GivesWhatOneDecompressorGives) {
  // Text, then three blocks' worth of one of the alphabets, then text.
  const auto input = [](const std::string& alphabet) {
    return Bz2Drawn(kText, 320000, 1) + Bz2Drawn(alphabet, 300000, 2) + Bz2Drawn(kText, 250000, 3);
  };
  const std::string plain = input(kText), blockMagic = input(kBz2BlockMagicAlphabet), endMagic = input(kBz2EndMagicAlphabet);
  const std::string packed = Bz2Pack(plain);
  std::string damaged = packed, badCrc = packed;
  damaged[packed.size() / 2] ^= 0x10;
  badCrc[packed.size() - 3] ^= 0x01;

  struct Case {
    const char* what;
    std::string input;  // what the stream unpacks to, for the listed hash
    std::string bytes;
    bool sized;
    int64_t listed;  // -1: the whole input's length
    UnpackOutcome expected;
    bool blocksApart;  // some blocks are unpacked apart
  } cases[] = {
      {"a whole stream", plain, packed, false, -1, UnpackOutcome::Checked, true},
      {"a block's magic number inside a block", blockMagic, Bz2Pack(blockMagic), false, -1, UnpackOutcome::Checked, true},
      {"the end marker inside a block", endMagic, Bz2Pack(endMagic), false, -1, UnpackOutcome::Checked, true},
      {"a damaged block", plain, damaged, false, -1, UnpackOutcome::Bzip2Error, true},
      {"a wrong combined CRC", plain, badCrc, false, -1, UnpackOutcome::Bzip2Error, true},
      {"cut inside a block", plain, packed.substr(0, packed.size() * 2 / 3), true, -1, UnpackOutcome::PastItsCut,
       true},
      {"bytes after the stream", plain, packed + "BZh9xyz", false, -1, UnpackOutcome::Checked, true},
      {"bytes after the stream of a sized object", plain, packed + "xyz", true, -1, UnpackOutcome::Checked, true},
      {"longer than listed", plain, packed, false, 400000, UnpackOutcome::LongerThanListed, true},
      {"listed as small: one decompressor", plain, packed, false, 1000, UnpackOutcome::LongerThanListed, false},
  };
  for (const Case& c : cases) {
    const int64_t streamLength = c.expected == UnpackOutcome::Checked ? static_cast<int64_t>(Bz2Pack(c.input).size()) : -1;
    for (const std::vector<std::size_t>& pieces : {std::vector<std::size_t>{16384}, {1, 7, 4093, 70000}}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(pieces.size() == 1 ? pieces[0] : 0));
      UnpackAloneJob job;
      job.bytes = c.bytes;
      job.pieces = pieces;
      job.sized = c.sized;
      job.listed = c.listed < 0 ? static_cast<int64_t>(c.input.size()) : c.listed;
      job.hash = Md5Of(c.input);
      const UnpackAloneResult apart = UnpackAlone(job, true, folder_);
      const UnpackAloneResult one = UnpackAlone(job, false, folder_);
      EXPECT_EQ(apart.outcome, c.expected);
      EXPECT_TRUE(apart.SameOutcome(one)) << static_cast<int>(apart.outcome) << " " << apart.code << " / "
                                           << static_cast<int>(one.outcome) << " " << one.code;
      EXPECT_EQ(apart.blocksApart > 0, c.blocksApart) << apart.blocksApart;
      EXPECT_EQ(one.blocksApart, 0u);
      if (c.expected == UnpackOutcome::Checked) {
        EXPECT_TRUE(apart.file == c.input);
        // Where the stream ended, and what a sized object holds after it.
        EXPECT_EQ(apart.streamEnd, streamLength);
        EXPECT_EQ(apart.after, c.sized ? c.bytes.substr(static_cast<std::size_t>(streamLength)) : "");
      }
    }
  }
}

// A stop while the block decoders are busy ends the object as unfinished,
// without its temporary, and leaves no thread waiting.
TEST_F(BlockUnpacking, AStopWhileBlocksAreUnpackingEndsTheObjectUnfinished) {
  const std::string input = Bz2Drawn(kText, 900000, 4);
  const std::string packed = Bz2Pack(input);
  for (const std::size_t handedOver : {packed.size() / 4, packed.size() / 2, packed.size() - 10}) {
    SCOPED_TRACE(handedOver);
    auto job = std::make_shared<UnpackJob>();
    job->temporary = (folder_ / ".object.part").string();
    job->hash = Md5Of(input);
    job->unpackedLength = static_cast<int64_t>(input.size());
    TUnpackPool pool(2);
    pool.Add(job);
    for (std::size_t at = 0; at < handedOver; at += 4096) {
      const std::size_t size = std::min<std::size_t>(4096, handedOver - at);
      pool.Feed(*job, {std::make_shared<const std::string>(packed, at, size), 0, size});
    }
    pool.Cancel(*job);
    pool.WaitDone(*job);
    EXPECT_EQ(job->outcome, UnpackOutcome::Unfinished);
    EXPECT_FALSE(fs::exists(job->temporary));
  }
}

// An object whose input ends before its stream does, while the pool looks
// for blocks or unpacks them, gives back each of its bytes once: the pool's
// count of bytes in flight stays whole, and the next object's pieces are
// taken at once instead of waiting for room forever.
TEST_F(BlockUnpacking, AnObjectCutShortKeepsTheNextOneGoing) {
  const std::string packed = Bz2Pack(Bz2Drawn(kText, 900000, 5));
  const std::string next = Bz2Pack("the next object");
  struct Case {
    const char* what;
    std::size_t length;
  } cases[] = {
      {"cut inside its first block", 20000},
      {"cut after several blocks", packed.size() * 3 / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TUnpackPool pool(2);
    const auto job = [&](const char* name) {
      auto made = std::make_shared<UnpackJob>();
      made->temporary = (folder_ / name).string();
      pool.Add(made);
      return made;
    };
    const auto cut = job(".cut.part");
    for (std::size_t at = 0; at < c.length; at += 4096) {
      const std::size_t size = std::min<std::size_t>(4096, c.length - at);
      pool.Feed(*cut, {std::make_shared<const std::string>(packed, at, size), 0, size});
    }
    pool.EndInput(*cut, false);
    pool.WaitDone(*cut);
    EXPECT_EQ(cut->outcome, UnpackOutcome::Unfinished);

    const auto following = job(".next.part");
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
      for (std::size_t at = 0; at < next.size(); at += 8)
        pool.Feed(*following, {std::make_shared<const std::string>(next, at, std::min<std::size_t>(8, next.size() - at)),
                               0, std::min<std::size_t>(8, next.size() - at)});
      fed = true;
    });
    for (int waited = 0; waited < 200 && !fed; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(fed) << "the next object's pieces waited for room";
    if (!fed) pool.Cancel(*following);  // lets the feeder go
    feeder.join();
    pool.EndInput(*following, true);
    pool.WaitDone(*following);
  }
}

// A stream of thousands of tiny blocks, as a hand-made encoder may write
// one: handing each block around costs more than unpacking it, so after the
// first few the rest goes through one decompressor, with the same outcome.
TEST_F(BlockUnpacking, TinyBlocksGoThroughOneDecompressor) {
  const std::string chunk = "0123456789";
  const std::string single = Bz2Pack(chunk);
  TBz2BlockFinder finder;
  std::vector<Bz2BlockBits> found;
  finder.Feed(single.data(), single.size(), found);
  ASSERT_EQ(found.size(), 1u);
  constexpr std::size_t kBlocks = 20000;
  const std::vector<const Bz2BlockBits*> blocks(kBlocks, &found[0]);
  uint32_t combined = 0;
  std::string input;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    combined = CombineBlockCrc(combined, found[0].crc);
    input += chunk;
  }
  UnpackAloneJob job;
  job.bytes = Bz2StreamOf('1', blocks, combined);
  job.pieces = {16384};
  job.listed = static_cast<int64_t>(input.size());
  job.hash = Md5Of(input);
  const UnpackAloneResult apart = UnpackAlone(job, true, folder_);
  const UnpackAloneResult one = UnpackAlone(job, false, folder_);
  EXPECT_EQ(apart.outcome, UnpackOutcome::Checked);
  EXPECT_TRUE(apart.SameOutcome(one));
  EXPECT_GT(apart.blocksApart, 0u);
  EXPECT_LT(apart.blocksApart, 64u);
}

}  // namespace
