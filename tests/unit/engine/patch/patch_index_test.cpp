/*
 * These tests hold the patch index to its text format, from writing entries to reading them back,
 * whole or in pieces. Entry makes sound records whose hashes follow from the path, so a test can
 * work out what a reader should hand over. ReadInPieces takes the streaming reader through Append,
 * Finish and Take in that order, and the tests compare its result and its reasons with those of
 * ReadPatchIndex. The remaining tests fix the names of the index and its patch objects, and the
 * segment layout that bounds memory.
 */
#include "Units/DownloaderThread/patch/patch_index.h"

#include <gtest/gtest.h>

#include "Units/DownloaderThread/patch/patch_index_reader.h"

#include "Units/DownloaderThread/unpack/codec.h"

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

// The digest is taken through its hex text and DecodeHash. The check is EXPECT because gtest's
// ASSERT macros cannot be used in a function that returns a value.
Md5Digest Md5Of(const std::string& text) {
  Md5Digest digest;
  EXPECT_TRUE(DecodeHash(Md5Hex(text), digest));
  return digest;
}

// The text read as it would arrive, in pieces of `piece` bytes: the
// reader's reason, and what it kept of the files `keep` asks for.
std::string ReadInPieces(std::string_view text, std::size_t piece, std::vector<PatchEntry>& kept,
                         const TPatchIndexReader::Keep& keep = [](std::string_view, const Md5Digest&,
                                                                  const Md5Digest&) { return true; }) {
  TPatchIndexReader reader(keep);
  // Cleared before anything is read, so a refusal leaves `kept` empty and callers can check for
  // that.
  kept.clear();
  // `piece` must be at least 1, or the loop would not advance. An empty text skips the loop and is
  // judged by Finish alone.
  for (std::size_t at = 0; at < text.size(); at += piece)
    if (!reader.Append(text.substr(at, piece))) return reader.Error();
  // A refusal can come from either place: during Append, with the reason in Error(), or here as
  // Finish's own return value. An empty string means the index is sound.
  if (std::string error = reader.Finish(); !error.empty()) return error;
  const PatchIndex index = reader.Take();
  // The index holds packed records. Entry(record) turns each back into a PatchEntry, so the result
  // compares directly with what was written.
  for (const PatchIndex::Record& record : index.Records()) kept.push_back(index.Entry(record));
  return {};
}

// Builds a sound record: segments follow each other from 0 and the last one takes what is left, so
// 40 MiB cut by 16 MiB gives 16, 16 and 8. The hashes come from "old " and "new " before the path,
// which the keep filter below relies on. A `newLength` of 0 would give no segments, which the
// reader refuses.
PatchEntry Entry(const std::string& path, int64_t newLength, int64_t segmentLength) {
  PatchEntry entry{path, Md5Of("old " + path), Md5Of("new " + path), newLength, {}};
  for (int64_t offset = 0; offset < newLength; offset += segmentLength) {
    const int64_t length = std::min(segmentLength, newLength - offset);
    // Each old window is the same range as the output. The patch size is half the length plus one,
    // so a segment of 1 byte still claims a patch of 1 byte and not an empty one. The digest
    // covers path and offset, so segments of one file differ.
    entry.segments.push_back({offset, length, offset, length, length / 2 + 1, Sha256Of(path + std::to_string(offset))});
  }
  return entry;
}

TEST(PatchIndex, WhatIsWrittenReadsBackTheSame) {
  // The paths hold a space, a semicolon and bytes outside ASCII. In the text a path stands behind
  // its length, so none of these may end it early.
  const std::vector<PatchEntry> entries = {Entry("data\\a.pak", 1000, 1000), Entry("maps\\b c;d.map", 40 * kMiB, 16 * kMiB),
                                           Entry("\xc3\xa9t\xc3\xa9\\x", 1, 1)};
  std::vector<PatchEntry> read;
  ASSERT_EQ(ReadPatchIndex(PatchIndexText(entries), read), "");
  EXPECT_EQ(read, entries);
  EXPECT_EQ(read[1].segments.size(), 3u);
  // Half of 16 MiB plus one, twice, and half of 8 MiB plus one: 20 MiB and 3 bytes.
  EXPECT_EQ(read[1].PatchBytes(), 8 * kMiB + 1 + 8 * kMiB + 1 + 4 * kMiB + 1);
  // The header line alone is a sound index of no files. `read` still holds three entries from
  // above, so this also shows that the call empties it.
  ASSERT_EQ(ReadPatchIndex("patch-index 1\n", read), "");
  EXPECT_TRUE(read.empty());
  // As it arrives, cut anywhere: within a number, a digest, a path.
  for (const std::size_t piece : {1, 2, 7, 64, 100000}) {
    ASSERT_EQ(ReadInPieces(PatchIndexText(entries), piece, read), "") << piece;
    EXPECT_EQ(read, entries) << piece;
  }
}

