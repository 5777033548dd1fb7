// A Windows launcher's version information: the VERSIONINFO tree written
// and read back, the strings an operator sets, hostile resources refused,
// and a stamp that changes that resource only.
#include "tools/skinwright/version_info.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/minimal_pe.h"
#include "tests/unit/skinwright/windows_launcher_file.h"
#include "tools/executable/pe_layout.h"
#include "tools/executable/pe_resources.h"
#include "tools/skinwright/show.h"
#include "tools/skinwright/stamp.h"

namespace {

// Lowest byte first: Le(0x400, 2) gives 00 04. The width may be at most 4, the size of value.
std::string Le(uint32_t value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  return out;
}

// Writes each UTF-16 unit as two bytes, low byte first, and adds no terminator; callers append
// Le(0, 2) where one belongs. A surrogate pair is two units and takes four bytes.
std::string Utf16(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) out += Le(unit, 2);
  return out;
}

// A text block without children. Its value includes the terminating zero unit, so even an empty
// text has a value of two bytes.
VersionBlock Text(std::u16string key, const std::u16string& value) {
  return {std::move(key), true, Utf16(value) + Le(0, 2), {}};
}

// Compares key, type flag, raw value and children, going down the tree. The order of children
// counts, since reading must return them in the order written.
bool SameTree(const VersionBlock& a, const VersionBlock& b) {
  if (a.key != b.key || a.text != b.text || a.value != b.value || a.children.size() != b.children.size()) return false;
  for (std::size_t k = 0; k < a.children.size(); ++k)
    if (!SameTree(a.children[k], b.children[k])) return false;
  return true;
}

// The launcher's own: fixed versions 1.0.0.0, two strings, a translation.
VersionBlock Typical() {
  VersionBlock root = EmptyVersionInfo();
  EXPECT_EQ(SetVersionString(root, u"FileVersion", u"1.0.0.0"), "");
  EXPECT_EQ(SetVersionString(root, u"ProductName", u"Launcher"), "");
  return root;
}

// Builds the bytes for a tree that must be writable. On a failure the test is marked as failed and
// the caller goes on with whatever the string holds.
std::string Written(const VersionBlock& root) {
  std::string bytes;
  EXPECT_EQ(WriteVersionInfo(root, bytes), "");
  return bytes;
}

TEST(VersionInfoTest, WrittenTreesReadBackAsTheyWere) {
  VersionBlock deep = Typical();
  // Goes down to the first string table and adds a text there. U+1F3AE needs a surrogate pair, and
  // the Arabic letters need both bytes of their units.
  deep.children.front().children.front().children.push_back(Text(u"Comments", u"\U0001F3AE \u0639\u0631\u0628\u064A"));
  // The odd lengths matter because padding depends on them: keys of one to three characters, an
  // empty text, and a binary value of 3 bytes that ends off a multiple of 4.
  const struct Case {
    const char* name;
    VersionBlock root;
  } cases[] = {
      {"the launcher's", Typical()},
      {"no fixed information", {u"VS_VERSION_INFO", false, {}, {}}},
      {"keys and values of odd lengths",
       {u"VS_VERSION_INFO",
        false,
        {},
        {{u"StringFileInfo", true, {}, {{u"040904B0", true, {}, {Text(u"A", u"x"), Text(u"Abc", u"xyz12"), Text(u"Ab", u"")}}}},
         {u"VarFileInfo", true, {}, {{u"Translation", false, "\x09\x04\xB0", {}}}}}}},
      {"non-ASCII values, a surrogate pair", deep},
  };
  for (const Case& c : cases) {
    const std::string bytes = Written(c.root);
    VersionBlock read;
    ASSERT_EQ(ReadVersionInfo(bytes, read), "") << c.name;
    EXPECT_TRUE(SameTree(read, c.root)) << c.name;
    // Writing the tree again shows that reading loses nothing, including what SameTree does not
    // look at, such as lengths and padding.
    EXPECT_EQ(Written(read), bytes) << c.name << ": written again, byte for byte";
  }
}

