// Inputs the fuzz targets (tests/fuzz) found to break the code, kept as
// ordinary tests once fixed.
#include <bzlib.h>
#include <gtest/gtest.h>

#include "tests/fuzz/stream_harness.h"
#include "tests/integration/engine/run_harness.h"
#include "tests/support/fault_server.h"
#include "tests/support/game_folder.h"
#include "tests/support/messagebox_recorder.h"
#include "tests/support/unpack_alone.h"
#include "Units/DownloaderThread/unpack/block_scanner.h"
#include "Units/DownloaderThread/unpack/block_streams.h"
#include "Units/Imgbtn.h"

namespace {

// A frame count whose 32-bit product with the button's height wraps round to
// the strip's height used to pass the size check, and the cut then read rows
// far past the strip's end. Now the strip must hold every frame.
TEST(FuzzFindings, FrameCountThatWrapsIsASizeMismatch) {
  struct Case {
    const char* name;
    uint32_t framesCount;
    int stripHeight;
    std::size_t frames;  // cut; 0 with the mismatch box
  } cases[] = {
      {"2^31 + 2 frames of height 2 wrap to 4 rows", 0x80000002u, 4, 0},
      {"2^31 + 3 frames of height 2 wrap to 6 rows", 0x80000003u, 6, 0},
      {"2 frames of height 2 in 4 rows", 2, 4, 2},
  };
  for (const auto& c : cases) {
    MessageBoxRecorder boxes;
    TImgBtn button;
    button.Name = u"StartBtn";
    button.SetSize(1, 2);
    button.SetFramesCount(c.framesCount);
    TPicture strip;
    strip.Assign(TPngImage(1, c.stripHeight));
    TFrameSet frames;
    button.preprocess(&strip, frames);
    EXPECT_EQ(frames.size(), c.frames) << c.name;
    EXPECT_EQ(boxes.Boxes().size(), c.frames == 0 ? 1u : 0u) << c.name;
  }
}

// A transfer that failed while its last object still took bytes: collecting
// the cancelled files' outcomes freed that object, and ending the transfer
// then wrote through a stale reference. It depends on the workers' timing
// (about one run in a hundred hit it), so the input runs many times; under
// AddressSanitizer a stale write stops the test.
TEST(FuzzFindings, AFailedPooledTransferEndsOnlyObjectsItStillHolds) {
  const uint8_t input[] = {
      0x05, 0x42, 0x5a, 0x68, 0x39, 0x41, 0x53, 0x59, 0x26, 0x31, 0x59, 0x11, 0xbb, 0x31, 0x95, 0x00, 0x00, 0x25,
      0x41, 0x80, 0x00, 0x10, 0x20, 0x44, 0x40, 0x00, 0x20, 0x00, 0x21, 0x83, 0x41, 0x9a, 0x09, 0x69, 0x8e, 0x2e,
      0xe4, 0x8a, 0x70, 0xa1, 0x20, 0x23, 0x76, 0x63, 0x2a, 0x42, 0x5a, 0x68, 0x39, 0x31, 0x41, 0x59, 0x26, 0x53,
      0x59, 0x7f, 0x4a, 0xef, 0x91, 0x00, 0x00, 0x01, 0x91, 0x80, 0x40, 0x00, 0x02, 0x03, 0xc4, 0x20, 0x20, 0x00,
      0x31, 0x0c, 0x0c, 0x20, 0x31, 0xa9, 0x33, 0x46, 0xe0, 0x78, 0xbb, 0x92, 0x29, 0xc2, 0x84, 0x83, 0xfa, 0x57,
      0x7c, 0x88, 0x42, 0x5a, 0x68, 0x39, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0xe6, 0xc2, 0x2e, 0xa5, 0x00, 0x00,
      0x14, 0x11, 0x80, 0x40, 0x04, 0x27, 0xe5, 0x9c, 0x00, 0x20, 0x00, 0x31, 0x4c, 0x00, 0x00, 0xd4, 0xcd, 0x1a,
      0x91, 0xed, 0x49, 0x5c, 0xec, 0xbc, 0x6d, 0x57, 0xb4, 0xe6, 0x32, 0x69, 0x74, 0x07, 0x48, 0xf1, 0x0c, 0xfa,
      0xcb, 0xb8, 0x64, 0x5f, 0x7c, 0x5a, 0x8b, 0xb9, 0x22, 0x9c, 0x28, 0x48, 0x73, 0x61, 0x17, 0x52, 0x80};
  for (int i = 0; i < 400; ++i) ReplayStreamInput(input, sizeof input);
  SetUnpackWorkers(0);
}

// A stream that unpacks past its listed length and then meets a bzip2 error
// (a block whose CRC is wrong, or a block that cannot be read) ended as a
// bzip2 error or as longer than listed depending on where the decompressor
// happened to hand its output back: the block decoders, one decompressor on
// the pool and the one-thread transfer each have their own buffers. Now the
// output is judged at the first byte past the listed length, so every way
// says "Longer than listed!" when the output passes that length before the
// error, and "BZ_Error: -4" when it does not.
class FuzzFindingsRun : public RunTest {};

enum class Damage { None, WrongCrc, Unreadable };

// A level-1 stream of three blocks of kBlockText bytes of `content` each,
// block `damaged` (from 0) damaged.
constexpr std::size_t kBlockText = 90000;

std::string ThreeBlocks(const std::string& content, std::size_t damaged, Damage damage) {
  std::vector<Bz2BlockBits> blocks;
  uint32_t combined = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    std::string text = content.substr(i * kBlockText, kBlockText);
    std::string packed(text.size() + text.size() / 100 + 600, '\0');
    unsigned int length = static_cast<unsigned int>(packed.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &length, text.data(), static_cast<unsigned int>(text.size()), 1,
                                       0, 0),
              BZ_OK);
    TBz2BlockFinder finder;
    std::vector<Bz2BlockBits> found;
    finder.Feed(packed.data(), length, found);
    EXPECT_EQ(found.size(), 1u);
    blocks.push_back(found.at(0));
    combined = CombineBlockCrc(combined, found[0].crc);
  }
  std::string& bits = blocks[damaged].bytes;
  if (damage == Damage::WrongCrc) bits[6] = static_cast<char>(bits[6] ^ 0x01);  // the CRC follows the 48-bit magic
  if (damage == Damage::Unreadable) {
    // Bits 105 to 120 say which byte values the block uses: none cannot be.
    for (unsigned bit = 105; bit < 121; ++bit) bits[bit / 8] = static_cast<char>(bits[bit / 8] & ~(0x80 >> (bit % 8)));
  }
  return Bz2StreamOf('1', {&blocks[0], &blocks[1], &blocks[2]}, combined);
}