// Only the files asked for are kept, packed; every other record is still
// checked, and one damaged anywhere refuses the whole index.
TEST(PatchIndex, KeepsOnlyTheFilesAskedFor) {
  const std::vector<PatchEntry> entries = {Entry("a", 1000, 1000), Entry("b", 40 * kMiB, 16 * kMiB), Entry("c", 5, 5)};
  // Checks both hashes as well as the path. If the reader passed them as new, old, nothing would
  // be kept and the size check below would fail.
  const auto onlyB = [](std::string_view path, const Md5Digest& oldHash, const Md5Digest& newHash) {
    return path == "b" && oldHash == Md5Of("old b") && newHash == Md5Of("new b");
  };
  std::vector<PatchEntry> kept;
  ASSERT_EQ(ReadInPieces(PatchIndexText(entries), 5, kept, onlyB), "");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], entries[1]);

  std::string damaged = PatchIndexText(entries);
  // Both strings are 11 characters, so only the offset changes: the output starts at 1 where 0 is
  // due. It would also run to 6 in a file of 5 bytes, but the gap is the reason expected. The
  // damage sits in a file the filter drops, after the one it keeps.
  damaged.replace(damaged.rfind("segment 0 5"), 11, "segment 1 5");  // c's only segment
  EXPECT_EQ(ReadInPieces(damaged, 5, kept, onlyB), "the segments do not follow each other");
  EXPECT_TRUE(kept.empty());

  // Here the packed index is read directly, without turning records back into entries as
  // ReadInPieces does.
  TPatchIndexReader reader(onlyB);
  ASSERT_TRUE(reader.Append(PatchIndexText(entries)));
  ASSERT_EQ(reader.Finish(), "");
  const PatchIndex index = reader.Take();
  ASSERT_EQ(index.Records().size(), 1u);
  const PatchIndex::Record& record = index.Records()[0];
  EXPECT_EQ(index.Path(record), "b");
  EXPECT_EQ(index.Segments(record).size(), 3u);
  EXPECT_EQ(index.PatchBytes(record), entries[1].PatchBytes());
  // The third segment is used because its number and digest both differ from the first one's, so a
  // name built from the wrong segment would show.
  EXPECT_EQ(index.ObjectName(record, 2), PatchObjectName(entries[1], 2));
}

// A record that cannot be sound is refused as soon as that shows, so the
// reader never waits on (and holds) more than one record's bytes.
TEST(PatchIndex, RefusesARecordBeforeItOutgrowsItsBounds) {
  // A sound start of a file record: the two hashes, a new length of 5 and one segment. It stops
  // where the path's length belongs, and each case goes on from there.
  const std::string file = "patch-index 1\nfile " + std::string(32, 'a') + " " + std::string(32, 'b') + " 5 1 ";
  // None of these texts is a whole record. The first claims a path one byte over the limit and
  // sends none of it, the second has digits but no colon, and the third runs to 200 digest
  // characters where a SHA-256 has 64.
  const struct {
    const char* name;
    std::string start;
    const char* reason;
  } cases[] = {
      {"a path longer than any list names", file + std::to_string(kMaxPatchPathBytes + 1) + ":",
       "a file record's path is damaged"},
      {"a file line with no path in sight", file + std::string(200, '1'), "a file record is damaged"},
      {"a segment line with no end in sight", file + "1:x\nsegment 0 5 0 5 3 " + std::string(200, 'c'),
       "a segment record is damaged"},
  };
  for (const auto& c : cases) {
    TPatchIndexReader reader([](std::string_view, const Md5Digest&, const Md5Digest&) { return true; });
    // Append itself must refuse, without waiting for Finish.
    EXPECT_FALSE(reader.Append(c.start)) << c.name;
    EXPECT_EQ(reader.Error(), c.reason) << c.name;
    // A refusal is final: later pieces are turned away too.
    EXPECT_FALSE(reader.Append("more")) << c.name;
  }
}