// The key and the value each start at a multiple of 4, the padding counted
// in the block's length; a child starts aligned after an odd value.
TEST(VersionInfoTest, BlocksArePaddedToFourBytes) {
  // The header takes 6 bytes and the key with its terminator 4, which makes 10; padding brings it
  // to 12, and the value's 4 bytes end at 16, the block's length. The value length says 2 because
  // text is counted in units, terminator included.
  VersionBlock block = Text(u"A", u"x");
  std::string bytes;
  ASSERT_EQ(WriteVersionInfo(block, bytes), "");
  EXPECT_EQ(bytes, Le(16, 2) + Le(2, 2) + Le(1, 2) + Utf16(u"A") + Le(0, 2) + Le(0, 2) + Utf16(u"x") + Le(0, 2));

  // A binary value is counted in bytes, so its length field says 3. It starts at 12 and ends at
  // 15, one byte of padding brings the child to 16, and the child's 16 bytes make the parent 32.
  VersionBlock parent{u"P", false, "\x01\x02\x03", {Text(u"A", u"x")}};
  ASSERT_EQ(WriteVersionInfo(parent, bytes), "");
  EXPECT_EQ(bytes, Le(32, 2) + Le(3, 2) + Le(0, 2) + Utf16(u"P") + Le(0, 2) + Le(0, 2) + "\x01\x02\x03" + Le(0, 1) +
                       Le(16, 2) + Le(2, 2) + Le(1, 2) + Utf16(u"A") + Le(0, 2) + Le(0, 2) + Utf16(u"x") + Le(0, 2));
}

TEST(VersionInfoTest, ABlockOver64KiBIsRefused) {
  VersionBlock root = EmptyVersionInfo();
  // The length field has 16 bits and so ends at 65535; this value alone has 65536 bytes, before
  // any header or key.
  root.children.push_back({u"Big", false, std::string(0x10000, 'x'), {}});
  std::string bytes = "unchanged";
  EXPECT_EQ(WriteVersionInfo(root, bytes), "the version information would exceed the 64 KiB a block can hold");
  // A refused write leaves the output as it was, so a caller can go on using its old bytes.
  EXPECT_EQ(bytes, "unchanged");
}

TEST(VersionInfoTest, OperatorsSetKnownStringsWithCheckedValues) {
  // The longest value accepted, 256 characters. The cases take it as it is and then with one
  // character more, to fix the limit from both sides.
  const std::u16string longest(kMaxVersionValue, u'x');
  const struct Case {
    std::u16string key, value;
    std::string error;    // empty when accepted
    // An empty listing means the text is not compared: in refused cases, and for the longest
    // value, where acceptance alone is tested.
    std::string listing;  // then, DescribeVersionInfo's text
  } cases[] = {
      {u"CompanyName", u"\u00DCn\u00EFcode Co.", "",
       "file 1.0.0.0, product 0.0.0.0\n  040904B0 FileVersion: \"1.0.0.0\"\n  040904B0 ProductName: \"Launcher\"\n"
       "  040904B0 CompanyName: \"\u00DCn\u00EFcode Co.\"\n"},
      {u"productname", u"Game", "",
       "file 1.0.0.0, product 0.0.0.0\n  040904B0 FileVersion: \"1.0.0.0\"\n  040904B0 ProductName: \"Game\"\n"},
      {u"ProductName", u"", "", "file 1.0.0.0, product 0.0.0.0\n  040904B0 FileVersion: \"1.0.0.0\"\n"},
      {u"FileVersion", u"2.5", "", "file 2.5.0.0, product 0.0.0.0\n  040904B0 FileVersion: \"2.5\"\n  040904B0 ProductName: \"Launcher\"\n"},
      {u"ProductVersion", u"65535.0.7.1", "",
       "file 1.0.0.0, product 65535.0.7.1\n  040904B0 FileVersion: \"1.0.0.0\"\n  040904B0 ProductName: \"Launcher\"\n"
       "  040904B0 ProductVersion: \"65535.0.7.1\"\n"},
      {u"Comments", longest, "", ""},
      {u"Comments", longest + u"x", "Comments has 257 characters; at most 256 fit", ""},
      {u"Company", u"X", "unknown version string \"Company\" (known: Comments, CompanyName, FileDescription, FileVersion, "
                         "InternalName, LegalCopyright, LegalTrademarks, OriginalFilename, PrivateBuild, ProductName, "
                         "ProductVersion, SpecialBuild)", ""},
  };
  for (const Case& c : cases) {
    VersionBlock root = Typical();
    EXPECT_EQ(SetVersionString(root, c.key, c.value), c.error) << Utf16(c.key);
    if (!c.listing.empty()) {
      EXPECT_EQ(DescribeVersionInfo(Written(root)), c.listing) << Utf16(c.key);
    }
  }
  // A root stored as text, without fixed versions, gets binary ones.
  VersionBlock textRoot{u"VS_VERSION_INFO", true, {}, {}};
  ASSERT_EQ(SetVersionString(textRoot, u"FileVersion", u"3.1"), "");
  EXPECT_EQ(DescribeVersionInfo(Written(textRoot)), "file 3.1.0.0, product 0.0.0.0\n  040904B0 FileVersion: \"3.1\"\n");
  // In turn: nothing at all, five numbers, an empty part, a letter, one above the range, a leading
  // space, a dot at the end, and six digits although their value is 1. The empty text, which
  // removes ProductName, is refused for FileVersion.
  for (const char16_t* bad : {u"", u"1.2.3.4.5", u"1..2", u"1.x", u"65536", u" 1", u"1.", u"000001"}) {
    VersionBlock root = Typical();
    EXPECT_EQ(SetVersionString(root, u"FileVersion", bad),
              "FileVersion must be one to four numbers from 0 to 65535 separated by dots (1.2.3.4), not \"" +
                  std::string(bad, bad + std::char_traits<char16_t>::length(bad)) + "\"");
  }
}