TEST_F(FuzzFindingsRun, AStreamPastItsListedLengthIsLongerThanListedWhateverErrorFollows) {
  const std::string content = GeneratedContent(3 * kBlockText, 11);
  constexpr int64_t kSecondBlockEnd = 2 * kBlockText;  // in the unpacked bytes
  struct Case {
    const char* name;
    std::size_t damaged;
    Damage damage;
    int64_t listed;  // -1: none
    UnpackOutcome expected;
  } cases[] = {
      // The fuzz finding: the block decoders said bzip2 error, one decompressor
      // longer than listed (its 256 KiB chunk ended inside the third block).
      {"wrong CRC in a block that passes the listed length and a 256 KiB mark", 2, Damage::WrongCrc, 200000,
       UnpackOutcome::LongerThanListed},
      // The pool said bzip2 error, the one-thread transfer longer than listed
      // (its 64 KiB buffer ended inside the second block).
      {"wrong CRC in a block that passes the listed length and a 64 KiB mark", 1, Damage::WrongCrc, 100000,
       UnpackOutcome::LongerThanListed},
      {"wrong CRC in a block that passes the listed length with its last byte", 1, Damage::WrongCrc,
       kSecondBlockEnd - 1, UnpackOutcome::LongerThanListed},
      {"wrong CRC in a block that ends at the listed length", 1, Damage::WrongCrc, kSecondBlockEnd,
       UnpackOutcome::Bzip2Error},
      {"wrong CRC, no listed length", 2, Damage::WrongCrc, -1, UnpackOutcome::Bzip2Error},
      // The block decoders said longer than listed, one decompressor bzip2
      // error when the next block came in the same call.
      {"an unreadable block after one that passes the listed length", 2, Damage::Unreadable, 150000,
       UnpackOutcome::LongerThanListed},
      {"an unreadable block after one that ends at the listed length", 2, Damage::Unreadable, kSecondBlockEnd,
       UnpackOutcome::Bzip2Error},
      {"a whole stream listed shorter", 0, Damage::None, 250000, UnpackOutcome::LongerThanListed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServedFile file = ServedFile::Make("big.dat", content);
    file.stream = ThreeBlocks(content, c.damaged, c.damage);
    file.size = static_cast<int64_t>(file.stream.size());
    file.unpacked = c.listed;

    // Alone on a pool: the block decoders, then one decompressor.
    for (const std::size_t piece : {std::size_t{1025}, std::size_t{8192}}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      UnpackAloneJob job;
      job.bytes = file.stream;
      job.pieces = {piece};
      job.listed = c.listed;
      job.hash = Md5Of(content);
      const UnpackAloneResult apart = UnpackAlone(job, true, temp_.Path());
      const UnpackAloneResult one = UnpackAlone(job, false, temp_.Path());
      EXPECT_EQ(apart.outcome, c.expected);
      EXPECT_EQ(apart.code, c.expected == UnpackOutcome::Bzip2Error ? BZ_DATA_ERROR : 0);
      EXPECT_GT(apart.blocksApart, 0u);
      EXPECT_TRUE(apart.SameOutcome(one)) << static_cast<int>(one.outcome) << " " << one.code;
    }

    // A whole run, on the transfer's own thread and on the pool.
    for (const unsigned workers : {1u, 2u}) {
      SCOPED_TRACE("workers " + std::to_string(workers));
      SetUnpackWorkers(workers);
      WriteLocal("big.dat", "previous");
      FaultServer server;
      server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, {file})));
      FaultResponse reply = FaultResponse::Bytes(file.stream);
      reply.pieces = std::vector<std::size_t>(file.stream.size() / 1025, 1025);
      server.On("POST", "/download.php", reply);
      const RunOutcome out = Run(server.BaseUrl());
      EXPECT_EQ(out.tag, 3);
      ASSERT_EQ(out.boxes.size(), 1u);
      if (c.expected == UnpackOutcome::LongerThanListed) {
        EXPECT_EQ(out.boxes[0].caption, u"big.dat");
        EXPECT_TRUE(out.boxes[0].text == u"Longer than listed!");  // not the piece a bzip2 error shows
      } else {
        EXPECT_EQ(out.boxes[0].caption, u"BZ_Error: -4");
      }
      EXPECT_EQ(ReadLocal("big.dat"), "previous");
      EXPECT_TRUE(Temporaries().empty());
    }
  }
}

}  // namespace
