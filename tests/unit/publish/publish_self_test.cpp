// The launcher published as `self` replaces every player's launcher, so
// publish refuses one that could not work, each reason with its own message,
// and writes nothing then; and warns of one that still carries debug
// information.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/game_folder.h"
#include "tests/support/shell_command.h"
#include "tests/support/temp_folder.h"
#include "tests/unit/publish/self_launcher.h"
#include "tools/publish/publish.h"
#include "tools/publish/publish_self.h"
#include "tools/publish/publish_self_image.h"
#include "tools/publish/publish_signing.h"

namespace fs = std::filesystem;

namespace {

// Lists are signed with operator.key, while other.key serves for launchers stamped with a key that
// does not sign. The server folder outlives a single publish, so tests that loop over cases clear
// it themselves.
class PublishSelf : public ::testing::Test {
 public:
  void SetUp() override {
    const Result<ManifestKey> made = GenerateSigningKey(temp / "operator.key");
    const Result<ManifestKey> other = GenerateSigningKey(temp / "other.key");
    // Both results are checked before value() is called on them. A fatal failure in SetUp also
    // keeps the test body from running.
    ASSERT_TRUE(made && other);
    key = made.value();
    otherKey = other.value();
    WriteGameFolder(game, {{"a.txt", "hello\n"}});
  }
  // The launcher must already lie in the game folder under the name "launcher", and each test
  // writes its own there first. A refusal comes back as the Result's error, so the tests can
  // compare its text.
  Result<PublishSummary> PublishWith(bool signedList, bool unstamped = false) {
    PublishOptions options;
    options.gameFolder = game;
    options.serverFolder = server;
    options.selfPaths = {"launcher"};
    options.selfUnstamped = unstamped;
    options.timestamp = 10;
    if (signedList) options.signingKeys.push_back(temp / "operator.key");
    return Publish(options);
  }