// Every string table gets the value: Windows reads the one Translation names.
TEST(VersionInfoTest, EveryStringTableIsSetAndOtherBlocksStay) {
  VersionBlock root = Typical();
  // A second table whose key is spelled differently. Both must change to "Game", and productNAME
  // must keep its spelling in the listing.
  root.children.front().children.push_back({u"040704B0", true, {}, {Text(u"productNAME", u"Startprogramm")}});
  // A block of a kind the setter does not deal with. The listing leaves it out, so its value is
  // checked in the tree itself.
  root.children.push_back({u"Custom", false, "kept", {}});
  ASSERT_EQ(SetVersionString(root, u"ProductName", u"Game"), "");
  EXPECT_EQ(DescribeVersionInfo(Written(root)),
            "file 1.0.0.0, product 0.0.0.0\n  040904B0 FileVersion: \"1.0.0.0\"\n  040904B0 ProductName: \"Game\"\n"
            "  040704B0 productNAME: \"Game\"\n");
  EXPECT_EQ(root.children.back().value, "kept");
}

TEST(VersionInfoTest, DamagedResourcesAreRefused) {
  const std::string good = Written(Typical());
  // Overwrites bytes in place and keeps the total size, so each case differs from the good
  // resource in one field alone.
  auto with = [&](std::size_t at, const std::string& bytes) {
    std::string copy = good;
    copy.replace(at, bytes.size(), bytes);
    return copy;
  };
  // The first child (StringFileInfo) starts after the root's 40-byte header
  // and key and its 52-byte fixed information.
  const std::size_t child = 92;
  VersionBlock deep = Text(u"VS_VERSION_INFO", u"");
  // Turns the text block into an empty binary one, so that the root itself is acceptable and the
  // depth is what gets refused.
  deep.text = false, deep.value.clear();
  VersionBlock* level = &deep;
  // Hangs eight blocks below the root, each inside the one before. level moves to the new child
  // each time, and since every block has its own list of children, later additions do not move the
  // blocks above.
  for (int depth = 0; depth < 8; ++depth) level = &(level->children.emplace_back(VersionBlock{u"D", true, {}, {}}));
  VersionBlock noSignature = EmptyVersionInfo();
  // The first four bytes of the fixed information are its signature; the size stays right, so the
  // signature is all that is wrong.
  noSignature.value.replace(0, 4, Le(0, 4));
  // The offsets follow the block header: length at 0, value length at 2, type at 4, key from 6. A
  // child length of 4 is less than that 6-byte header, and the key without its end fills its
  // 10-byte block with two letters, leaving no room for a terminator.
  const struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"empty", "", "a block is cut short"},
      {"cut short", good.substr(0, 5), "a block is cut short"},
      {"longer than the resource", with(0, Le(static_cast<uint32_t>(good.size() + 2), 2)), "a block runs past its parent"},
      {"a child longer than its parent", with(child, Le(0xFFF0, 2)), "a block runs past its parent"},
      {"a child shorter than its header", with(child, Le(4, 2)), "a block runs past its parent"},
      {"unknown type", with(4, Le(2, 2)), "a block has the unknown type 2"},
      {"key without its end", Le(10, 2) + Le(0, 2) + Le(0, 2) + Utf16(u"VS"), "a key runs past its block"},
      {"value past its block", with(2, Le(0x400, 2)), "the value of VS_VERSION_INFO runs past its block"},
      {"another root", with(6, Utf16(u"VX")), "the root block is not VS_VERSION_INFO"},
      {"fixed information of another size", Written({u"VS_VERSION_INFO", false, std::string(48, '\0'), {}}),
       "the fixed file information is damaged"},
      {"fixed information without its signature", Written(noSignature), "the fixed file information is damaged"},
      {"nested too deeply", Written(deep), "the blocks are nested too deeply"},
  };
  for (const Case& c : cases) {
    VersionBlock root;
    EXPECT_EQ(ReadVersionInfo(c.bytes, root), c.reason) << c.name;
    // The listing does not fail on a damaged resource but gives the reader's reason as its text,
    // so showing a launcher still works.
    EXPECT_EQ(DescribeVersionInfo(c.bytes), "damaged, " + c.reason + "\n") << c.name;
  }
}

