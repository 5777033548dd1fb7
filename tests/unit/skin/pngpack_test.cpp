/*
 * Builds skin packs in memory, installs them as the program's own resources and reads them back
 * through TPngPack. A pack is a run of PNG images followed by a directory of 12-byte records,
 * sealed with a digest. The directory is read from its end towards the start and stops at the
 * first record with offset 0, which decides both the order of Entries and which records count. A
 * pack that fails these checks ends the process with code 1, while an unknown id only raises an
 * exception.
 */
#include "Units/Pngpack.h"

#include <gtest/gtest.h>

#include "platform/exceptions.h"
#include "platform/resources.h"
#include "tools/skinwright/pack_writer.h"

namespace {

// The mark goes into alpha as well, so a test can tell images apart by that one byte.
TPngImage Marked(int width, int height, uint8_t mark) {
  TPngImage image(width, height, ptmPartial);
  image.SetPixel(0, 0, {mark, mark, mark, mark});
  return image;
}

// Lays out one directory record by hand: id, a zero field and offset, each as four bytes with the
// lowest first. An offset of 7 becomes 07 00 00 00.
std::string Record(int32_t id, int32_t offset) {
  std::string out;
  for (uint32_t v : {static_cast<uint32_t>(id), 0u, static_cast<uint32_t>(offset)})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// Replaces the resources for the whole process, which is why the fixture's TearDown has to put the
// real ones back.
void InstallPack(const std::string& resource, int32_t id = 1) {
  ResourceBundle bundle;
  bundle.Put({RT_RCDATA, false, id, {}, resource});
  SetOwnResourcesForTesting(bundle);
}

class PngPackTest : public ::testing::Test {
 protected:
  void TearDown() override { SetOwnResourcesForTesting(std::nullopt); }
};

TEST_F(PngPackTest, RoundTripThroughTheWriter) {
  InstallPack(BuildSkinPack({{-1, Marked(5, 4, 1).SaveToString()},
                             {50, Marked(3, 2, 2).SaveToString()},
                             {150, Marked(7, 1, 3).SaveToString()}}));
  TPngPack pack(1);
  ASSERT_EQ(pack.Entries().size(), 3u);
  EXPECT_EQ(pack.Entries().back().Offset, 0) << "the Offset 0 record is read last";
  EXPECT_EQ(pack.Entries().front().Id, 150);
  TPngImage image;
  for (auto [id, width, mark] : {std::tuple{-1, 5, 1}, {50, 3, 2}, {150, 7, 3}}) {
    pack.GetImage(id, image);
    EXPECT_EQ(image.Width(), width) << id;
    EXPECT_EQ(image.Pixel(0, 0).a, mark) << id;
  }
}

TEST_F(PngPackTest, OneImageAndOneRecord) {
  InstallPack(BuildSkinPack({{7, Marked(2, 2, 9).SaveToString()}}));
  TPngPack pack(1);
  EXPECT_EQ(pack.Entries(), (std::vector<TEntry>{{7, 0, 0}}));
  TPngImage image;
  pack.GetImage(7, image);
  EXPECT_EQ(image, Marked(2, 2, 9));
}

// The resource is stored as SKIN and found as skin, so names match without regard to case.
TEST_F(PngPackTest, NamedResourceAndNullName) {
  ResourceBundle bundle;
  bundle.Put({RT_RCDATA, true, 0, u"SKIN", BuildSkinPack({{1, Marked(1, 1, 1).SaveToString()}})});
  SetOwnResourcesForTesting(bundle);
  TPngPack empty;
  EXPECT_TRUE(empty.Entries().empty());
  TPngImage image;
  EXPECT_THROW(empty.GetImage(1, image), Exception);
  empty.LoadFromResource(std::monostate{});
  EXPECT_TRUE(empty.Entries().empty()) << "a null name changes nothing";
  TPngPack named(std::u16string(u"skin"));
  EXPECT_EQ(named.Entries().size(), 1u);
}

// Loading must replace the entries; appending would leave three copies of each after two reloads.
TEST_F(PngPackTest, ReloadingGivesTheSameEntries) {
  InstallPack(BuildSkinPack({{-1, Marked(1, 1, 1).SaveToString()}, {50, Marked(1, 1, 2).SaveToString()}}));
  TPngPack pack(1);
  const std::vector<TEntry> once = pack.Entries();
  pack.LoadFromResource(1);
  pack.LoadFromResource(1);
  EXPECT_EQ(pack.Entries(), once);
}

// Records are read from last to first, so the second record for id 5 stands ahead of the first in
// Entries, and its mark 20 wins over 10. Id 6 follows them so that the winner is not simply the
// last record of the directory.
TEST_F(PngPackTest, LaterRecordWinsForADuplicateId) {
  InstallPack(BuildSkinPack({{5, Marked(1, 1, 10).SaveToString()},
                             {5, Marked(1, 1, 20).SaveToString()},
                             {6, Marked(1, 1, 30).SaveToString()}}));
  TPngPack pack(1);
  TPngImage image;
  pack.GetImage(5, image);
  EXPECT_EQ(image.Pixel(0, 0).a, 20);
}

TEST_F(PngPackTest, MissingIdRaisesAndThePackStaysUsable) {
  InstallPack(BuildSkinPack({{50, Marked(1, 1, 1).SaveToString()}}));
  TPngPack pack(1);
  TPngImage image;
  try {
    pack.GetImage(51, image);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"No such image!");
  }
  pack.GetImage(50, image);
  EXPECT_EQ(image.Width(), 1);
}

TEST_F(PngPackTest, RecordPointingAtNoPngRaisesTheDecodersError) {
  const std::string png = Marked(1, 1, 1).SaveToString();
  InstallPack(SealPackPayload(png + Record(3, -5) + Record(4, 7) + Record(1, 0)));
  TPngPack pack(1);
  TPngImage image;
  EXPECT_THROW(pack.GetImage(3, image), Exception) << "negative offset";
  EXPECT_THROW(pack.GetImage(4, image), Exception) << "inside the first image";
  pack.GetImage(1, image);
}

TEST_F(PngPackTest, RecordsBeforeTheOffsetZeroRecordAreNeverRead) {
  const std::string png = Marked(1, 1, 1).SaveToString();
  // Read from the end, Record(2, 0) comes first and already has offset 0, so the two records
  // before it stay unread.
  InstallPack(SealPackPayload(png + Record(99, 1234) + Record(1, 0) + Record(2, 0)));
  TPngPack pack(1);
  EXPECT_EQ(pack.Entries(), (std::vector<TEntry>{{2, 0, 0}}));
}

using PngPackDeathTest = PngPackTest;

// The pack is installed under id 2 while the constructor asks for 1. EXPECT_EXIT runs the
// constructor in a child process and matches its error output, where "^$" means nothing was
// written.
TEST_F(PngPackDeathTest, MissingResourceEndsWithCodeOneShowingNothing) {
  InstallPack(BuildSkinPack({{1, Marked(1, 1, 1).SaveToString()}}), 2);
  EXPECT_EXIT(TPngPack pack(1), ::testing::ExitedWithCode(1), "^$");
}

TEST_F(PngPackDeathTest, AnyChangedByteEndsWithCodeOne) {
  const std::string good = BuildSkinPack({{1, Marked(2, 2, 1).SaveToString()}, {2, Marked(1, 1, 1).SaveToString()}});
  // n is where the last kDigestSize bytes begin. The positions lie on both sides of it, including
  // the first and last byte of each part.
  const std::size_t n = good.size() - kDigestSize;
  for (std::size_t at : {std::size_t{0}, n / 2, n - 12, n - 1, n, n + 7, good.size() - 1}) {
    std::string changed = good;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    InstallPack(changed);
    EXPECT_EXIT(TPngPack pack(1), ::testing::ExitedWithCode(1), "^$") << "byte " << at;
  }
}

// The sealed cases carry a matching digest, so they get past that check and are refused for what
// the payload holds. 11 bytes is one short of a record.
TEST_F(PngPackDeathTest, InputsTheWriterNeverMakesEndWithCodeOne) {
  const std::string png = Marked(1, 1, 1).SaveToString();
  struct Case {
    const char* defect;
    std::string resource;
  } cases[] = {
      {"shorter than the digest", std::string(19, '\0')},
      {"empty payload", SealPackPayload("")},
      {"payload shorter than a record", SealPackPayload(std::string(11, '\0'))},
      {"no record with offset 0", SealPackPayload(png + Record(1, 4) + Record(2, 8))},
  };
  for (const Case& c : cases) {
    InstallPack(c.resource);
    EXPECT_EXIT(TPngPack pack(1), ::testing::ExitedWithCode(1), "^$") << c.defect;
  }
}

TEST(PngPackUnpack, ReportsWhyAPackIsRefused) {
  std::vector<uint8_t> payload;
  std::vector<TEntry> entries;
  // Of 13 bytes the last 12 make one record, whose offset 0x05050505 is not 0. The single byte
  // left cannot hold another, so the walk ends with an error, though the entry already read stays
  // in the list.
  const std::string sealed = SealPackPayload(std::string(13, '\x05'));
  const std::vector<uint8_t> bytes(sealed.begin(), sealed.end());
  EXPECT_EQ(UnpackSkinPack(bytes, payload, entries), "no record of the directory has offset 0");
  EXPECT_EQ(entries.size(), 1u) << "one record fits; the walk stops before the start";
}

}  // namespace