  TempFolder temp{"publish-self"};
  fs::path game = temp / "game";
  fs::path server = temp / "server";
  ManifestKey key{}, otherKey{};
};

// Has a scheme, a host and the final slash, so cases that use it get past the address check and
// reach the later ones.
const std::string kAddress = "http://updates.example.org/game/";
const std::string kNoSettings =
    "refused --self launcher: it carries no settings: players' launchers would replace themselves with it and show "
    "only \"No settings. Please use Skinwright.exe\"; stamp it with skinwright --address ... --game ...";
// The shared end of two messages: "it is not a program: " goes before it for a file of no known
// format, and just "it is " for an ELF file of another machine.
const std::string kNotAProgram =
    "neither a Linux x86-64 program (ELF) nor a Windows one (PE32 i386 or PE32+ x86-64), so no player's launcher "
    "could run it (a later version publishes one launcher per platform)";

std::string BadAddress(const std::string& address) {
  return "refused --self launcher: it is stamped with the address \"" + address +
         "\", which is not an http:// or https:// address with a host and a final \"/\": players' launchers would "
         "replace themselves with it and then reach no server";
}

// The table also fixes which reason wins when several apply. The text file and the archive are
// unstamped too but are refused for their format, and an unstamped launcher with a signed list is
// refused for its settings, not for its key.
TEST_F(PublishSelf, ALauncherThatCannotWorkIsRefusedAndNothingIsWritten) {
  const std::string fingerprint = "fingerprint " + ManifestKeyFingerprint(key);
  const std::string otherFingerprint = "fingerprint " + ManifestKeyFingerprint(otherKey);
  // A stamped key is compared with the signing in both directions: a key without a signed list is
  // refused, and so is a signed list without a key. The archive's first bytes are given with an
  // explicit length, as they contain zeros that would otherwise end the string.
  struct Case {
    const char* what;
    std::string program;
    std::string address;  // empty: unstamped
    std::string stampedKey;
    bool signedList;
    std::string message;
  } cases[] = {
      {"unstamped Linux launcher", self_launcher::Elf(), "", "", false, kNoSettings},
      {"unstamped Windows launcher", self_launcher::Pe(true), "", "", false, kNoSettings},
      {"unstamped, signed list", self_launcher::Elf(), "", "", true, kNoSettings},
      {"another key than --sign-key's", self_launcher::Elf(), kAddress, ManifestKeyText(otherKey), true,
       "refused --self launcher: it is stamped with the manifest key of " + otherFingerprint +
           ", but --sign-key signs with " + fingerprint +
           ": players' launchers would replace themselves with it and then refuse every list"},
      {"a key, the list unsigned", self_launcher::Pe(false), kAddress, ManifestKeyText(key), false,
       "refused --self launcher: it is stamped with a manifest key (" + fingerprint +
           "), but the list is not signed (no --sign-key): players' launchers would replace themselves with it and "
           "then refuse every list"},
      {"no key, the list signed", self_launcher::Elf(), kAddress, "", true,
       "refused --self launcher: it carries no manifest key, but the list is signed (--sign-key, " + fingerprint +
           "): players' launchers would replace themselves with it and stop checking the list's signature; stamp it "
           "with skinwright --manifest-key"},
      {"another scheme", self_launcher::Elf(), "ftp://updates.example.org/", "", false,
       BadAddress("ftp://updates.example.org/")},
      {"no host", self_launcher::Elf(), "http:///game/", "", false, BadAddress("http:///game/")},
      {"a relative address", self_launcher::Elf(), "game/", "", false, BadAddress("game/")},
      {"a blank in the host", self_launcher::Pe(true), "https://updates example.org/", "", false,
       BadAddress("https://updates example.org/")},
      {"a text file", "#!/bin/sh\necho launcher\n", "", "", false,
       "refused --self launcher: it is not a program: " + kNotAProgram},
      {"a zip archive", std::string("PK\3\4\24\0\0\0\10\0", 10) + std::string(100, 'z'), "", "", false,
       "refused --self launcher: it is not a program: " + kNotAProgram},
      {"an ARM64 Linux program", self_launcher::Elf(".text", 183), "", "", false,
       "refused --self launcher: it is " + kNotAProgram},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a server folder at the start, its absence after the refusal proves that this case
    // wrote nothing.
    fs::remove_all(server);
    self_launcher::Write(game / "launcher", c.program, c.address, c.stampedKey);
    const Result<PublishSummary> result = PublishWith(c.signedList);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    EXPECT_FALSE(fs::exists(server)) << "a refused publish wrote the server folder";
  }
}

TEST_F(PublishSelf, ARefusalLeavesThePreviousPublishAsItWas) {
  // The first publish is unsigned and succeeds, which gives the state that must survive.
  self_launcher::Write(game / "launcher", self_launcher::Elf(), kAddress);
  ASSERT_TRUE(PublishWith(false));
  const std::string before = ReadFileBytes(server / "files.xml");
  // The new launcher carries the other key while the next list is to be signed with the
  // operator's, so the second publish is refused.
  self_launcher::Write(game / "launcher", self_launcher::Elf(), kAddress, ManifestKeyText(otherKey));
  // A new file gives the refused publish something to write, so that a partial publish would show
  // as b.txt.bz2.
  WriteGameFolder(game, {{"b.txt", "new\n"}});
  ASSERT_FALSE(PublishWith(true));
  EXPECT_EQ(ReadFileBytes(server / "files.xml"), before);
  // The first publish was unsigned, so a signature here could only come from the refused one.
  EXPECT_FALSE(fs::exists(server / "files.xml.sig"));
  EXPECT_FALSE(fs::exists(server / "b.txt.bz2"));
}

TEST_F(PublishSelf, ALauncherThatCanWorkIsPublished) {
  // Used only for the key change at the end; the cases in the table sign with operator.key or not
  // at all.
  ASSERT_TRUE(GenerateSigningKey(temp / "new.key"));
  struct Case {
    const char* what;
    std::string program;
    std::string address, stampedKey;
    bool signedList, unstamped;
  } cases[] = {
      {"Linux, unsigned", self_launcher::Elf(), kAddress, "", false, false},
      {"Windows x86-64, signed", self_launcher::Pe(true), "https://[::1]:8443/", ManifestKeyText(key), true, false},
      {"Windows i386, the address's scheme in capitals", self_launcher::Pe(false), "HTTP://127.0.0.1:8000/", "",
       false, false},
      // The console front-end takes its address on its command line.
      {"the console, unstamped", self_launcher::Elf(), "", "", true, true},
  };
  // Every case must publish without a warning, so these programs also show that a plain ELF or PE
  // file is not taken for one with debug information.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(server);
    self_launcher::Write(game / "launcher", c.program, c.address, c.stampedKey);
    const Result<PublishSummary> result = PublishWith(c.signedList, c.unstamped);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result.value().self.has_value());
    EXPECT_TRUE(result.value().warnings.empty());
  }
  // A key change: both keys sign, and a launcher stamped with either may ship.
  fs::remove_all(server);
  // The launcher's key is the second of the two signing keys below, so the check passes only if it
  // looks beyond the first. PublishWith can add just one key, hence the options set by hand.
  self_launcher::Write(game / "launcher", self_launcher::Elf(), kAddress, ManifestKeyText(key));
  PublishOptions options;
  options.gameFolder = game;
  options.serverFolder = server;
  options.selfPaths = {"launcher"};
  options.signingKeys = {temp / "new.key", temp / "operator.key"};
  const Result<PublishSummary> changing = Publish(options);
  EXPECT_TRUE(changing) << changing.error();
}