// Stamping a Windows launcher: the version resource changes, in its
// language; the manifest and everything else stays byte for byte.
class VersionStampTest : public WindowsLauncherFile {
 protected:
  // The section is built for the address at which minimal_pe places it, so both must use
  // kResourceRva. ASSERT_EQ leaves only this helper on failure; the calling test goes on.
  void WriteWithResources(const std::vector<PeResource>& resources) {
    std::string section;
    ASSERT_EQ(pe::BuildResourceSection(resources, minimal_pe::kResourceRva, section), "");
    Write(minimal_pe::Build(true, section));
  }
  // Language and code page are set to fixed values so that tests can see whether a stamp preserves
  // them.
  static PeResource Resource(uint32_t type, uint32_t id, std::string bytes) {
    PeResource r;
    r.type.id = type;
    r.name.id = id;
    r.language = 0x409;
    r.codePage = 1252;
    r.bytes = std::move(bytes);
    return r;
  }
  std::vector<PeResource> Stamped() {
    PeImage image;
    // The bytes need a name here because Load gets a span that does not own them; a temporary
    // would be gone by the next statement.
    const std::string bytes = Read();
    EXPECT_EQ(image.Load({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}), "");
    return image.Resources();
  }
  std::string Show() {
    std::string text;
    EXPECT_EQ(ShowExecutable(launcher, text), "");
    return text;
  }
};

const char kManifest[] = "<?xml version=\"1.0\"?>\r\n<assembly manifestVersion=\"1.0\"/>\r\n";

TEST_F(VersionStampTest, ChangesOnlyTheVersionInformation) {
  // Besides the version information there are a manifest and one unrelated resource, both of which
  // must come through unchanged.
  const std::vector<PeResource> before = {Resource(kVersionType, 1, Written(Typical())), Resource(24, 1, kManifest),
                                          Resource(10, 7, "other")};
  WriteWithResources(before);
  StampRequest request;
  // One key is new and one exists already: CompanyName is added at the end of the table, while
  // FileVersion is changed where it stands and moves the fixed file version to 2.5.0.7.
  request.versionStrings = {{u"CompanyName", u"\u00DCn\u00EFcode Co."}, {u"FileVersion", u"2.5.0.7"}};
  ASSERT_EQ(StampExecutable(launcher, request), "");
  const std::vector<PeResource> after = Stamped();
  ASSERT_EQ(after.size(), 3u);
  for (const PeResource& r : after) {
    EXPECT_EQ(r.language, 0x409) << r.type.id;
    if (r.type.id != kVersionType) {
      // Searches by type and id instead of by position, so the stamp may reorder resources but not
      // alter their bytes or code page.
      const bool kept = std::any_of(before.begin(), before.end(), [&](const PeResource& b) {
        return b.type.id == r.type.id && b.name.id == r.name.id && b.bytes == r.bytes && b.codePage == r.codePage;
      });
      EXPECT_TRUE(kept) << r.type.id;
      continue;
    }
    EXPECT_EQ(DescribeVersionInfo(r.bytes),
              "file 2.5.0.7, product 0.0.0.0\n  040904B0 FileVersion: \"2.5.0.7\"\n  040904B0 ProductName: \"Launcher\"\n"
              "  040904B0 CompanyName: \"\u00DCn\u00EFcode Co.\"\n");
  }
  const std::string shown = Show();
  EXPECT_NE(shown.find("version information (VERSIONINFO 1): file 2.5.0.7, product 0.0.0.0\n"), std::string::npos) << shown;
  // The size leaves out the literal's terminating zero. The manifest's CR LF line ends are shown
  // as plain line feeds, with each line indented by two spaces.
  EXPECT_NE(shown.find("manifest (24 1): " + std::to_string(sizeof kManifest - 1) + " bytes\n  <?xml version=\"1.0\"?>\n  <assembly manifestVersion=\"1.0\"/>\n"),
            std::string::npos)
      << shown;
}

