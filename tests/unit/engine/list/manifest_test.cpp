#include "Units/DownloaderThread/list/manifest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "tests/support/messagebox_recorder.h"
#include "tests/support/platform_errors.h"

namespace {

constexpr const char* kHash = "00112233445566778899aabbccddeeff";

TEST(ParseSize, Forms) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* text;
    int64_t expected;
  } cases[] = {
      {"", 0},
      {"1234", 1234},
      {"0x10", 16},
      {"0X1f", 31},
      {"  12abc", 12},
      {"\t\n+7", 7},
      {"-5", -5},
      {"-0x10", -16},
      {"+-5", 0},
      {"010", 10},  // decimal, not octal
      {"0x", 0},
      {"0xg", 0},
      {"999999999999999999", 999999999999999999},  // the longest that cannot overflow
      {"1000000000000000000", 1000000000000000000},
      {"12 ", 12},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"0xFFFFFFFFFFFFFFFF", kMax},
      {"0x7FFFFFFFFFFFFFFF", kMax},
      {"0x8000000000000000", kMax},
      {"-0x8000000000000000", kMin},
      {"-0x8000000000000001", kMin},
      {"-1", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSize(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ParseTimestamp, HexAfterPrefix) {
  EXPECT_EQ(ParseTimestamp("1"), 1);
  EXPECT_EQ(ParseTimestamp("00000000000000ff"), 255);
  EXPECT_EQ(ParseTimestamp("FFFFFFFFFFFFFFFF"), -1) << "16 digits with the top bit set are negative";
  EXPECT_EQ(ParseTimestamp("8000000000000000"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(ParseTimestamp("0000000000000000001"), 1) << "leading zeros do not overflow";
}

TEST(ParseTimestamp, ConversionErrorsNameTheText) {
  struct Case {
    const char* text;
    const char16_t* message;
  } cases[] = {
      {"", u"'0x' is not a valid integer value"},
      {"12g", u"'0x12g' is not a valid integer value"},
      {" 12", u"'0x 12' is not a valid integer value"},
      {"-1", u"'0x-1' is not a valid integer value"},
      {"10000000000000000", u"'0x10000000000000000' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    try {
      ParseTimestamp(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

struct PathCase {
  const char16_t* path;
  bool accepted;
};

constexpr PathCase kPathCases[] = {
    {u"game.exe", true},
    {u"data\\maps\\a.map", true},
    {u"data/maps/a.map", true},
    {u"a..b\\c", true},
    {u"..data\\x", true},
    {u".\\x", true},
    {u"a\\b..", false},  // Windows drops the trailing dots
    // Names Windows cannot hold would not name a file of the folder there.
    {u"data\\nul\\x.txt", false},
    {u"AUX.txt", false},
    {u"file.txt:stream", false},
    {u"same.txt.", false},
    {u"a?b", false},
    {u"\\x", false},
    {u"/x", false},
    {u"\\\\server\\share\\x", false},
    {u"C:\\x", false},
    {u"C:x", false},
    {u"..", false},
    {u"..\\x", false},
    {u"a\\..\\x", false},
    {u"a/../x", false},
    {u"a\\..", false},
    {u"a/..\\b", false},
    {u"a\\...\\..\\x", false},
    // Beyond ASCII the rules count UTF-16 units, not UTF-8 bytes.
    {u"\u00e9:x", false},
    {u"\u00fc\\..\\x", false},
    {u"\u00e9\\a..b", true},
};

TEST(IsPathAccepted, PathRules) {
  for (const auto& c : kPathCases) EXPECT_EQ(IsPathAccepted(c.path), c.accepted) << Utf16ToUtf8(c.path);
}

TEST(DecodeHash, DigitsOfEitherCaseOnly) {
  const std::string good = "0123456789abcdefABCDEF0123456789";
  Md5Digest digest{};
  ASSERT_TRUE(DecodeHash(good, digest));
  const Md5Digest expected = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                              0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89};
  EXPECT_EQ(digest, expected);
  // The characters next to the digit ranges, and bytes beyond ASCII, at the
  // first and the last position.
  for (const char bad : {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\xC3', '\xFF'}) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{31}}) {
      std::string text = good;
      text[at] = bad;
      EXPECT_FALSE(DecodeHash(text, digest)) << "byte " << int(static_cast<unsigned char>(bad)) << " at " << at;
    }
  }
  EXPECT_FALSE(DecodeHash(good.substr(0, 31), digest));
}

struct ReadOutcome {
  int64_t timestamp = 0;
  bool hasSelf = false;
  SelfEntry self;
  EntriesResult result = EntriesResult::Ok;
  std::vector<File> files;
};

ReadOutcome Read(const std::string& xml, int32_t mode) {
  Manifest manifest;
  EXPECT_EQ(manifest.Parse(xml), "");
  ReadOutcome out;
  out.timestamp = manifest.ReadTimestamp();
  out.hasSelf = manifest.HasSelf();
  if (out.hasSelf) out.self = manifest.ReadSelf();
  out.result = manifest.ReadEntries(mode, out.files);
  return out;
}

std::string Entry(const char* element, const char* path, const std::string& extra = "") {
  return std::string("<") + element + " path=\"" + path + "\" hash=\"" + kHash + "\" size=\"10\"" + extra + "/>";
}

TEST(Manifest, HeaderIsNeverAnEntryWhateverItsName) {
  for (const char* header : {"header", "critical", "self"}) {
    const std::string xml = std::string("<files><") + header + " timestamp=\"1f\"/>" + Entry("critical", "a") + "</files>";
    const ReadOutcome out = Read(xml, 0);
    EXPECT_EQ(out.timestamp, 0x1f) << header;
    EXPECT_FALSE(out.hasSelf) << header;
    ASSERT_EQ(out.files.size(), 1u) << header;
    EXPECT_EQ(out.files[0].path, u"a");
  }
}

TEST(Manifest, SelfOnlyAsSecondChild) {
  const std::string second = "<r><h timestamp=\"2\"/><self path=\"launcher\" hash=\"ABC\" size=\"0x20\"/>" +
                             Entry("critical", "a") + "</r>";
  ReadOutcome out = Read(second, 0);
  ASSERT_TRUE(out.hasSelf);
  EXPECT_EQ(out.self.path, "launcher");
  EXPECT_EQ(out.self.hash, "ABC");
  EXPECT_EQ(out.self.size, 32);
  ASSERT_EQ(out.files.size(), 1u) << "self is not an entry";

  const std::string third = "<r><h timestamp=\"2\"/>" + Entry("critical", "a") + Entry("self", "launcher") + "</r>";
  out = Read(third, 1);
  EXPECT_FALSE(out.hasSelf);
  ASSERT_EQ(out.files.size(), 1u) << "a later self is an ordinary, non-critical entry";
  EXPECT_EQ(out.files[0].path, u"launcher");
  EXPECT_FALSE(out.files[0].critical);
}

TEST(Manifest, SelectionByModeKeepsOrder) {
  const std::string xml = "<r><h timestamp=\"1\"/>" + Entry("critical", "c1") + Entry("file", "f1") +
                          Entry("Critical", "f2") + Entry("critical", "c2") + Entry("other", "f3") + "</r>";
  struct Case {
    int32_t mode;
    std::vector<std::u16string> paths;
  } cases[] = {
      {0, {u"c1", u"c2"}},
      {1, {u"f1", u"f2", u"f3"}},
      {2, {}},
      {-1, {}},
  };
  for (const auto& c : cases) {
    const ReadOutcome out = Read(xml, c.mode);
    std::vector<std::u16string> paths;
    for (const auto& f : out.files) paths.push_back(f.path);
    EXPECT_EQ(paths, c.paths) << "mode " << c.mode;
  }
}

TEST(Manifest, EntryFields) {
  const std::string xml = std::string("<r><h timestamp=\"1\"/>") +
                          "<critical path=\"data\\caf&#233;.txt\" hash=\"00112233445566778899AABBCCDDEEFF0123\" "
                          "size=\"  12kb\" once=\"0\"/>"
                          "<critical path=\"b\" hash=\"" + kHash + "\" once=\"\"/>"
                          "<critical path=\"c\" hash=\"" + kHash + "\" size=\"0x10\"/>"
                          "</r>";
  const ReadOutcome out = Read(xml, 0);
  ASSERT_EQ(out.files.size(), 3u);
  const File& a = out.files[0];
  EXPECT_TRUE(a.critical);
  EXPECT_TRUE(a.once) << "once counts by presence, even with value 0";
  EXPECT_EQ(a.path, u"data\\caf\u00e9.txt");
  EXPECT_EQ(a.size, 12);
  const Md5Digest expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(a.hash, expected) << "upper case, and characters after the 32nd ignored";
  EXPECT_TRUE(out.files[1].once) << "an empty once counts";
  EXPECT_EQ(out.files[1].size, 0) << "absent size reads 0";
  EXPECT_FALSE(out.files[2].once);
  EXPECT_EQ(out.files[2].size, 16);
}

// The unpacked length publish adds: read where present, unknown where absent
// or negative (no promise to hold a stream to), on entries and on self.
TEST(Manifest, UnpackedLength) {
  struct Case {
    const char* attribute;
    int64_t expected;
  } cases[] = {
      {"", File::kUnknownLength},
      {" unpacked=\"1234\"", 1234},
      {" unpacked=\"0\"", 0},
      {" unpacked=\"\"", 0},
      {" unpacked=\"-5\"", File::kUnknownLength},
      {" unpacked=\"7\" unpacked=\"9\"", 7},
  };
  for (const auto& c : cases) {
    const std::string xml = std::string("<r><h timestamp=\"1\"/><self path=\"l\" hash=\"") + kHash + "\"" +
                            c.attribute + "/>" + Entry("critical", "a", c.attribute) + "</r>";
    const ReadOutcome out = Read(xml, 0);
    ASSERT_EQ(out.files.size(), 1u) << c.attribute;
    EXPECT_EQ(out.files[0].unpackedLength, c.expected) << c.attribute;
    EXPECT_EQ(out.self.unpackedLength, c.expected) << c.attribute;
  }
}

TEST(Manifest, RejectedPathBadHashAndNegativeSizeStopTheReading) {
  struct Case {
    const char* name;
    std::string entry;
    int32_t mode;
    EntriesResult expected;
  } cases[] = {
      {"parent segment", Entry("critical", "a\\..\\..\\x"), 0, EntriesResult::RejectedPath},
      {"root", Entry("critical", "/etc/passwd"), 0, EntriesResult::RejectedPath},
      {"drive", Entry("critical", "C:\\x"), 0, EntriesResult::RejectedPath},
      {"unselected rejected path is ignored", Entry("critical", "..\\x"), 1, EntriesResult::Ok},
      {"short hash", "<critical path=\"x\" hash=\"0011\"/>", 0, EntriesResult::BadHash},
      {"non-hex hash", "<critical path=\"x\" hash=\"zz112233445566778899aabbccddeeff\"/>", 0, EntriesResult::BadHash},
      {"missing hash", "<critical path=\"x\"/>", 0, EntriesResult::BadHash},
      {"unselected bad hash is ignored", "<critical path=\"x\"/>", 1, EntriesResult::Ok},
      // -1 is the end marker's size; a negative size would end the list early
      // or run a sum backwards.
      {"size -1", std::string("<critical path=\"x\" hash=\"") + kHash + "\" size=\"-1\"/>", 0, EntriesResult::NegativeSize},
      {"size -0x10", std::string("<critical path=\"x\" hash=\"") + kHash + "\" size=\" -0x10\"/>", 0,
       EntriesResult::NegativeSize},
      {"size below the 64-bit range", std::string("<critical path=\"x\" hash=\"") + kHash + "\" size=\"-99999999999999999999\"/>",
       0, EntriesResult::NegativeSize},
      {"unselected negative size is ignored", std::string("<critical path=\"x\" hash=\"") + kHash + "\" size=\"-1\"/>", 1,
       EntriesResult::Ok},
  };
  for (const auto& c : cases) {
    const std::string xml = "<r><h timestamp=\"1\"/>" + c.entry + Entry("file", "later") + "</r>";
    const ReadOutcome out = Read(xml, c.mode);
    EXPECT_EQ(out.result, c.expected) << c.name;
  }
}

TEST(Manifest, PathRulesApplyToEveryEntry) {
  for (const auto& c : kPathCases) {
    const std::string path = Utf16ToUtf8(c.path);
    const ReadOutcome out = Read("<r><h timestamp=\"1\"/>" + Entry("critical", path.c_str()) + "</r>", 0);
    EXPECT_EQ(out.result, c.accepted ? EntriesResult::Ok : EntriesResult::RejectedPath) << path;
    if (c.accepted) {
      ASSERT_EQ(out.files.size(), 1u) << path;
      EXPECT_EQ(out.files[0].path, c.path);
    }
  }
}

TEST(Manifest, RepeatedAttributeCountsOnceFirst) {
  const std::string xml = std::string("<r><h timestamp=\"1\"/>") + "<critical path=\"a\" hash=\"" + kHash +
                          "\" size=\"10\" path=\"b\" size=\"20\" hash=\"zz\" once=\"\" once=\"\"/></r>";
  const ReadOutcome out = Read(xml, 0);
  ASSERT_EQ(out.result, EntriesResult::Ok);
  ASSERT_EQ(out.files.size(), 1u);
  EXPECT_EQ(out.files[0].path, u"a");
  EXPECT_EQ(out.files[0].size, 10);
  EXPECT_TRUE(out.files[0].once);
}

TEST(Manifest, OnlyHeaderGivesEmptyList) {
  const ReadOutcome out = Read("<r><h timestamp=\"5\"/></r>", 0);
  EXPECT_EQ(out.timestamp, 5);
  EXPECT_TRUE(out.files.empty());
}

TEST(Manifest, TextEndsAtZeroByteAndBomIsSkipped) {
  std::string xml = "\xEF\xBB\xBF<r><h timestamp=\"3\"/>" + Entry("critical", "a") + "</r>";
  xml += std::string(1, '\0') + "garbage<<<";
  Manifest manifest;
  EXPECT_EQ(manifest.Parse(xml), "");
  EXPECT_EQ(manifest.ReadTimestamp(), 3);
}

// The document is read in place: it must live on its own copy of the text,
// whatever becomes of the caller's, and a second parse must replace the first.
TEST(Manifest, KeepsItsTextAndParsesAgain) {
  Manifest manifest;
  {
    std::string body = "<r><h timestamp=\"1\"/>" + Entry("critical", "first") + "</r>";
    ASSERT_EQ(manifest.Parse(body), "");
    body.assign(body.size(), 'x');
  }
  std::vector<File> list;
  ASSERT_EQ(manifest.ReadEntries(0, list), EntriesResult::Ok);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, u"first");

  ASSERT_EQ(manifest.Parse("<r><h timestamp=\"2\"/>" + Entry("critical", "second") + "</r>"), "");
  EXPECT_EQ(manifest.ReadTimestamp(), 2);
  list.clear();
  ASSERT_EQ(manifest.ReadEntries(0, list), EntriesResult::Ok);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, u"second");
}

TEST(Manifest, ParseErrorsAreDescribedAndReadingGoesOn) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {"<html><body>404 Not Found</body>", "Start-end tags mismatch"},
      {"", "No document element found"},
      {"Not Found", "No document element found"},
      {"<r><h timestamp=\"1\"/><critical path=", "Error parsing element attribute"},
  };
  for (const auto& c : cases) {
    Manifest manifest;
    EXPECT_NE(manifest.Parse(c.body).find(c.error), std::string::npos) << c.body << " gave " << manifest.Parse(c.body);
  }
  // An error page has no header timestamp: the conversion error follows.
  Manifest page;
  page.Parse("<html><body>404 Not Found</body></html>");
  EXPECT_THROW(page.ReadTimestamp(), EConvertError);
}

TEST(Manifest, LongPathWarnsAndIsCut) {
  MessageBoxRecorder boxes;
  const std::string longName(9000, 'n');
  const ReadOutcome out = Read("<r><h timestamp=\"1\"/>" + Entry("critical", longName.c_str()) + "</r>", 0);
  ASSERT_EQ(out.files.size(), 1u);
  EXPECT_EQ(out.files[0].path.size(), 8191u);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, u"Warning");
}

TEST(Manifest, LeftOutEntryWarnsOnlyOfTooLongPath) {
  struct Case {
    std::size_t length;
    std::size_t boxes;
  } cases[] = {{8190, 0}, {8191, 1}, {9000, 1}};
  for (const auto& c : cases) {
    MessageBoxRecorder boxes;
    const std::string name(c.length, 'n');
    const ReadOutcome out =
        Read("<r><h timestamp=\"1\"/>" + Entry("critical", name.c_str()) + Entry("file", "kept") + "</r>", 1);
    ASSERT_EQ(out.files.size(), 1u) << c.length;
    EXPECT_EQ(out.files[0].path, u"kept");
    EXPECT_EQ(boxes.Boxes().size(), c.boxes) << c.length;
  }
}

class StoredTimestampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("data_dat_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    path_ = FromNativePath((dir_ / "data.dat").string());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void WriteBytes(const std::string& bytes) { std::ofstream(dir_ / "data.dat", std::ios::binary) << bytes; }
  std::filesystem::path dir_;
  std::u16string path_;
};

TEST_F(StoredTimestampTest, ReadForms) {
  struct Case {
    const char* name;
    std::string bytes;
    int64_t expected;
  } cases[] = {
      {"one", std::string("\x01\0\0\0\0\0\0\0", 8), 1},
      {"little-endian", std::string("\x01\x02\0\0\0\0\0\0", 8), 0x0201},
      {"negative", std::string(8, '\xff'), -1},
      {"three bytes are the low-order bytes", std::string("\x01\x02\x03", 3), 0x030201},
      {"only the first eight bytes count", std::string("\x05\0\0\0\0\0\0\0\x09", 9), 5},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    WriteBytes(c.bytes);
    EXPECT_EQ(ReadStoredTimestamp(path_), c.expected) << c.name;
  }
}

TEST_F(StoredTimestampTest, MissingFileIsZeroAndNewerRule) {
  EXPECT_EQ(ReadStoredTimestamp(path_), 0);
  EXPECT_TRUE(IsNewer(1, 0));
  WriteBytes(std::string("\x01\0\0\0\0\0\0\0", 8));
  const int64_t stored = ReadStoredTimestamp(path_);
  EXPECT_FALSE(IsNewer(ParseTimestamp("1"), stored)) << "equal is not newer";
  EXPECT_TRUE(IsNewer(ParseTimestamp("2"), stored));
  EXPECT_FALSE(IsNewer(ParseTimestamp("FFFFFFFFFFFFFFFF"), stored)) << "signed comparison";
}

TEST_F(StoredTimestampTest, WriteIsExactlyEightBytesAndLeavesNoTemporary) {
  WriteStoredTimestamp(path_, 0x0102030405060708);
  std::ifstream in(dir_ / "data.dat", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(StoredTimestampTest, WriteIntoMissingFolderRaises) {
  EXPECT_THROW(WriteStoredTimestamp(path_ + u"\\nowhere\\data.dat", 1), EFileError);
}

// The message names the file as the file system does, with "/" separators.
TEST_F(StoredTimestampTest, WriteErrorShowsTheFileSystemPath) {
  const std::u16string missing = FromNativePath((dir_ / "nowhere" / "data.dat").string());
  try {
    WriteStoredTimestamp(missing, 1);
    FAIL() << "no error";
  } catch (const EFileError& e) {
    EXPECT_EQ(e.Message(), u"Cannot create file \"" + Utf8ToUtf16((dir_ / "nowhere" / "data.dat").string()) +
                               u"\". " + Utf8ToUtf16(ErrorText(kNoSuchFolderError)));
#ifndef _WIN32
    EXPECT_EQ(ErrorText(kNoSuchFolderError), "No such file or directory");
#endif
  }
}

// A link planted where the write's temporary goes is replaced, not written
// through.
TEST_F(StoredTimestampTest, WriteNeverFollowsALinkAtItsTemporary) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine makes no symbolic links";
#endif
  const auto outside = dir_ / "outside";
  std::ofstream(outside) << "outside";
  std::filesystem::create_symlink(outside, TemporaryPath(path_));
  WriteStoredTimestamp(path_, 1);
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
  EXPECT_EQ(ReadStoredTimestamp(path_), 1);
}

TEST(DropRepeatedPaths, FirstListingOfAFileCountsAndCaseClashesAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::u16string> paths;
    EntriesResult result;
    std::vector<std::u16string> kept;  // when Ok
  } cases[] = {
      {"spellings of one file",
       {u"a", u"dir\\b", u"dir/b", u"a", u".\\a", u"dir\\\\b", u"c"},
       EntriesResult::Ok,
       {u"a", u"dir\\b", u"c"}},
      {"names that differ in case", {u"Readme.txt", u"x", u"README.txt"}, EntriesResult::RejectedPath, {}},
      {"folders that differ in case", {u"Data\\a", u"data/a"}, EntriesResult::RejectedPath, {}},
      {"beyond ASCII", {u"\u00e9t\u00e9", u"\u00c9T\u00c9"}, EntriesResult::RejectedPath, {}},
      {"a repeat before the clash", {u"a", u"a", u"A"}, EntriesResult::RejectedPath, {}},
      {"one folder, other files", {u"Data\\a", u"data\\b", u"\u00df", u"SS"}, EntriesResult::Ok,
       {u"Data\\a", u"data\\b", u"\u00df", u"SS"}},
  };
  for (const auto& c : cases) {
    std::vector<File> list;
    for (const auto& path : c.paths)
      list.emplace_back(false, false, path, Md5Digest{}, static_cast<int64_t>(list.size()));
    EXPECT_EQ(DropRepeatedPaths(list), c.result) << c.name;
    if (c.result != EntriesResult::Ok) continue;
    std::vector<std::u16string> kept;
    for (const File& f : list) kept.push_back(f.path);
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(list[1].size, 1) << c.name << ": the first entry's fields";
  }
}

}  // namespace

