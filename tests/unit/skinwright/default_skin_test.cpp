// The default skin as the build makes it, stamped into a launcher by the
// skinwright tool itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/resources.h"
#include "tests/support/messagebox_recorder.h"
#include "Units/Imgbtn.h"
#include "Units/Pngpack.h"

namespace {

const std::string kSkin = DEFAULT_SKIN_DIR;

// Returns what the command writes to standard output; error output is included only if the command
// redirects it. The status is the raw value from pclose: 0 means success, but an exit code of 1
// arrives as 256 on Linux, so compare it with 0 only. It is -1 if the pipe could not be opened.
std::string RunCommand(const std::string& command, int& status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  for (std::size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  status = pipe ? pclose(pipe) : -1;
  return output;
}

class DefaultSkinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/default-skin-test-XXXXXX";
    folder = mkdtemp(pattern);
    launcher = folder + "/launcher";
    // The tool changes the launcher file in place, so each test stamps a copy of its own.
    std::filesystem::copy_file(LAUNCHER_EXECUTABLE, launcher);
  }
  void TearDown() override {
    // Takes back the resources a test may have installed, so that later tests in the same process
    // do not see the stamped ones.
    SetOwnResourcesForTesting(std::nullopt);
    std::filesystem::remove_all(folder);
  }
  // Runs the tool twice: once to stamp the launcher, once with --show to read the result back from
  // the file as text. The check inside has to be an EXPECT, because an ASSERT cannot be used in a
  // function that returns a value.
  std::string Stamp() {
    int status = 0;
    RunCommand(std::string(SKINWRIGHT_TOOL) + " '" + launcher + "' --address http://127.0.0.1/game/ --game game.exe" +
            " --shortcut Mirra --skip-desktop-icon 1 --reset-backup 0 --skin '" + kSkin + "/pack' --strings '" + kSkin +
            "/strings.txt' --font Colus='" + kSkin + "/Colus.ttf' 2>&1",
        status);
    EXPECT_EQ(status, 0);
    return RunCommand(std::string(SKINWRIGHT_TOOL) + " --show '" + launcher + "'", status);
  }
  std::string folder, launcher;
};

// Lines that break off after "at offset " leave the number open, since it depends on the encoded
// size of the images before it; only id -1 is tied to 0. The 162x1665 of id 57 is a strip of 45
// blocks, each 37 rows high like the still of id 56.
TEST_F(DefaultSkinTest, StampedLauncherCarriesPackSettingsStringsAndFont) {
  const std::string shown = Stamp();
  for (const char* line : {
           "  address:         \"http://127.0.0.1/game/\"\n",
           "  skipDesktopIcon: \"1\" (true)\n",
           "skin pack (RCDATA 1): 19 images, ",
           "  id -1: 1050x545 at offset 0\n",
           "  id 50: 78x10 at offset ",
           "  id 53: 74x10 at offset ",
           "  id 56: 162x37 at offset ",
           "  id 57: 162x1665 at offset ",
           "  id 158: 162x37 at offset ",
           "  base 0: 12 strings, font resource \"Colus\", face \"Colus\"\n",
           "    4: \"Downloading \"\n",
           "  base 100: 12 strings, font resource \"Colus\", face \"Colus\"\n",
           "    104: \"تحميل %s\"\n",
           "fonts:\n  \"Colus\": ",
       })
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\nin:\n" << shown;
}

// Joins byte pairs, low byte first, into UTF-16: 2A 06 becomes U+062A. The casts to uint8_t keep
// bytes above 7F from being sign-extended over the other half. An absent string gives an empty
// result, and an odd last byte is dropped.
std::u16string StringOf(const ResourceBundle& bundle, int32_t id) {
  const std::string* bytes = bundle.Find(RT_STRING, id);
  std::u16string text;
  for (std::size_t i = 0; bytes && i + 1 < bytes->size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<uint8_t>((*bytes)[i]) | static_cast<uint8_t>((*bytes)[i + 1]) << 8));
  return text;
}

