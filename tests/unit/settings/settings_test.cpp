/*
 * Builds settings records with Skinwright's writer, installs them as the program's own resources
 * and checks what the launcher reads back. A record goes from strings to bytes to a resource
 * bundle, and then either to the Settings constructor or to LoadSettingsIn, which also reads
 * data.dat beside the game and fills the global AppSettings. Damage is made by cutting or
 * extending the finished bytes. The installed resources and AppSettings are shared by the whole
 * process, so the fixture clears the settings before a test and takes the resources away after it.
 */
#include "Units/MainWnd_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "tests/support/messagebox_recorder.h"
#include "tools/skinwright/settings_writer.h"

namespace {

// Fills the strings a test does not care about. The address keeps its final slash, without which
// the writer refuses the record, and the two switches stand fourth and fifth.
SettingsStrings Strings(std::u16string skip, std::u16string backup, std::u16string game = u"game.exe") {
  return {u"anything", u"http://127.0.0.1/files/", u"My Game", std::move(skip), std::move(backup), std::move(game)};
}

// Takes raw bytes so that damaged records can be installed too. The bundle holds nothing else, so
// the game's names fall back to their defaults.
void InstallRecord(const std::string& record) {
  ResourceBundle bundle;
  bundle.Put({RT_RCDATA, false, kSettingsResourceId, {}, record});
  SetOwnResourcesForTesting(bundle);
}

// A failed ASSERT leaves only this helper: the failure is recorded, but the calling test runs on
// without the new record.
void InstallSettings(const SettingsStrings& strings) {
  std::string record;
  ASSERT_EQ(BuildSettingsRecord(strings, record), "");
  InstallRecord(record);
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a literal, because mkdtemp writes the chosen name over the X's.
    char pattern[] = "/tmp/settings-test-XXXXXX";
    folder = mkdtemp(pattern);
    AppSettings = Settings();
  }
  void TearDown() override {
    // An empty optional ends the replacement of the resources; an empty bundle would still replace
    // them and hide the program's own.
    SetOwnResourcesForTesting(std::nullopt);
    std::filesystem::remove_all(folder);
  }
  // Makes the parent folders first, since a stream does not create them and bin/x64/data.dat would
  // silently not be written.
  void WriteFile(const std::string& relative, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(folder + "/" + relative).parent_path());
    std::ofstream(folder + "/" + relative, std::ios::binary) << bytes;
  }
  // Ends in a backslash, the form in which the tests hand a folder to LoadSettingsIn.
  std::u16string LauncherFolder() const { return FromNativePath(folder) + u"\\"; }
  std::string folder;
  MessageBoxRecorder boxes;
};

TEST_F(SettingsTest, FieldsComeFromTheSixStringsInOrder) {
  InstallSettings({u"", u"https://example.org/up/", u"Short Cut", u"0", u"0", u"bin\\game.exe"});
  // The second argument is kept as the stored timestamp; this constructor call does not take it
  // from data.dat.
  const Settings s(kSettingsResourceId, 42);
  EXPECT_EQ(s.reserved, u"");
  EXPECT_EQ(s.address, u"https://example.org/up/");
  EXPECT_EQ(s.shortcutName, u"Short Cut");
  EXPECT_FALSE(s.skipDesktopIcon);
  EXPECT_FALSE(s.resetBackup);
  EXPECT_EQ(s.gamePath, u"bin\\game.exe");
  EXPECT_EQ(s.storedTimestamp, 42);
  EXPECT_TRUE(boxes.Boxes().empty());
}

// A switch is off for the one-character text 0 and on for anything else, including an empty
// string, 00, a 0 after a blank and the letter O.
TEST_F(SettingsTest, SwitchesAreOffOnlyForExactlyZero) {
  struct Case {
    std::u16string text;
    bool on;
  } cases[] = {{u"0", false}, {u"1", true}, {u"00", true}, {u"", true}, {u" 0", true}, {u"O", true}};
  for (const Case& c : cases) {
    InstallSettings(Strings(c.text, c.text));
    const Settings s(kSettingsResourceId, 0);
    EXPECT_EQ(s.skipDesktopIcon, c.on) << Utf16ToUtf8(c.text);
    EXPECT_EQ(s.resetBackup, c.on);
  }
}

