/*
 * Runs VerifyFiles over hand-built lists against files written to a temporary folder, and checks
 * which entries are left to fetch, their order, the byte total and the progress shown. VerifyFiles
 * changes the list in place on a StepThread, and the tests read it once RunStep has waited for
 * that thread. Verify then turns what is left into paths, with "<end>" for the end marker, so that
 * one comparison covers contents, order and marker. FileMd5 is called directly on the test's
 * thread, with its message boxes recorded.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "forms/stringlist.h"
#include "platform/files.h"
#include "platform/mainthread.h"
#include "platform/strings.h"
#include "tests/support/platform_errors.h"
#include "tests/support/messagebox_recorder.h"
#include "tests/unit/engine/step_thread.h"
#include "Units/DownloaderThread/unpack/codec.h"

namespace {

namespace fs = std::filesystem;

// The inherited folder is also the current directory, so an entry's relative path finds the file
// that Write made for it.
class VerifyFilesTest : public StepThreadTest {
 protected:
  // The parent folders have to be made first: an ofstream creates no folders, and would fail here
  // without a word.
  void Write(const std::string& path, const std::string& content) {
    const fs::path file = dir_ / NativePath(Utf8ToUtf16(path));
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so the file is closed at the end of this statement and complete
    // before anything hashes it. Binary mode keeps the bytes equal to those Md5Hex sees.
    std::ofstream(file, std::ios::binary) << content;
  }
  // The digest comes from `content`, the version the list asks for, and not from the disk. A
  // changed file is made by giving Write other content than Entry. The size is free of the
  // content's length, so the default 7 makes a total of 7 for each entry fetched.
  File Entry(const char16_t* path, const std::string& content, bool critical, bool once, int64_t size = 7) {
    return File(critical, once, path, Md5Hex(content), size);
  }
  // The caller's list is changed, so a test that wants another round has to build it again.
  std::vector<std::u16string> Verify(std::vector<File>& list, bool fullCheck, unsigned workers) {
    RunStep([&](TDownloaderThread& run) {
      run.SetCheckerCount(workers);
      run.VerifyFiles(list, fullCheck);
    });
    std::vector<std::u16string> paths;
    for (const File& f : list) paths.push_back(f.IsEndMarker() ? u"<end>" : f.path);
    return paths;
  }
};

// The outcome table: existence, once, full check, critical.
TEST_F(VerifyFilesTest, OutcomeTable) {
  Write("good", "good");
  Write("changed", "local");
  Write("once-changed", "local");
  Write("soft-changed", "local");
  Write("sub\\deep-good", "deep");
  // One worker and four must leave the same entries in the same order, whichever worker finishes
  // first.
  for (unsigned workers : {1u, 4u}) {
    for (bool full : {false, true}) {
      std::vector<File> list = {
          Entry(u"missing", "x", true, false),           // fetched
          Entry(u"missing-once", "x", false, true),      // fetched even when once
          Entry(u"good", "good", true, false),           // hashed, kept
          Entry(u"changed", "server", true, false),      // hashed, fetched
          Entry(u"once-changed", "server", true, true),  // kept, not hashed
          Entry(u"soft-changed", "server", false, false),  // kept without full check
          Entry(u"sub\\deep-good", "deep", false, false),  // kept either way
      };
      // Without a full check three entries are left, then the marker. A full check adds
      // soft-changed before the marker, while once-changed stays out in both cases.
      std::vector<std::u16string> expected = {u"missing", u"missing-once", u"changed"};
      if (full) expected.push_back(u"soft-changed");
      expected.push_back(u"<end>");
      EXPECT_EQ(Verify(list, full, workers), expected) << "full " << full << ", workers " << workers;
      // A file read and found changed keeps its digest: a patch may start from it.
      for (const File& entry : list) {
        const bool changed = entry.path == u"changed" || entry.path == u"soft-changed";
        // This loop meets the missing entries and the end marker too: with no local file read for
        // them, localKnown must be false.
        EXPECT_EQ(entry.localKnown, changed) << "full " << full << ", workers " << workers;
        if (changed) {
          EXPECT_EQ(DigestToHex(entry.localHash), Md5Hex("local"));
        }
      }
      // The marker adds no bytes: without a full check `expected` has 4 strings and the total is 7
      // * 3 = 21, with one it is 7 * 4 = 28.
      EXPECT_EQ(thread_->TotalBytes(), 7 * static_cast<int64_t>(expected.size() - 1));
      // This 7 counts the entries of the list and only happens to equal the size given to each.
      EXPECT_EQ(total_progress_.Max(), 7) << "the bar's maximum is the number of entries";
      EXPECT_EQ(total_progress_.Position(), 7) << "every worker stops at the end marker";
      EXPECT_EQ(lblStatus_.Caption(), u"") << "the status text is emptied";
      EXPECT_EQ(lblStatus_.Tag, 1) << "the index stays 1";
    }
  }
}

// The marker is added only when something is left to fetch. Both calls also have more workers than
// entries.
TEST_F(VerifyFilesTest, EmptyListAndAllGoodEndEmptyWithoutMarker) {
  std::vector<File> empty;
  EXPECT_TRUE(Verify(empty, true, 3).empty());
  EXPECT_EQ(thread_->TotalBytes(), 0);
  Write("a", "a");
  std::vector<File> good = {Entry(u"a", "a", true, false)};
  EXPECT_TRUE(Verify(good, true, 2).empty());
  EXPECT_EQ(thread_->TotalBytes(), 0);
}

// An entry already marked up to date stops every worker: what follows it is
// fetched without having been checked.
TEST_F(VerifyFilesTest, PremarkedEntryStopsTheCheck) {
  Write("good-after", "g");
  // The size -1 is what marks the middle entry. It is dropped from the result, while good-after
  // stays although its file on disk matches.
  std::vector<File> list = {Entry(u"missing", "x", true, false), Entry(u"marked", "m", true, false, -1),
                            Entry(u"good-after", "g", true, false)};
  EXPECT_EQ(Verify(list, true, 2), (std::vector<std::u16string>{u"missing", u"good-after", u"<end>"}));
}

TEST_F(VerifyFilesTest, SizesSumToTheTotal) {
  // The first size does not fit in 32 bits: a 32-bit sum would wrap to 705032707.
  std::vector<File> list = {Entry(u"m1", "x", true, false, 5000000000), Entry(u"m2", "x", true, false, 3)};
  Verify(list, false, 2);
  EXPECT_EQ(thread_->TotalBytes(), 5000000003);
}

TEST_F(VerifyFilesTest, FolderInPlaceOfAFileIsFetched) {
  // The name exists on disk, so a check that only asked for existence would take the folder for
  // the file.
  fs::create_directories(dir_ / "is-a-folder");
  std::vector<File> list = {Entry(u"is-a-folder", "x", true, false)};
  EXPECT_EQ(Verify(list, true, 1), (std::vector<std::u16string>{u"is-a-folder", u"<end>"}));
}

TEST_F(VerifyFilesTest, FileMd5ReadsInChunksAndReportsOpenFailures) {
  std::string big(200000, '\0');
  // As 7 is odd, the pattern runs through all 256 byte values, zero and line ends included. The
  // size 200000 is 64 * 3125, so a buffer of any larger power of two ends on a partly filled read.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  Write("big", big);
  Md5Digest digest;
  ASSERT_TRUE(FileMd5(u"big", digest));
  EXPECT_EQ(DigestToHex(digest), Md5Hex(big));

  MessageBoxRecorder boxes;
  EXPECT_FALSE(FileMd5(u"no\\such file", digest));
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, u"no\\such file") << "a manifest path as the list has it";
  EXPECT_EQ(boxes.Boxes()[0].caption, IntToStr(kNoSuchFolderError)) << "the system's error number";
  EXPECT_EQ(boxes.Boxes()[0].flags, unsigned{MB_OK});

  // A path from the root (the launcher's own executable) as the file system
  // writes it.
  EXPECT_FALSE(FileMd5(u"\\no such folder\\launcher", digest));
  // The recorder keeps the earlier box, so the new one is at index 1.
  ASSERT_EQ(boxes.Boxes().size(), 2u);
#ifdef _WIN32
  EXPECT_EQ(boxes.Boxes()[1].text, u"\\no such folder\\launcher");
#else
  EXPECT_EQ(boxes.Boxes()[1].text, u"/no such folder/launcher");
#endif
}

// Sizes near 2^63 cannot wrap the total into a negative number.
TEST_F(VerifyFilesTest, TotalOfHugeSizesSaturates) {
  // The second size already passes the limit by 90, and the third is then added to a total that is
  // at its maximum, so the sum must hold there as well as reach it.
  std::vector<File> list = {Entry(u"a", "x", true, false, INT64_MAX - 10), Entry(u"b", "x", true, false, 100),
                            Entry(u"c", "x", true, false, INT64_MAX)};
  int64_t total = 0;
  RunStep([&](TDownloaderThread& run) {
    run.VerifyFiles(list, true);
    total = run.TotalBytes();
  });
  EXPECT_EQ(total, INT64_MAX);
}

}  // namespace
