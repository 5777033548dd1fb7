#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/resources.h"
#include "tools/executable/pe_resources.h"
#include "tools/skinwright/inputs.h"
#include "tools/skinwright/show.h"
#include "tools/skinwright/stamp.h"
#include "Units/MainWnd_settings.h"
#include "Units/Pngpack.h"
#include "tests/support/minimal_pe.h"

namespace {

// A file that cannot be opened reads as an empty string, so a missing expected text shows up as a
// failed comparison and not as an error of its own.
std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The temporary stream is flushed and closed at the end of the statement, so the next reader finds
// the whole file. A failed write is not reported.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Two literals, since the E would otherwise be read as a further digit of the \x7F escape.
const std::string kExecutable = "\x7F" "ELF pretend launcher code";

// A launcher file, a skin folder of three images, a strings file of two
// short languages and a font file, all in a fresh folder.
class SkinwrightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/skinwright-test-XXXXXX";
    folder = mkdtemp(pattern);
    launcher = folder + "/launcher";
    WriteAll(launcher, kExecutable);
    std::filesystem::create_directory(folder + "/skin");
    // The pictures have different widths, 4, 2 and 5, so a test can tell from the width which one
    // the pack returned.
    TPngImage(4, 3).SaveToFile(folder + "/skin/-1.png");
    TPngImage(2, 2, ptmNone).SaveToFile(folder + "/skin/50.png");
    TPngImage(5, 1).SaveToFile(folder + "/skin/150.png");
    // Files that are not .png are passed over: reading this folder has to succeed with notes.txt
    // in it.
    WriteAll(folder + "/skin/notes.txt", "not an image");
    // Covers what the reader must cope with: a comment line, an empty line, a text ending in a
    // space, UTF-8 beyond ASCII and a line ending in CR LF.
    WriteAll(folder + "/strings.txt",
             "# two languages\n0\tColus|Colus\n1\tChecking \n\n100\tColus|Colus\n101\t\xD8\xAA\xD8\xAD %s\r\n");
    WriteAll(folder + "/font.ttf", std::string(1000, 'F'));
  }
  void TearDown() override {
    // The installed bundle outlives the fixture object, so without this reset a later test could
    // read the resources of an earlier one.
    SetOwnResourcesForTesting(std::nullopt);
    std::filesystem::remove_all(folder);
  }

  StampRequest FullRequest() {
    StampRequest request;
    // The strings go by position. The second is the address, the fourth "0" comes back as
    // skipDesktopIcon false and the fifth "1" as resetBackup true.
    request.settings = SettingsStrings{u"", u"http://127.0.0.1:8080/game/", u"My Game", u"0", u"1", u"bin\\game.exe"};
    std::vector<PackImage> images;
    EXPECT_EQ(ReadSkinFolder(folder + "/skin", images), "");
    request.skin = images;
    std::map<int32_t, std::u16string> strings;
    EXPECT_EQ(ReadStringsFile(folder + "/strings.txt", strings), "");
    request.strings = strings;
    request.fontName = u"Colus";
    request.font = ReadAll(folder + "/font.ttf");
    return request;
  }

  std::string Show() {
    std::string text;
    EXPECT_EQ(ShowExecutable(launcher, text), "");
    return text;
  }

  std::string folder, launcher;
};

TEST_F(SkinwrightTest, ShowListsWhatTheStampedLauncherCarries) {
  ASSERT_EQ(StampExecutable(launcher, FullRequest()), "");
  // The whole text is compared, so a change to the wording or order of the listing needs
  // show_full.txt changed with it.
  EXPECT_EQ(Show(), ReadAll(SKINWRIGHT_EXPECTED_DIR "/show_full.txt"));
}

TEST_F(SkinwrightTest, ShowOfAnUnstampedLauncher) {
  EXPECT_EQ(Show(), ReadAll(SKINWRIGHT_EXPECTED_DIR "/show_empty.txt"));
}

