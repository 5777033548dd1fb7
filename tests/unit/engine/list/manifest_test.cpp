/*
 * Gives short XML lists, written out as strings, to the manifest reader and checks what it makes
 * of them: the header's timestamp, the launcher's own entry, the files picked by a mode, and the
 * result that stops the reading. Most cases go through one helper that parses, reads everything in
 * a fixed order and returns it as a single value. Cases about a second parse, broken text, the
 * patch index or the choice of launcher by platform hold a Manifest themselves, because they need
 * its state between calls. Repeated paths are tested on a list built by hand, with no XML
 * involved.
 */
#include "Units/DownloaderThread/list/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/strings.h"
#include "tests/support/messagebox_recorder.h"
#include "tests/unit/engine/list/path_cases.h"

namespace {

// Exactly 32 hex digits, so an entry that tests something else is never stopped by its hash.
constexpr const char* kHash = "00112233445566778899aabbccddeeff";

// What one pass over a list gave. self keeps its defaults unless hasSelf is true, so comparing
// self between two lists that have none compares empty values.
struct ReadOutcome {
  int64_t timestamp = 0;
  bool hasSelf = false;
  SelfEntry self;
  EntriesResult result = EntriesResult::Ok;
  std::vector<File> files;
};

// Parses first, since the other calls read the parsed document. The check on Parse doesn't end the
// helper, so a list that fails to parse is still read. The first child needs a timestamp: without
// one ReadTimestamp throws and the case ends there.
ReadOutcome Read(const std::string& xml, int32_t mode) {
  Manifest manifest;
  EXPECT_EQ(manifest.Parse(xml), "");
  ReadOutcome out;
  out.timestamp = manifest.ReadTimestamp();
  out.hasSelf = manifest.HasSelf();
  // ReadSelf is asked only once HasSelf has said yes.
  if (out.hasSelf) out.self = manifest.ReadSelf();
  out.result = manifest.ReadEntries(mode, out.files);
  return out;
}

// The values are pasted in without escaping, so a path with a quote, an ampersand or an angle
// bracket would break the XML. extra must begin with its own blank, as in " unpacked=\"7\"", or it
// would run into the size attribute.
std::string Entry(const char* element, const char* path, const std::string& extra = "") {
  return std::string("<") + element + " path=\"" + path + "\" hash=\"" + kHash + "\" size=\"10\"" + extra + "/>";
}

TEST(Manifest, HeaderIsNeverAnEntryWhateverItsName) {
  // The first child is the header by its position. Were it judged by name, "critical" would add a
  // second file in mode 0 and "self" would set hasSelf. The timestamp is read as hexadecimal: "1f"
  // is 31.
  for (const char* header : {"header", "critical", "self"}) {
    const std::string xml = std::string("<files><") + header + " timestamp=\"1f\"/>" + Entry("critical", "a") + "</files>";
    const ReadOutcome out = Read(xml, 0);
    EXPECT_EQ(out.timestamp, 0x1f) << header;
    EXPECT_FALSE(out.hasSelf) << header;
    ASSERT_EQ(out.files.size(), 1u) << header;
    EXPECT_EQ(out.files[0].path, u"a");
  }
}

// The patch index and its length are attributes of the header, so a list
// with patches gives a launcher that does not know them the same list as
// one without.
TEST(Manifest, APatchIndexChangesNoEntry) {
  // self stands second, right after the header, and so is no entry: mode 0 gives only "a" and mode
  // 1 only "b".
  const std::string entries = Entry("self", "launcher") + Entry("critical", "a") + Entry("file", "b");
  const std::string plain = "<files><header timestamp=\"2\"/>" + entries + "</files>";
  const std::string patched = "<files><header timestamp=\"2\" patches=\"patches/" + std::string(64, 'a') +
                              ".index\" patches-size=\"48213\"/>" + entries + "</files>";
  for (int32_t mode : {0, 1}) {
    const ReadOutcome a = Read(plain, mode), b = Read(patched, mode);
    EXPECT_EQ(a.timestamp, b.timestamp);
    EXPECT_EQ(a.self.path, b.self.path);
    ASSERT_EQ(a.files.size(), b.files.size());
    for (std::size_t i = 0; i < a.files.size(); ++i) EXPECT_EQ(a.files[i].path, b.files[i].path);
  }
  Manifest manifest;
  ASSERT_EQ(manifest.Parse(patched), "");
  EXPECT_EQ(manifest.PatchIndexName(), "patches/" + std::string(64, 'a') + ".index");
  EXPECT_EQ(manifest.PatchIndexSize(), 48213);
  // The same object parses the plain list after the patched one, so nothing of the first index may
  // linger. An absent name reads as empty and an absent size as no value, which differs from the
  // -1 given for a size that is present but unreadable.
  ASSERT_EQ(manifest.Parse(plain), "");
  EXPECT_EQ(manifest.PatchIndexName(), "");
  EXPECT_EQ(manifest.PatchIndexSize(), std::nullopt);
}

// The index's length is decimal digits and nothing else; any other text is
// a length no index has (-1), never a number read in part.
TEST(Manifest, PatchIndexSizeIsDecimalOrNone) {
  // Eighteen digits are the longest number accepted. The last case has nineteen and gives -1
  // although it would still fit in 64 bits. An attribute that is present but empty also gives -1.
  const struct {
    const char* text;
    int64_t size;
  } cases[] = {{"0", 0}, {"123", 123}, {"999999999999999999", 999999999999999999}, {"", -1}, {"-5", -1},
               {"+5", -1}, {" 5", -1}, {"5 ", -1}, {"12a", -1}, {"0x10", -1}, {"1000000000000000000", -1}};
  for (const auto& c : cases) {
    Manifest manifest;
    ASSERT_EQ(manifest.Parse(std::string("<files><header timestamp=\"2\" patches-size=\"") + c.text + "\"/></files>"),
              "");
    EXPECT_EQ(manifest.PatchIndexSize(), c.size) << c.text;
  }
}

TEST(Manifest, SelfOnlyAsSecondChild) {
  // The size may be hexadecimal: "0x20" is 32. The hash of self is handed over as text, so "ABC"
  // passes here, while an entry with so short a hash would give BadHash.
  const std::string second = "<r><h timestamp=\"2\"/><self path=\"launcher\" hash=\"ABC\" size=\"0x20\"/>" +
                             Entry("critical", "a") + "</r>";
  ReadOutcome out = Read(second, 0);
  ASSERT_TRUE(out.hasSelf);
  EXPECT_EQ(out.self.path, "launcher");
  EXPECT_EQ(out.self.hash, "ABC");
  EXPECT_EQ(out.self.size, 32);
  ASSERT_EQ(out.files.size(), 1u) << "self is not an entry";

  // Here self comes third and loses its special meaning. It is read in mode 1, because its element
  // isn't named "critical"; "a" is, and so is left out.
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
  // Mode 0 takes the elements named exactly "critical" and mode 1 takes the rest. The comparison
  // heeds case, so "Critical" falls to mode 1 with f2. Other modes select nothing, which gives an
  // empty list.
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
  // The first entry packs several rules together: a character reference in the path, an upper-case
  // hash with four characters too many, and a size with leading blanks and trailing letters, of
  // which only 12 is read. The second has no size, and the third has a hexadecimal one.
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
  // An empty attribute reads as 0, a known length, while an absent one leaves the length unknown.
  // When the attribute is repeated the first value wins, so 7 is kept and 9 dropped.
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
    // The same attribute text goes on self and on the entry, which holds both to one expected
    // value.
    const std::string xml = std::string("<r><h timestamp=\"1\"/><self path=\"l\" hash=\"") + kHash + "\"" +
                            c.attribute + "/>" + Entry("critical", "a", c.attribute) + "</r>";
    const ReadOutcome out = Read(xml, 0);
    ASSERT_EQ(out.files.size(), 1u) << c.attribute;
    EXPECT_EQ(out.files[0].unpackedLength, c.expected) << c.attribute;
    EXPECT_EQ(out.self.unpackedLength, c.expected) << c.attribute;
  }
}