TEST_F(DefaultSkinTest, TheLauncherFindsWhatTheWindowAsksFor) {
  Stamp();
  ResourceBundle bundle;
  // LoadFromFile reports failure as text, so an empty string means it succeeded. Without a loaded
  // bundle the rest would have nothing to look at, hence ASSERT.
  ASSERT_EQ(bundle.LoadFromFile(launcher), "");
  SetOwnResourcesForTesting(bundle);

  // The place in the array is the string id. The second language uses the same order from id 100
  // on, so "Downloading " is 4 and its counterpart 104.
  const char16_t* const languageA[] = {u"Colus|Colus", u"Checking files, please wait...", u"Checking ",
                                       u"Could not update files", u"Downloading ", u"Extracting ",
                                       u"You may start the game", u"All files are up to date",
                                       u"Downloading updates list", u"Update Failed", u"Loading...",
                                       u"Resuming "};
  const char16_t* const languageB[] = {u"Colus|Colus", u"فحص الملفات", u"جاري التحقق %s", u"لم يتم تحديث الملفات",
                                       u"تحميل %s", u"إستخراج %s", u"يمكنك أن تبدأ اللعبة", u"جميع الملفات محدثة",
                                       u"تحميل قائمة التحديثات", u"فشل التحديث", u"جاري التحميل...",
                                       u"استئناف تحميل %s"};
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(StringOf(bundle, k), languageA[k]) << k;
    EXPECT_EQ(StringOf(bundle, 100 + k), languageB[k]) << k;
  }
  // Each block ends after 12 strings: the next id must give no text.
  EXPECT_EQ(StringOf(bundle, 12), u"");
  EXPECT_EQ(StringOf(bundle, 112), u"");

  // The font was stamped as Colus and is looked up in lower case, so this also relies on names
  // matching without regard to case.
  const std::string* font = bundle.Find(RT_RCDATA, u"colus");
  ASSERT_NE(font, nullptr);
  // The font holds its family name with the high byte of each character first, the reverse of
  // StringOf. The length 10 must be given, or the string would end at its first zero byte.
  EXPECT_NE(font->find(std::string("\0C\0o\0l\0u\0s", 10)), std::string::npos) << "the family is named Colus";

  TPngPack pack(1);
  TPngImage background;
  pack.GetImage(-1, background);
  EXPECT_EQ(background.TransparencyMode(), ptmPartial);
  EXPECT_EQ(background.Pixel(0, 0).a, 0) << "corner";
  // The middle of the 1050 x 545 background. The window shape rests on this alpha: clear at the
  // corner, solid here and partly clear near the top edge.
  EXPECT_EQ(background.Pixel(525, 272).a, 255) << "middle";
  EXPECT_GT(background.Pixel(525, 8).a, 0) << "soft edge";
  EXPECT_LT(background.Pixel(525, 8).a, 255) << "soft edge";

  // The start button cuts its strip into 45 frames without complaint.
  MessageBoxRecorder boxes;
  TImgBtn start;
  start.Name = u"StartBtn";
  start.SetBounds(455, 378, 162, 37);
  // Bounds and count come before the picture, because the strip is checked against them as it is
  // set: 45 * 37 = 1665 rows.
  start.SetFramesCount(45);
  // Takes ids 57 and 157, one for each language. The second strip replaces the frames of the
  // first, so the count stays at 45.
  for (int32_t base : {0, 100}) {
    TPngImage image;
    pack.GetImage(base + 57, image);
    TPicture picture;
    picture.Assign(image);
    start.SetUpPict(picture);
    EXPECT_EQ(start.UpFrames().size(), 45u) << base;
  }
  EXPECT_TRUE(boxes.Boxes().empty());
}

// The game path is stamped in the launcher's backslash form whichever
// separator the command line used; the launcher only splits at backslashes.
TEST_F(DefaultSkinTest, GamePathSlashesAreStampedAsBackslashes) {
  struct Case {
    const char* given;
    const char* stamped;
  } cases[] = {
      {"bin dir/game.sh", "bin dir\\game.sh"},
      {"bin dir\\game.sh", "bin dir\\game.sh"},
      {"a/b\\c/game", "a\\b\\c\\game"},
      {"game.sh", "game.sh"},
  };
  // All cases stamp the same launcher file, so each run must overwrite the game path left by the
  // one before.
  for (const Case& c : cases) {
    int status = 0;
    // The single quotes make the shell pass spaces and backslashes on unchanged; unquoted, it
    // would split "bin dir" and swallow the backslash.
    RunCommand(std::string(SKINWRIGHT_TOOL) + " '" + launcher + "' --address http://127.0.0.1/game/ --game '" +
                   c.given + "' 2>&1",
               status);
    ASSERT_EQ(status, 0) << c.given;
    const std::string shown = RunCommand(std::string(SKINWRIGHT_TOOL) + " --show '" + launcher + "'", status);
    const std::string line = std::string("  gamePath:        \"") + c.stamped + "\"\n";
    EXPECT_NE(shown.find(line), std::string::npos) << c.given << "\nin:\n" << shown;
  }
  int helpStatus = 0;
  const std::string help = RunCommand(std::string(SKINWRIGHT_TOOL) + " --help", helpStatus);
  EXPECT_EQ(helpStatus, 0);
  // The help text must show a path with a space inside quotes and with a forward slash, the form
  // used in the first case.
  EXPECT_NE(help.find("--game \"bin dir/game.sh\""), std::string::npos) << help;
}

}  // namespace