TEST_F(SkinwrightTest, TheLauncherReadsWhatSkinwrightWrote) {
  ASSERT_EQ(StampExecutable(launcher, FullRequest()), "");
  ResourceBundle bundle;
  ASSERT_EQ(bundle.LoadFromFile(launcher), "");
  // Settings and TPngPack take only a resource id and find the data in the installed bundle, so
  // this call has to come before both.
  SetOwnResourcesForTesting(bundle);
  const Settings settings(kSettingsResourceId, 0);
  EXPECT_EQ(settings.address, u"http://127.0.0.1:8080/game/");
  EXPECT_FALSE(settings.skipDesktopIcon);
  EXPECT_TRUE(settings.resetBackup);
  TPngPack pack(kSkinPackResourceId);
  TPngImage image;
  pack.GetImage(-1, image);
  EXPECT_EQ(image.Width(), 4);
  pack.GetImage(150, image);
  EXPECT_EQ(image.Width(), 5);
  // Entries() lists the pack from its end: the picture at offset 0 is the last entry.
  EXPECT_EQ(pack.Entries().back().Id, -1) << "the smallest id comes first, at offset 0";
  ASSERT_NE(bundle.Find(RT_STRING, 101), nullptr);
  // Strings are stored as UTF-16, low byte first, without a terminator: 9 characters make 18
  // bytes. The length is given because the literal holds zero bytes, and the trailing space must
  // survive.
  EXPECT_EQ(*bundle.Find(RT_STRING, 1), std::string("C\0h\0e\0c\0k\0i\0n\0g\0 \0", 18));
  ASSERT_NE(bundle.Find(RT_RCDATA, u"COLUS"), nullptr);
}

TEST_F(SkinwrightTest, StampingAgainReplacesTheBundleAndKeepsWhatIsNotGiven) {
  ASSERT_EQ(StampExecutable(launcher, FullRequest()), "");
  // The size after one stamp is the measure for the second: a bundle appended behind the old one,
  // rather than put in its place, would make the file grow.
  const std::size_t once = ReadAll(launcher).size();
  StampRequest settingsOnly;
  // The same settings as before and nothing else, so the skin, strings and font in the unchanged
  // listing can only have come from the first stamp.
  settingsOnly.settings = SettingsStrings{u"", u"http://127.0.0.1:8080/game/", u"My Game", u"0", u"1", u"bin\\game.exe"};
  ASSERT_EQ(StampExecutable(launcher, settingsOnly), "");
  const std::string stamped = ReadAll(launcher);
  EXPECT_EQ(stamped.size(), once);
  EXPECT_EQ(stamped.substr(0, kExecutable.size()), kExecutable) << "the program itself is untouched";
  EXPECT_EQ(Show(), ReadAll(SKINWRIGHT_EXPECTED_DIR "/show_full.txt"));

  StampRequest fewerStrings;
  // Keeping what is not given works per kind of resource, not per string: a request with string 0
  // alone removes 1, 100 and 101.
  fewerStrings.strings = std::map<int32_t, std::u16string>{{0, u"X|Y"}};
  ASSERT_EQ(StampExecutable(launcher, fewerStrings), "");
  ResourceBundle bundle;
  ASSERT_EQ(bundle.LoadFromFile(launcher), "");
  EXPECT_EQ(bundle.Find(RT_STRING, 100), nullptr) << "a new string table replaces the old one whole";
}

TEST_F(SkinwrightTest, RefusedStampLeavesTheLauncherAlone) {
  // The request is complete but for the address's last slash, so the refusal can have no other
  // cause.
  StampRequest request = FullRequest();
  (*request.settings)[1] = u"http://127.0.0.1:8080/game";
  EXPECT_EQ(StampExecutable(launcher, request), "the server address must end with \"/\"");
  EXPECT_EQ(ReadAll(launcher), kExecutable);
}

TEST_F(SkinwrightTest, BrokenInputsAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    std::string strings;
    std::string reason;
  } cases[] = {
      {"no tab", "0 Colus|Colus\n", ":1: expected a string id, a tab and the text"},
      {"not a number", "# c\nx\tText\n", ":2: expected a string id, a tab and the text"},
      {"empty text", "0\t\n", ":1: an empty text ends its language"},
      {"twice", "0\ta\n0\tb\n", ":2: string 0 given twice"},
  };
  for (const Case& c : cases) {
    WriteAll(folder + "/bad.txt", c.strings);
    std::map<int32_t, std::u16string> strings;
    EXPECT_EQ(ReadStringsFile(folder + "/bad.txt", strings), folder + "/bad.txt" + c.reason) << c.name;
  }
  std::vector<PackImage> images;
  WriteAll(folder + "/skin/7.png", "not a png");
  // rfind with position 0 tests for a prefix; the rest of the message is the PNG reader's own
  // reason and is left open.
  EXPECT_EQ(ReadSkinFolder(folder + "/skin", images).rfind("7.png is not a PNG: ", 0), 0u);
  // The bad picture has to go first, or it could be what the next read refuses instead of
  // start.png.
  std::filesystem::remove(folder + "/skin/7.png");
  // A real PNG this time, so its name is the only thing wrong: a picture's file name must be its
  // numeric id.
  WriteAll(folder + "/skin/start.png", TPngImage(1, 1).SaveToString());
  EXPECT_EQ(ReadSkinFolder(folder + "/skin", images), "not an image id: start.png");
}