// Each damaged text is refused as a whole, with the reason.
TEST(PatchIndex, RefusesDamagedRecords) {
  const std::string md5a(32, 'a'), md5b(32, 'b'), sha(64, 'c');
  // After the old and new hash come the new length, the segment count, and the path as length,
  // colon and bytes.
  const std::string file = "file " + md5a + " " + md5b + " ";
  // The five numbers are output offset, output length, old offset, old length and patch size.
  const auto segment = [&](const std::string& numbers) { return "segment " + numbers + " " + sha + "\n"; };
  // Several cases sit close to a limit. The number of 19 digits would still fit in 64 bits, so
  // digits are what is limited; 50331649 is 48 MiB and one byte; in the gap, byte 2 of the output
  // belongs to no segment.
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"another format", "patch-index 2\n", "not a patch index"},
      {"a digest too short", "patch-index 1\nfile " + md5a.substr(1) + " " + md5b + " 5 1 1:x\n" + segment("0 5 0 5 3"),
       "a file record is damaged"},
      {"a digest not hex", "patch-index 1\nfile " + std::string(32, 'g') + " " + md5b + " 5 1 1:x\n" +
                               segment("0 5 0 5 3"),
       "a file record is damaged"},
      {"a signed number", "patch-index 1\n" + file + "-5 1 1:x\n", "a file record is damaged"},
      {"a number of 19 digits", "patch-index 1\n" + file + "1000000000000000000 1 1:x\n", "a file record is damaged"},
      {"a path longer than the text", "patch-index 1\n" + file + "5 1 9:x\n", "a file record's path is damaged"},
      {"a path without its line end", "patch-index 1\n" + file + "5 1 1:xy\n", "a file record's path is damaged"},
      {"an empty path", "patch-index 1\n" + file + "5 1 0:\n", "a file record's path is damaged"},
      {"a patch to itself", "patch-index 1\nfile " + md5a + " " + md5a + " 5 1 1:x\n" + segment("0 5 0 5 3"),
       "a patch leads from a version to itself"},
      {"no segments", "patch-index 1\n" + file + "5 0 1:x\n", "a file record has no segments"},
      {"an empty file", "patch-index 1\n" + file + "0 1 1:x\n" + segment("0 0 0 5 3"), "a file record has no segments"},
      {"fewer segments than claimed", "patch-index 1\n" + file + "5 2 1:x\n" + segment("0 3 0 5 3"),
       "a segment record is damaged"},
      {"more segments than the length needs", "patch-index 1\n" + file + "5 2 1:x\n" + segment("0 5 0 5 3") +
                                                  segment("5 1 0 5 3"),
       "a file record claims more segments than its length needs"},
      {"a gap", "patch-index 1\n" + file + "5 2 1:x\n" + segment("0 2 0 5 3") + segment("3 2 0 5 3"),
       "the segments do not follow each other"},
      {"past the new length", "patch-index 1\n" + file + "5 1 1:x\n" + segment("0 6 0 5 3"),
       "a segment's output is out of range"},
      {"short of the new length", "patch-index 1\n" + file + "5 1 1:x\n" + segment("0 4 0 5 3"),
       "the segments do not cover the new length"},
      {"a segment over 32 MiB", "patch-index 1\n" + file + "40000000 1 1:x\n" + segment("0 40000000 0 5 3"),
       "a segment's output is out of range"},
      {"a window over 48 MiB", "patch-index 1\n" + file + "5 1 1:x\n" + segment("0 5 0 50331649 3"),
       "a segment's window of the old file is too large"},
      {"an empty patch", "patch-index 1\n" + file + "5 1 1:x\n" + segment("0 5 0 5 0"),
       "a segment's patch size is out of range"},
      {"a patch far larger than its output", "patch-index 1\n" + file + "5 1 1:x\n" + segment("0 5 0 5 70000"),
       "a segment's patch size is out of range"},
      {"a damaged digest", "patch-index 1\n" + file + "5 1 1:x\nsegment 0 5 0 5 3 " + sha.substr(1) + "\n",
       "a segment record is damaged"},
      {"a stray line", "patch-index 1\n" + file + "5 1 1:x\n" + segment("0 5 0 5 3") + "\n", "a file record is damaged"},
  };
  for (const Case& c : cases) {
    // Starts with an entry in it, so the emptiness check shows that a refused read clears its
    // output.
    std::vector<PatchEntry> read = {Entry("left over", 1, 1)};
    EXPECT_EQ(ReadPatchIndex(c.text, read), c.reason) << c.name;
    EXPECT_TRUE(read.empty()) << c.name;
    // The same reason when the text arrives a byte at a time.
    EXPECT_EQ(ReadInPieces(c.text, 1, read), c.reason) << c.name;
    EXPECT_TRUE(read.empty()) << c.name;
  }
}