TEST(Manifest, RejectedPathBadHashAndNegativeSizeStopTheReading) {
  // Each case is one bad entry with the mode it is read in. Mode 0 selects it and must report its
  // fault; mode 1 leaves it out, so its path, hash and size must not matter. The number below the
  // 64-bit range must still count as negative and not wrap round to a positive size.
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
    // The entry after the bad one is selected in mode 1, so Ok there means that the reading went
    // past the bad entry.
    const std::string xml = "<r><h timestamp=\"1\"/>" + c.entry + Entry("file", "later") + "</r>";
    const ReadOutcome out = Read(xml, c.mode);
    EXPECT_EQ(out.result, c.expected) << c.name;
  }
}

TEST(Manifest, PathRulesApplyToEveryEntry) {
  for (const auto& c : kPathCases) {
    // The path travels as UTF-8 inside the XML and must come back as the same UTF-16 units. An
    // accepted path is not rewritten either: "data/maps/a.map" keeps its forward slashes.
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
  // The second hash, "zz", would give BadHash if it were used, so Ok shows that it was passed
  // over. The repeats must not be a parse error either, which Read checks.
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
  // The zero byte is added as a string of length one, since a literal would end at it. What
  // follows is broken XML, so an empty error shows that the parser stopped at the zero.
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
    // Overwrites the caller's text with as many x's, so a document that still pointed into it
    // would read those instead of "first". The string itself is gone when the block ends.
    body.assign(body.size(), 'x');
  }
  std::vector<File> list;
  ASSERT_EQ(manifest.ReadEntries(0, list), EntriesResult::Ok);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, u"first");

  ASSERT_EQ(manifest.Parse("<r><h timestamp=\"2\"/>" + Entry("critical", "second") + "</r>"), "");
  EXPECT_EQ(manifest.ReadTimestamp(), 2);
  // Emptied so that the count below covers the second parse alone.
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
    // Looks for the wording anywhere in the returned text, which may say more than that. The
    // second Parse runs only when the check fails, to show what was returned.
    EXPECT_NE(manifest.Parse(c.body).find(c.error), std::string::npos) << c.body << " gave " << manifest.Parse(c.body);
  }
  // An error page has no header timestamp: the conversion error follows.
  Manifest page;
  (void)page.Parse("<html><body>404 Not Found</body></html>");  // its error is the case above
  EXPECT_THROW(page.ReadTimestamp(), EConvertError);
}