TEST_F(SettingsTest, MissingOrTruncatedResourceShowsTheBoxAndRaises) {
  std::string good;
  ASSERT_EQ(BuildSettingsRecord(Strings(u"1", u"1"), good), "");
  // The two cut records end at different places: one loses the last byte of the game path, the
  // other keeps only half of the first string's two-byte count.
  struct Case {
    const char* name;
    std::optional<std::string> record;
  } cases[] = {
      {"no resource", std::nullopt},
      {"empty resource", std::string()},
      {"last string cut short", good.substr(0, good.size() - 1)},
      {"count byte cut off", good.substr(0, 1)},
  };
  for (const Case& c : cases) {
    // A recorder for each case, so that the count of one box below is not a running total.
    MessageBoxRecorder recorder;
    // A missing record is installed as an empty bundle. Passing nullopt on would end the
    // replacement instead, and the test would read the program's own resources.
    if (c.record)
      InstallRecord(*c.record);
    else
      SetOwnResourcesForTesting(ResourceBundle());
    try {
      Settings s(kSettingsResourceId, 0);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"No resource!") << c.name;
    }
    // Stops here when no box was shown, since the lines below index the first one.
    ASSERT_EQ(recorder.Boxes().size(), 1u) << c.name;
    EXPECT_EQ(recorder.Boxes()[0].text, u"No settings. Please use Skinwright.exe");
    EXPECT_EQ(recorder.Boxes()[0].caption, u"Error");
    EXPECT_EQ(recorder.Boxes()[0].flags, unsigned{MB_ICONERROR});
  }
}

TEST_F(SettingsTest, BytesAfterTheSixthStringAreIgnored) {
  std::string record;
  ASSERT_EQ(BuildSettingsRecord(Strings(u"0", u"1"), record), "");
  // The three extra bytes are enough to begin a seventh string, the optional manifest key. Only
  // the game path is checked, which must come through unchanged.
  InstallRecord(record + "\x12\x34\x56");
  EXPECT_EQ(Settings(kSettingsResourceId, 0).gamePath, u"game.exe");
}

TEST_F(SettingsTest, DataDatIsReadBesideTheGame) {
  // The number is read with its low byte first, so bytes 01 to 08 give 0x0807060504030201. A short
  // file leaves the high bytes zero: 01 02 03 gives 0x030201. A ninth byte is ignored. Contents
  // with NULs need an explicit length, or the string would end at the first one.
  struct Case {
    const char* name;
    std::u16string gamePath;
    const char* file;  // relative to the launcher's folder; null for none
    std::string bytes;
    int64_t expected;
  } cases[] = {
      {"no data.dat", u"game.exe", nullptr, "", 0},
      {"eight bytes", u"game.exe", "data.dat", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0x0807060504030201},
      {"three bytes are the low-order ones", u"game.exe", "data.dat", "\x01\x02\x03", 0x030201},
      {"only the first eight count", u"game.exe", "data.dat", std::string("\xFF\0\0\0\0\0\0\0\x09", 9), 0xFF},
      {"game in a subfolder", u"bin\\x64\\game.exe", "bin/x64/data.dat", std::string("\x07\0\0\0\0\0\0\0", 8), 7},
      {"not beside the launcher then", u"bin\\game.exe", "data.dat", std::string("\x07\0\0\0\0\0\0\0", 8), 0},
  };
  for (const Case& c : cases) {
    // Empties the folder between cases; a data.dat left by an earlier case would otherwise give
    // its number to a later one that expects 0.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (c.file) WriteFile(c.file, c.bytes);
    InstallSettings(Strings(u"0", u"0", c.gamePath));
    EXPECT_TRUE(LoadSettingsIn(LauncherFolder())) << c.name;
    EXPECT_EQ(AppSettings.storedTimestamp, c.expected) << c.name;
    EXPECT_EQ(AppSettings.gamePath, c.gamePath) << c.name;
  }
}

TEST_F(SettingsTest, UnreadableDataDatRaisesAfterTheSettingsAreAssigned) {
  // A file that exists and opens but whose first read fails, even for root.
  std::filesystem::create_symlink("/proc/self/mem", folder + "/data.dat");
  InstallSettings(Strings(u"0", u"0"));
  // SetUp has cleared AppSettings, so the address found after the throw must come from this load:
  // the settings are assigned before data.dat is read, and the timestamp stays 0.
  EXPECT_THROW(LoadSettingsIn(LauncherFolder()), EFileError);
  EXPECT_EQ(AppSettings.address, u"http://127.0.0.1/files/");
  EXPECT_EQ(AppSettings.storedTimestamp, 0);
}