TEST(PatchIndex, NamesCarryTheirDigests) {
  const Sha256Digest digest = Sha256Of("an index");
  const std::string name = PatchIndexName(digest);
  EXPECT_EQ(name, "patches/" + Sha256ToHex(digest) + ".index");
  Sha256Digest read{};
  ASSERT_TRUE(ParsePatchIndexName(name, read));
  EXPECT_EQ(read, digest);
  // Only that shape: a list must not send the launcher elsewhere.
  for (const std::string& other : {"../" + name, "/" + name, "http://elsewhere/" + name, name + "x",
                                   name.substr(0, name.size() - 7) + ".txt", "patches/" + Sha256ToHex(digest),
                                   "patches/" + Sha256ToHex(digest).substr(1) + "0.index" + "0", std::string()})
    EXPECT_FALSE(ParsePatchIndexName(other, read)) << other;

  const PatchEntry entry = Entry("a", 10, 10);
  // The new version's hash comes before the old one's, then the segment's number and its digest.
  EXPECT_EQ(PatchObjectName(entry, 0), "patches/" + DigestToHex(entry.newHash) + "-" + DigestToHex(entry.oldHash) +
                                           "-0-" + Sha256ToHex(entry.segments[0].digest) + ".zpatch");
}

TEST(PatchIndex, LayoutKeepsEverySegmentsMemoryBounded) {
  // One segment up to 8 MiB, against the old file's first 16 MiB at most.
  for (const auto& [oldLength, newLength] : {std::pair{0 * kMiB, 1 * kMiB}, {100 * kMiB, 8 * kMiB}, {5 * kMiB, int64_t{7}}}) {
    // The three pairs cover no old file (an empty window), an old file longer than the window (cut
    // to 16 MiB) and one shorter (taken whole, 5 MiB).
    const std::vector<SegmentRange> layout = PatchLayout(oldLength, newLength);
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_EQ(layout[0].outputLength, newLength);
    EXPECT_EQ(layout[0].oldOffset, 0);
    EXPECT_EQ(layout[0].oldLength, std::min(oldLength, 16 * kMiB));
  }
  // Longer files: 8 MiB of output each, against the same range of the old
  // file and 4 MiB either side, cut at the old file's ends: a segment's
  // window and output together at most 24 MiB (they were 48 MiB, and 80 MiB
  // for a file of one segment).
  const std::vector<SegmentRange> layout = PatchLayout(20 * kMiB, 30 * kMiB);
  // 30 MiB of output is cut into 8, 8, 8 and 6.
  ASSERT_EQ(layout.size(), 4u);
  int64_t covered = 0;
  for (const SegmentRange& segment : layout) {
    // Each segment must begin where the ones before it ended, so the sum after the loop proves
    // there is neither gap nor overlap.
    EXPECT_EQ(segment.outputOffset, covered);
    covered += segment.outputLength;
    EXPECT_LE(segment.outputLength + segment.oldLength, 24 * kMiB);
  }
  EXPECT_EQ(covered, 30 * kMiB);
  EXPECT_EQ(layout[0].oldOffset, 0);
  // Nothing lies before offset 0, so the window is the 8 MiB range and the 4 MiB after it.
  EXPECT_EQ(layout[0].oldLength, 12 * kMiB);
  // The range 8 to 16 MiB widens to 4 to 20, which just reaches the old file's end and is the
  // largest window here.
  EXPECT_EQ(layout[1].oldOffset, 4 * kMiB);
  EXPECT_EQ(layout[1].oldLength, 16 * kMiB);
  // The range 16 to 24 MiB widens to 12 to 28 and is cut at 20, leaving 8.
  EXPECT_EQ(layout[2].oldOffset, 12 * kMiB);
  EXPECT_EQ(layout[2].oldLength, 8 * kMiB);
  EXPECT_EQ(layout[3].oldLength, 0);  // past the old file's end
}

}  // namespace