// The checks of the kind of executable still apply to the console.
TEST_F(PublishSelf, TheConsoleIsStillCheckedForItsPlatform) {
  // The unstamped option lifts only the demand for settings. A shell script is still refused for
  // its format.
  self_launcher::Write(game / "launcher", "#!/bin/sh\n", "");
  const Result<PublishSummary> result = PublishWith(false, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "refused --self launcher: it is not a program: " + kNotAProgram);
}

TEST_F(PublishSelf, DebugInformationWarnsAndStillPublishes) {
  // Compressed .zdebug sections are reported in the same words as .debug ones. In a PE file a
  // symbol table is enough for the warning, even without such sections.
  struct Case {
    const char* what;
    std::string program;
    std::string warning;  // empty: none
  } cases[] = {
      {"ELF .debug_info", self_launcher::Elf(".debug_info"), ".debug sections of 100 bytes"},
      {"ELF .zdebug_info", self_launcher::Elf(".zdebug_info"), ".debug sections of 100 bytes"},
      {"ELF without", self_launcher::Elf(".text"), ""},
      {"PE symbol table", self_launcher::Pe(true, 3), "a symbol table of 3 symbols"},
      {"PE without", self_launcher::Pe(true), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(server);
    self_launcher::Write(game / "launcher", c.program, kAddress);
    const Result<PublishSummary> result = PublishWith(false);
    ASSERT_TRUE(result) << result.error();
    // A case without a warning must have none of any kind, and then leaves the loop before the
    // warning's text is read.
    if (c.warning.empty()) {
      EXPECT_TRUE(result.value().warnings.empty());
      continue;
    }
    // The count is asserted first, because indexing an empty vector below would be undefined.
    ASSERT_EQ(result.value().warnings.size(), 1u);
    EXPECT_EQ(result.value().warnings[0], "--self launcher carries debug information (" + c.warning +
                                              "), which every player downloads with each self-update: publish the "
                                              "stripped program the build makes (its debug information is the "
                                              ".debug file beside it)");
  }
}

// mingw's linker names sections of more than eight characters "/N", an
// offset into the string table after the symbols.
TEST(SelfImage, LongPeSectionNamesAreReadFromTheStringTable) {
  // The test turns the builder's section into one with a long name and appends a string table that
  // holds the name.
  std::string image = minimal_pe::Build(true);
  const std::size_t header = minimal_pe::SectionTableOffset(true);
  // The offset counts from the start of the string table, whose first 4 bytes are its size field.
  // Those 4 and the 10 filler digits put .debug_info at 14. The name field is always 8 bytes, so
  // zeros fill the rest.
  image.replace(header, 8, std::string("/14\0\0\0\0\0", 8));
  // This field of the COFF header points to the symbol table. It is set to the present end of the
  // file, so it must be written before anything is appended.
  minimal_pe::Put(image, minimal_pe::kCoffOffset + 8, image.size(), 4);
  // With a symbol count of zero the string table starts right where the symbol table would, at the
  // appended bytes.
  minimal_pe::Put(image, minimal_pe::kCoffOffset + 12, 0, 4);
  image += std::string("\26\0\0\0", 4) + std::string("0123456789", 10) + std::string(".debug_info\0", 12);
  const Result<SelfImage> inspected =
      InspectSelfImage({reinterpret_cast<const uint8_t*>(image.data()), image.size()});
  ASSERT_TRUE(inspected) << inspected.error();
  EXPECT_EQ(inspected.value().platform, "Windows x86-64");
  EXPECT_EQ(inspected.value().debugInformation, ".debug sections of 512 bytes");
}

TEST(SelfImage, AWindowsLibraryIsNoLauncher) {
  std::string image = minimal_pe::Build(false);
  // The characteristics field of the COFF header. 0x2102 combines the DLL flag 0x2000 with 0x0100
  // for a 32-bit machine and 0x0002 for an executable image. A DLL carries the executable flag
  // too, so that flag alone does not make a program.
  minimal_pe::Put(image, minimal_pe::kCoffOffset + 18, 0x2102, 2);
  const Result<SelfImage> inspected =
      InspectSelfImage({reinterpret_cast<const uint8_t*>(image.data()), image.size()});
  ASSERT_FALSE(inspected);
  EXPECT_EQ(inspected.error(), "it is a Windows library or object, not a program");
}

// The tool: a refusal exits 1 and says why; a warning still exits 0.
TEST_F(PublishSelf, TheCommandExitsOneOnARefusalAndZeroOnAWarning) {
  // Runs the built tool through the shell, with the paths in single quotes so that blanks in them
  // do not split the arguments.
  const std::string publish = std::string("'") + LAUNCHER_PUBLISH_TOOL + "' --quiet --self launcher '" +
                              game.string() + "' '" + server.string() + "'";
  self_launcher::Write(game / "launcher", self_launcher::Elf(), "");
  const ShellResult refused = RunShell(publish);
  EXPECT_EQ(refused.exitCode, 1);
  // The whole output is compared, so the refusal must be the only thing printed.
  EXPECT_EQ(refused.output, "publish: " + kNoSettings + "\n");
  EXPECT_FALSE(fs::exists(server));
  // Replaces the refused launcher with a stamped one that has a debug section, so the same command
  // now publishes and warns.
  self_launcher::Write(game / "launcher", self_launcher::Elf(".debug_line"), kAddress);
  const ShellResult warned = RunShell(publish);
  EXPECT_EQ(warned.exitCode, 0);
  const std::string warning = "publish: warning: --self launcher carries debug information (.debug sections";
  // Only the start is compared, up to the kind of debug information; the full text is checked
  // through the library above.
  EXPECT_EQ(warned.output.substr(0, warning.size()), warning);
}

TEST(PlausibleAddress, NeedsASchemeAHostAndAFinalSlash) {
  // Accepted are a port, a bracketed IPv6 host, a scheme in capitals and a percent-encoded blank.
  for (const char16_t* good : {u"http://a/", u"https://a.b:1/c/d/", u"HTTPS://[::1]/", u"http://h/a%20b/"})
    EXPECT_TRUE(IsPlausibleAddress(good)) << Utf16ToUtf8(good);
  // Refused are a missing scheme, host or final slash, another scheme, a raw blank or line break,
  // a user name before the host, and a port with no host.
  for (const char16_t* bad : {u"", u"http://", u"http://a", u"http:///", u"file:///srv/", u"http://a b/",
                              u"http://user@a/", u"http://:80/", u"http://a/\n/", u"//a/"})
    EXPECT_FALSE(IsPlausibleAddress(bad)) << Utf16ToUtf8(bad);
}

}  // namespace