TEST(Manifest, LongPathWarnsAndIsCut) {
  // Must exist before the read, because the warning is raised during it.
  MessageBoxRecorder boxes;
  const std::string longName(9000, 'n');
  const ReadOutcome out = Read("<r><h timestamp=\"1\"/>" + Entry("critical", longName.c_str()) + "</r>", 0);
  ASSERT_EQ(out.files.size(), 1u);
  // Of 9000 units the first 8191 are kept, and the entry stays in the list under the shortened
  // path.
  EXPECT_EQ(out.files[0].path.size(), 8191u);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, u"Warning");
}

TEST(Manifest, LeftOutEntryWarnsOnlyOfTooLongPath) {
  // Tries both sides of the limit: 8190 units pass in silence, and 8191 already warn. Mode 1
  // leaves the long entry out, yet its path is still measured, so the one box appears while the
  // list holds only "kept".
  struct Case {
    std::size_t length;
    std::size_t boxes;
  } cases[] = {{8190, 0}, {8191, 1}, {9000, 1}};
  for (const auto& c : cases) {
    // A new recorder for each case, so the count starts from none.
    MessageBoxRecorder boxes;
    const std::string name(c.length, 'n');
    const ReadOutcome out =
        Read("<r><h timestamp=\"1\"/>" + Entry("critical", name.c_str()) + Entry("file", "kept") + "</r>", 1);
    ASSERT_EQ(out.files.size(), 1u) << c.length;
    EXPECT_EQ(out.files[0].path, u"kept");
    EXPECT_EQ(boxes.Boxes().size(), c.boxes) << c.length;
  }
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
    // Each entry's size is its position in the list, which marks the listing it came from. After
    // the drop, list[1] must still have size 1: a later spelling of the same file would have
    // brought its own number, such as 2 for "dir/b".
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

// Which launcher each platform's launcher replaces itself from.
TEST(Manifest, EachPlatformTakesItsOwnLauncher) {
  // The self entry names one platform and its launcher child another. The third child has a
  // different element name and must be skipped, although it has a path.
  const std::string withChildren =
      "<f><h timestamp=\"1\"/><self path=\"launcher.exe\" hash=\"a\" size=\"1\" platform=\"windows-x86_64\">"
      "<launcher path=\"launcher\" hash=\"b\" size=\"2\" platform=\"linux-x86_64\"/>"
      "<other path=\"not a launcher\"/></self>" +
      Entry("critical", "game.exe") + "</f>";
  const std::string oldList = "<f><h timestamp=\"1\"/><self path=\"launcher.exe\" hash=\"a\" size=\"1\"/></f>";
  const std::string windowsOnly =
      "<f><h timestamp=\"1\"/><self path=\"launcher.exe\" hash=\"a\" size=\"1\" platform=\"windows-x86_64\"/></f>";
  // A self without a platform serves any that asks, so the old list gives launcher.exe even to
  // Linux. Once a platform is named it must match exactly: a list for Windows alone offers Linux
  // nothing, and windows-i686 doesn't get the x86_64 launcher.
  struct Case {
    const std::string* list;
    const char* platform;
    const char* path;  // nullptr: none
  } cases[] = {
      {&withChildren, "windows-x86_64", "launcher.exe"}, {&withChildren, "linux-x86_64", "launcher"},
      {&withChildren, "windows-i686", nullptr},          {&oldList, "linux-x86_64", "launcher.exe"},
      {&windowsOnly, "linux-x86_64", nullptr},           {&windowsOnly, "windows-x86_64", "launcher.exe"},
  };
  for (const Case& c : cases) {
    Manifest manifest;
    ASSERT_EQ(manifest.Parse(*c.list), "");
    const std::optional<SelfEntry> entry = manifest.ReadSelfFor(c.platform);
    EXPECT_EQ(entry.has_value(), c.path != nullptr) << c.platform;
    // The check above doesn't stop the test, so both sides are looked at again before the entry is
    // used.
    if (entry && c.path) {
      EXPECT_EQ(entry->path, c.path) << c.platform;
    }
  }
  Manifest manifest;
  ASSERT_EQ(manifest.Parse(withChildren), "");
  // The two are self and its one launcher child.
  EXPECT_EQ(manifest.ReadLaunchers().size(), 2u) << "only launcher children count";
  std::vector<File> entries;
  ASSERT_EQ(manifest.ReadEntries(0, entries), EntriesResult::Ok);
  ASSERT_EQ(entries.size(), 1u) << "the children are no entries";
  EXPECT_EQ(entries[0].path, u"game.exe");
}

}  // namespace