TEST_F(SettingsTest, LoadSettingsUsesTheExecutablesFolder) {
  // The folder is the test program's own here, where a data.dat might happen to lie. A game path
  // in a missing folder makes sure that none is found.
  InstallSettings(Strings(u"1", u"0", u"no-such-folder\\game.exe"));
  EXPECT_TRUE(LoadSettings());
  EXPECT_EQ(AppSettings.shortcutName, u"My Game");
  EXPECT_TRUE(AppSettings.skipDesktopIcon);
  EXPECT_EQ(AppSettings.storedTimestamp, 0);
}

TEST(SettingsRecord, WriterRefusesAnAddressWithoutTrailingSlash) {
  // A recognizable value shows that a refusal leaves the output string alone instead of emptying
  // it.
  std::string record = "untouched";
  SettingsStrings strings = Strings(u"0", u"0");
  strings[1] = u"http://example.org/files";
  EXPECT_EQ(BuildSettingsRecord(strings, record), "the server address must end with \"/\"");
  EXPECT_EQ(record, "untouched");
}

TEST(SettingsRecord, StoredBytesAreTheCountedStringsXoredWithTheTable) {
  std::string record;
  ASSERT_EQ(BuildSettingsRecord({u"", u"a/", u"", u"", u"", u"\u0628"}, record), "");
  // Each string is a two-byte count, low byte first, followed by its UTF-16 units, also low byte
  // first. Six counts take 12 bytes, a/ takes 4 and the last letter 2, which makes 18. The byte at
  // position i is combined with the table's entry i.
  const std::string plain = std::string("\0\0\x02\0a\0/\0\0\0\0\0\0\0\x01\0\x28\x06", 18);
  ASSERT_EQ(record.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i)
    EXPECT_EQ(static_cast<uint8_t>(record[i]), static_cast<uint8_t>(plain[i]) ^ kSettingsScrambleTable[i]) << i;
}

}  // namespace

namespace {

const std::u16string kKey = u"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

// The optional seventh string: the manifest key. Six strings (an older
// stamp) give none; a seventh cut short gives a key that matches nothing.
TEST_F(SettingsTest, OptionalSeventhStringIsTheManifestKey) {
  // Both records hold the same six strings and differ only in the key, so the game path must read
  // the same in all three cases.
  std::string sixOnly, withKey;
  ASSERT_EQ(BuildSettingsRecord(Strings(u"1", u"0"), sixOnly), "");
  ASSERT_EQ(BuildSettingsRecord(Strings(u"1", u"0"), withKey, kKey), "");
  // The cut removes 10 bytes, the last five of the key's 64 characters. The result must not be an
  // empty key, which would look like a launcher stamped without one.
  struct Case {
    const char* name;
    std::string record;
    std::u16string key;
  } cases[] = {
      {"six strings", sixOnly, u""},
      {"seven strings", withKey, kKey},
      {"seventh cut short", withKey.substr(0, withKey.size() - 10), kDamagedManifestKey},
  };
  for (const auto& c : cases) {
    InstallRecord(c.record);
    const Settings s(kSettingsResourceId, 0);
    EXPECT_EQ(s.manifestKey, c.key) << c.name;
    EXPECT_EQ(s.gamePath, u"game.exe") << c.name;
  }
}

TEST(SettingsRecord, WriterRefusesAMalformedManifestKey) {
  std::string record;
  // Dropping the first character leaves 63 valid digits, so the length alone is what gets refused.
  EXPECT_EQ(BuildSettingsRecord(Strings(u"1", u"0"), record, kKey.substr(1)),
            "the manifest key must be 64 hexadecimal digits");
}

}  // namespace