namespace {

// The build strips what it ships and keeps the debug information beside it:
// a self-update costs players the program alone.
TEST(ShippedPrograms, CarryNoDebugInformationAndLinkTheirs) {
  const std::string list = LAUNCHER_SHIPPED_PROGRAMS;
  if (list.empty()) GTEST_SKIP() << "a sanitizer build keeps its programs' symbols";
  std::size_t count = 0;
  // Splits the list at its colons. The last piece has no colon after it, so find gives npos and
  // min turns that into the list's end. For "a:b" the pieces start at 0 and 2, and the next start,
  // 4, is past the size of 3 and ends the loop.
  for (std::size_t start = 0, end; start <= list.size(); start = end + 1) {
    end = std::min(list.find(':', start), list.size());
    const fs::path program = list.substr(start, end - start);
    SCOPED_TRACE(program.string());
    ++count;
    const std::string bytes = ReadFileBytes(program);
    const Result<SelfImage> image = InspectSelfImage({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image.value().platform, "Linux x86-64");
    EXPECT_EQ(image.value().debugInformation, "");
    // The debug link names the file beside it, which holds the .debug sections.
    const fs::path debug = program.string() + ".debug";
    // The debug link stores the file's bare name, ended by a zero byte. Searching with that zero
    // avoids a match on a longer name that merely begins the same way.
    EXPECT_NE(bytes.find(debug.filename().string() + '\0'), std::string::npos) << "no debug link";
    const std::string kept = ReadFileBytes(debug);
    const Result<SelfImage> debugImage = InspectSelfImage({reinterpret_cast<const uint8_t*>(kept.data()), kept.size()});
    ASSERT_TRUE(debugImage) << debugImage.error();
    // The same inspection that found nothing in the program must find something here, which shows
    // that the debug information was moved and not lost.
    EXPECT_NE(debugImage.value().debugInformation, "");
  }
  // Guards against a shortened list, with which the loop would check fewer programs and still
  // pass.
  EXPECT_GE(count, 3u);
}

}  // namespace