namespace {

// A list sent without a length grows piece by piece: it takes no more
// memory than its bytes and an eighth, never more than the cap, whatever the
// pieces' sizes, and comes back whole.
TEST(TReceivedText, HoldsNoMoreThanTheCapAndComesBackWhole) {
  constexpr int64_t kLimit = 3000000;
  for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, std::size_t{16384}, std::size_t{333333}}) {
    TReceivedText text;
    std::string expected;
    for (char next = 'a'; text.Append(std::string(pieceSize, next), kLimit); next = next == 'z' ? 'a' : next + 1)
      expected.append(pieceSize, next);
    EXPECT_EQ(text.Size(), static_cast<int64_t>(expected.size())) << pieceSize;
    EXPECT_GT(expected.size() + pieceSize, static_cast<std::size_t>(kLimit)) << pieceSize << ": refused only past the cap";
    EXPECT_LE(text.Held(), kLimit) << pieceSize;
    EXPECT_LE(text.Held(), text.Size() + std::max<int64_t>(64 << 10, text.Size() / 8)) << pieceSize;
    EXPECT_EQ(text.Take(), expected) << pieceSize;
    EXPECT_EQ(text.Size(), 0) << pieceSize;
  }
  TReceivedText exact;
  EXPECT_TRUE(exact.Append(std::string(kLimit, 'y'), kLimit)) << "the cap itself is allowed";
  EXPECT_FALSE(exact.Append("z", kLimit));
  EXPECT_EQ(exact.Take().size(), static_cast<std::size_t>(kLimit));
}

}  // namespace