TEST_F(SkinwrightTest, ManifestKeyIsStampedAndShownByItsFingerprint) {
  StampRequest request = FullRequest();
  // 64 hexadecimal digits, the one form accepted; the text "not a key" below is refused.
  request.manifestKey = u"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
  ASSERT_EQ(StampExecutable(launcher, request), "");
  const std::string shown = Show();
  EXPECT_NE(shown.find("  manifestKey:     fingerprint "), std::string::npos) << shown;
  // Searching for the first 16 digits also catches a listing that prints a shortened key.
  EXPECT_EQ(shown.find("3d4017c3e843895a"), std::string::npos) << "the key itself is not printed";

  request.manifestKey = u"not a key";
  EXPECT_EQ(StampExecutable(launcher, request), "the manifest key must be 64 hexadecimal digits");
}

// A Windows launcher carries what Skinwright stamps in its PE resources; the
// launcher reads them as it reads a bundle, and --show reads them back.
TEST_F(SkinwrightTest, StampsAWindowsLauncherInItsPeResources) {
  // The program has no stamped resources yet, so its first listing is the empty one for PE files.
  const std::string program = minimal_pe::Build(true);
  WriteAll(launcher, program);
  EXPECT_EQ(Show(), ReadAll(SKINWRIGHT_EXPECTED_DIR "/show_empty_pe.txt"));
  ASSERT_EQ(StampExecutable(launcher, FullRequest()), "");
  // Names are stored upper-case, as the loader looks for them.
  EXPECT_EQ(Show(), ReadAll(SKINWRIGHT_EXPECTED_DIR "/show_full_pe.txt"));

  const std::string stamped = ReadAll(launcher);
  ASSERT_TRUE(IsPeImage({reinterpret_cast<const uint8_t*>(stamped.data()), stamped.size()}));
  // Compares the 0x180 bytes from offset 0x200, where the code lies. The headers before it may
  // change, as the resources have to be entered there.
  EXPECT_EQ(stamped.substr(0, 0x200 + 0x180).substr(0x200), program.substr(0x200, 0x180)) << "the code is untouched";
  EXPECT_EQ(stamped.find("LNCHRSRC"), std::string::npos) << "no bundle appended";
  ResourceBundle bundle;
  PeImage image;
  ASSERT_EQ(image.Load({reinterpret_cast<const uint8_t*>(stamped.data()), stamped.size()}), "");
  // ToBundle turns the PE resources into the same kind of bundle the other launchers carry, so the
  // reading code below is the same for both.
  ASSERT_EQ(image.ToBundle(bundle), "");
  SetOwnResourcesForTesting(bundle);
  const Settings settings(kSettingsResourceId, 0);
  EXPECT_EQ(settings.address, u"http://127.0.0.1:8080/game/");
  TPngPack pack(kSkinPackResourceId);
  TPngImage picture;
  pack.GetImage(150, picture);
  EXPECT_EQ(picture.Width(), 5);
  EXPECT_NE(bundle.Find(RT_RCDATA, u"Colus"), nullptr) << "the font's name is found without regard to case";

  StampRequest fewerStrings;
  fewerStrings.strings = std::map<int32_t, std::u16string>{{0, u"X|Y"}};
  ASSERT_EQ(StampExecutable(launcher, fewerStrings), "");
  const std::string shown = Show();
  // String 0 is split at the bar: X is the font resource and Y the face.
  EXPECT_NE(shown.find("base 0: 1 strings, font resource \"X\", face \"Y\"\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("base 100"), std::string::npos) << "a new string table replaces the old one whole";
  EXPECT_NE(shown.find("skin pack (RCDATA 1): 3 images"), std::string::npos) << "what is not given stays";
}

TEST_F(SkinwrightTest, ADamagedWindowsLauncherIsRefusedAndLeftAlone) {
  std::string program = minimal_pe::Build(false);
  // Overwrites the 2-byte section count, which follows the 2-byte machine field of the COFF
  // header.
  minimal_pe::Put(program, minimal_pe::kCoffOffset + 2, 0, 2);  // no sections
  WriteAll(launcher, program);
  EXPECT_EQ(StampExecutable(launcher, FullRequest()), launcher + ": section count out of range");
  EXPECT_EQ(ReadAll(launcher), program);
  std::string text;
  // Showing fails with the same message as stamping and also puts the file's path before the
  // reason.
  EXPECT_EQ(ShowExecutable(launcher, text), launcher + ": section count out of range");
}

}  // namespace

namespace {

// The names an operator stamps: shown by --show, read by the launcher, kept
// by a later stamp that does not give them, reset by an empty text.
TEST_F(SkinwrightTest, StampsTheGamesNamesInTheirOwnResource) {
  StampRequest request = FullRequest();
  request.title = u"Nordwind Online";
  request.shortcutDescription = u"Nordwind spielen";
  request.websiteAddress = u"https://nordwind.example.net/news?from=launcher";
  ASSERT_EQ(StampExecutable(launcher, request), "");
  const std::string show = Show();
  EXPECT_NE(show.find("branding (RCDATA 64833):\n"
                      "  title:               \"Nordwind Online\"\n"
                      "  shortcutDescription: \"Nordwind spielen\"\n"
                      "  webSite:             \"https://nordwind.example.net/news?from=launcher\"\n"),
            std::string::npos)
      << show;

  StampRequest titleOnly;
  titleOnly.title = u"";
  ASSERT_EQ(StampExecutable(launcher, titleOnly), "");
  ResourceBundle bundle;
  ASSERT_EQ(bundle.LoadFromFile(launcher), "");
  const Branding branding = ReadBranding(bundle.Find(RT_RCDATA, kBrandingResourceId));
  EXPECT_EQ(branding.title, u"Mirra") << "an empty text gives the default back";
  EXPECT_EQ(branding.shortcutDescription, u"Nordwind spielen");
  EXPECT_EQ(branding.websiteAddress, u"https://nordwind.example.net/news?from=launcher");
  EXPECT_NE(Show().find("  title:               \"Mirra\" (default)\n"), std::string::npos);
  EXPECT_NE(Show().find("address:         \"http://127.0.0.1:8080/game/\""), std::string::npos)
      << "the settings stay";
}

// The support log: off in a launcher never stamped with it, on after
// --support-log 1, kept by a stamp of other names, off again after 0.
TEST_F(SkinwrightTest, StampsTheSupportLogOnAndOff) {
  const auto supportLog = [&] {
    ResourceBundle bundle;
    EXPECT_EQ(bundle.LoadFromFile(launcher), "");
    return ReadBranding(bundle.Find(RT_RCDATA, kBrandingResourceId)).supportLog;
  };
  const auto shownLine = [&] {
    const std::string show = Show();
    const std::size_t at = show.find("  supportLog:");
    return at == std::string::npos ? show : show.substr(at, show.find('\n', at) - at);
  };
  ASSERT_EQ(StampExecutable(launcher, FullRequest()), "");
  EXPECT_FALSE(supportLog());
  EXPECT_EQ(shownLine(), "  supportLog:          off (default)");

  StampRequest on;
  on.supportLog = true;
  ASSERT_EQ(StampExecutable(launcher, on), "");
  EXPECT_TRUE(supportLog());
  EXPECT_EQ(shownLine(), "  supportLog:          on (launcher-log.txt beside data.dat)");

  StampRequest titleOnly;
  titleOnly.title = u"Nordwind";
  ASSERT_EQ(StampExecutable(launcher, titleOnly), "");
  EXPECT_TRUE(supportLog()) << "a stamp of other names keeps the log";

  StampRequest off;
  off.supportLog = false;
  ASSERT_EQ(StampExecutable(launcher, off), "");
  EXPECT_FALSE(supportLog());
  EXPECT_EQ(shownLine(), "  supportLog:          off");
  ResourceBundle bundle;
  ASSERT_EQ(bundle.LoadFromFile(launcher), "");
  EXPECT_EQ(ReadBranding(bundle.Find(RT_RCDATA, kBrandingResourceId)).title, u"Nordwind");
}

TEST_F(SkinwrightTest, RefusesNamesTheLauncherCouldNotShowOrOpen) {
  const std::string kBadSite = "the web site must be an http:// or https:// address with a host, without blanks";
  struct Case {
    std::u16string title, description, site;
    std::string why;
  } cases[] = {
      {u"Two\nlines", u"", u"", "the title holds a control character"},
      {std::u16string(257, u'x'), u"", u"", "the title is longer than 256 characters"},
      {u"", u"Tab\there", u"", "the shortcut description holds a control character"},
      {u"", u"", u"javascript:alert(1)", kBadSite},
      {u"", u"", u"file:///etc/passwd", kBadSite},
      {u"", u"", u"ftp://example.org/", kBadSite},
      {u"", u"", u"https://", kBadSite},
      {u"", u"", u"https:///path", kBadSite},
      {u"", u"", u"https://example.org/a b", kBadSite},
      {u"", u"", u"mirra.example.com", kBadSite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    StampRequest request;
    request.title = c.title;
    request.shortcutDescription = c.description;
    request.websiteAddress = c.site;
    EXPECT_EQ(StampExecutable(launcher, request), c.why);
    EXPECT_EQ(ReadAll(launcher), kExecutable);
  }
  StampRequest fine;
  fine.websiteAddress = u"HTTP://Example.org";
  EXPECT_EQ(StampExecutable(launcher, fine), "");
}

}  // namespace