TEST_F(VersionStampTest, AProgramWithoutVersionInformationGetsOne) {
  WriteWithResources({Resource(10, 7, "other")});
  StampRequest request;
  request.versionStrings = {{u"ProductName", u"Game"}};
  ASSERT_EQ(StampExecutable(launcher, request), "");
  const std::string shown = Show();
  EXPECT_NE(shown.find("version information (VERSIONINFO 1): file 0.0.0.0, product 0.0.0.0\n"
                       "  040904B0 ProductName: \"Game\"\nmanifest: none\n"),
            std::string::npos)
      << shown;
  for (const PeResource& r : Stamped())
    if (r.type.id == kVersionType) {
      // There is no old language to keep, so the new resource gets the default one for new
      // resources.
      EXPECT_EQ(r.language, kNewResourceLanguage);
    }
}

TEST_F(VersionStampTest, RefusalsLeaveTheFileAsItWas) {
  std::string damaged = Written(Typical());
  // Offset 4 is the low byte of the root's type field, where 0 and 1 are the known values.
  damaged[4] = 7;  // an unknown type
  WriteWithResources({Resource(kVersionType, 1, damaged)});
  const std::string program = Read();
  StampRequest request;
  request.versionStrings = {{u"ProductName", u"Game"}};
  // Damaged information is not replaced by a new tree: the stamp stops and passes on the reader's
  // reason behind the name of the option.
  EXPECT_EQ(StampExecutable(launcher, request),
            "--version-info: the program's version information is damaged: a block has the unknown type 7");
  EXPECT_EQ(Read(), program);
  // The same file can still be shown, with the damage reported in the listing.
  EXPECT_NE(Show().find("version information (VERSIONINFO 1): damaged, a block has the unknown type 7\n"), std::string::npos);

  const std::string linux = "\x7f" "ELF launcher";
  Write(linux);
  // The request is unchanged, so the refusal depends on the program being an ELF file, and it
  // comes before anything is written.
  EXPECT_EQ(StampExecutable(launcher, request), "--version-info needs a Windows launcher");
  EXPECT_EQ(Read(), linux);
}

// A mistyped key or value is a wrong command line (exit code 2), found
// before the launcher is touched.
TEST_F(VersionStampTest, TheToolRefusesWrongOptionsAsAWrongCommandLine) {
  WriteWithResources({Resource(kVersionType, 1, Written(Typical()))});
  const std::string program = Read();
  // Each message is compared as a prefix of the output, so the first two can stop before the long
  // list of keys or the quoted value.
  const struct Case {
    std::string options, message;
  } cases[] = {
      {"--version-info Company=X", "skinwright: --version-info: unknown version string \"Company\" (known: Comments,"},
      {"--version-info FileVersion=1.2.x",
       "skinwright: --version-info: FileVersion must be one to four numbers from 0 to 65535 separated by dots"},
      {"--version-info ProductName", "skinwright: --version-info needs KEY=VALUE\n"},
      {"--version-info =Game", "skinwright: --version-info needs KEY=VALUE\n"},
      {"--show --version-info ProductName=Game", "skinwright: --show takes only the launcher\n"},
  };
  for (const Case& c : cases) {
    // Standard error is merged into the pipe, as that output is what the messages are compared
    // with. The launcher path is quoted, while the options are left bare for the shell to split
    // into words.
    FILE* pipe = popen((std::string(SKINWRIGHT_TOOL) + " '" + launcher + "' " + c.options + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    // pclose returns a wait status and not the exit code, so it is first tested for a normal exit
    // and then unpacked; a tool ended by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.options << ": " << status;
    EXPECT_EQ(output.rfind(c.message, 0), 0u) << c.options << ":\n" << output;
    // Checked after every case, since all of them share one launcher file and a write in one would
    // spoil the next.
    EXPECT_EQ(Read(), program) << c.options;
  }
}

}  // namespace