namespace {

// Writes the layout of the settings record, but without combining the bytes with a table: the
// names are stored plainly. The text 1 becomes 01 00 31 00. A text may have at most 65535 units,
// as its count has two bytes.
std::string CountedStrings(const std::vector<std::u16string>& texts) {
  std::string bytes;
  for (const std::u16string& text : texts) {
    bytes += {static_cast<char>(text.size() & 0xFF), static_cast<char>(text.size() >> 8)};
    for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  }
  return bytes;
}

// The names come from their own resource over the defaults; whatever is
// missing, damaged or could not be opened safely keeps its default, and
// the settings are read as ever.
TEST_F(SettingsTest, TheGamesNamesComeFromTheirResourceOrTheDefaults) {
  const Branding defaults;
  // An empty text keeps the default for its own field only, as the title case shows. In the
  // damaged case the first string alone needs 18 bytes, 2 for its count and 16 for its text, so a
  // cut at 13 falls inside it and nothing is taken.
  struct Case {
    const char* what;
    std::optional<std::string> resource;
    Branding expected;
  } cases[] = {
      {"no resource", std::nullopt, defaults},
      {"all three", CountedStrings({u"Nordwind", u"Nordwind spielen", u"https://nordwind.example.net/"}),
       {u"Nordwind", u"Nordwind spielen", u"https://nordwind.example.net/"}},
      {"empty strings", CountedStrings({u"", u"", u""}), defaults},
      {"a title only", CountedStrings({u"Nordwind", u"", u""}), {u"Nordwind", defaults.shortcutDescription,
                                                                  defaults.websiteAddress}},
      {"a web site that is no web address", CountedStrings({u"", u"", u"javascript:alert(1)"}), defaults},
      {"a web site with a blank", CountedStrings({u"", u"", u"https://a b/"}), defaults},
      {"damaged counts", CountedStrings({u"Nordwind", u"x"}).substr(0, 13), defaults},
  };
  const auto withLog = [&](std::u16string fourth) {
    return CountedStrings({u"", u"", u"", fourth});
  };
  // Only the text 1 turns the log on, the reverse of the settings' switches, where only 0 means
  // off. In the damaged case four counts take 8 bytes, so the cut keeps the fourth count and drops
  // the character it announces.
  struct LogCase {
    const char* what;
    std::string resource;
    bool supportLog;
  } logCases[] = {
      {"three strings: an older stamp", CountedStrings({u"", u"", u""}), false},
      {"the support log stamped on", withLog(u"1"), true},
      {"stamped off", withLog(u"0"), false},
      {"another text", withLog(u"yes"), false},
      {"a damaged fourth string", withLog(u"1").substr(0, 8), false},
  };
  std::string settings;
  ASSERT_EQ(BuildSettingsRecord(Strings(u"1", u"0"), settings), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Put together here and not by InstallRecord, because both resources must be in the one bundle
    // that replaces the program's own.
    ResourceBundle bundle;
    bundle.Put({RT_RCDATA, false, kSettingsResourceId, {}, settings});
    if (c.resource) bundle.Put({RT_RCDATA, false, kBrandingResourceId, {}, *c.resource});
    SetOwnResourcesForTesting(bundle);
    ASSERT_TRUE(LoadSettingsIn(LauncherFolder()));
    EXPECT_EQ(AppSettings.branding.title, c.expected.title);
    EXPECT_EQ(AppSettings.branding.shortcutDescription, c.expected.shortcutDescription);
    EXPECT_EQ(AppSettings.branding.websiteAddress, c.expected.websiteAddress);
    EXPECT_EQ(AppSettings.gamePath, u"game.exe");
    EXPECT_FALSE(AppSettings.branding.supportLog);
    // Damaged names stay silent, unlike a damaged settings record, which shows a box and raises.
    EXPECT_TRUE(boxes.Boxes().empty());
  }
  for (const LogCase& c : logCases) {
    SCOPED_TRACE(c.what);
    ResourceBundle bundle;
    bundle.Put({RT_RCDATA, false, kSettingsResourceId, {}, settings});
    bundle.Put({RT_RCDATA, false, kBrandingResourceId, {}, c.resource});
    SetOwnResourcesForTesting(bundle);
    ASSERT_TRUE(LoadSettingsIn(LauncherFolder()));
    EXPECT_EQ(AppSettings.branding.supportLog, c.supportLog);
    // The three empty strings before the switch keep the default title, also when the fourth
    // string is damaged.
    EXPECT_EQ(AppSettings.branding.title, defaults.title);
  }
}

}  // namespace
