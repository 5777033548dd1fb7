// Skinwright says what keeps a stamped launcher from starting.
#include "tools/skinwright/readiness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "forms/pngimage.h"
#include "tools/skinwright/inputs.h"
#include "tools/skinwright/stamp.h"

namespace {

namespace fs = std::filesystem;

// The members are public because the lambdas in the test's case table reach them through a
// ReadinessTest reference; protected access from a derived test class would not allow that.
class ReadinessTest : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so the pattern must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/skinwright-readiness-XXXXXX";
    folder = mkdtemp(pattern);
    // Two languages, at base 0 and base 100. The first string of each names its font as
    // resource|face, which is what the missing-font messages refer back to.
    std::ofstream(folder / "strings.txt") << "0\tColus|Colus\n1\tChecking \n100\tColus|Colus\n101\tx\n";
    std::ofstream(folder / "font.ttf") << std::string(100, 'F');
  }
  void TearDown() override { fs::remove_all(folder); }

  // A skin folder holding the background and the buttons of both languages,
  // but for `left`.
  std::string SkinWithout(int32_t left) {
    // The folder name carries the id left out, so a picture written for one case cannot fill the
    // gap another case wants.
    const fs::path skin = folder / ("skin" + std::to_string(left));
    fs::create_directories(skin);
    std::vector<int32_t> ids = {-1};
    // Gives 50 to 58 for the language at 0 and 150 to 158 for the one at 100, 19 ids with the
    // background -1. As 0 is not among them, SkinWithout(0) leaves nothing out.
    for (int32_t k = 50; k <= 58; ++k) ids.insert(ids.end(), {k, 100 + k});
    for (int32_t id : ids)
      if (id != left) TPngImage(2, 2).SaveToFile((skin / (std::to_string(id) + ".png")).string());
    return skin.string();
  }
  // A request that lacks nothing unless imageLeftOut names one of the pictures. Cases start from
  // it and take one part away.
  StampRequest FullRequest(int32_t imageLeftOut = 0) {
    StampRequest request;
    request.settings = SettingsStrings{u"", u"http://127.0.0.1/game/", u"", u"1", u"0", u"game.exe"};
    std::vector<PackImage> images;
    EXPECT_EQ(ReadSkinFolder(SkinWithout(imageLeftOut), images), "");
    request.skin = images;
    std::map<int32_t, std::u16string> strings;
    EXPECT_EQ(ReadStringsFile((folder / "strings.txt").string(), strings), "");
    request.strings = strings;
    request.fontName = u"Colus";
    request.font = std::string(100, 'F');
    return request;
  }
  // Takes the request through the real path: stamp a fresh launcher file, load its bundle back and
  // ask what is missing. The order and number of the returned lines matter to the caller, which
  // compares whole lists.
  std::vector<std::string> Lacks(const StampRequest& request) {
    const std::string launcher = (folder / "launcher").string();
    // Truncating discards what an earlier case stamped, which a later stamp would otherwise keep.
    // The temporary stream closes at the end of the statement, so the file is complete before
    // StampExecutable opens it.
    std::ofstream(launcher, std::ios::trunc) << "\x7F" "ELF pretend launcher code";
    EXPECT_EQ(StampExecutable(launcher, request), "");
    ResourceBundle bundle;
    EXPECT_EQ(bundle.LoadFromFile(launcher), "");
    return WhatKeepsItFromStarting(bundle);
  }
  fs::path folder;
};

TEST_F(ReadinessTest, NamesWhatIsMissingAndTheOptionThatSuppliesIt) {
  using Items = std::vector<std::string>;
  struct Case {
    const char* what;
    // A function rather than a finished request, so each request is built when its case runs,
    // inside the fixture's folder.
    std::function<StampRequest(ReadinessTest&)> request;
    Items expected;
  } cases[] = {
      {"everything", [](ReadinessTest& t) { return t.FullRequest(); }, {}},
      {"settings only",
       [](ReadinessTest& t) {
         StampRequest r;
         r.settings = t.FullRequest().settings;
         return r;
       },
       {"no skin pack (--skin FOLDER)", "no strings (--strings FILE)"}},
      {"no settings",
       [](ReadinessTest& t) {
         StampRequest r = t.FullRequest();
         r.settings.reset();
         return r;
       },
       {"no settings (--address URL --game PATH)"}},
      {"no font",
       [](ReadinessTest& t) {
         StampRequest r = t.FullRequest();
         // The font name stays set while the font bytes go. Both languages name Colus, at strings
         // 0 and 100, so the same missing font is reported twice.
         r.font.reset();
         return r;
       },
       {"no font \"Colus\", which string 0 names (--font Colus=FILE)",
        "no font \"Colus\", which string 100 names (--font Colus=FILE)"}},
      {"no background", [](ReadinessTest& t) { return t.FullRequest(-1); },
       {"no background image -1 in the skin pack (--skin FOLDER with -1.png)"}},
      {"a button picture of the second language", [](ReadinessTest& t) { return t.FullRequest(157); },
       {"no image 157 in the skin pack, a button picture of the language at 100 (--skin FOLDER with 157.png)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lacks(c.request(*this)), c.expected) << c.what;
}

// Runs a shell command and returns its output, with standard error merged in because warnings are
// part of what is compared. status receives the raw value from pclose, which is 0 for a clean exit
// with code 0, or -1 when the pipe could not be opened.
std::string RunTool(const std::string& command, int& status) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  // A null pipe skips the loop; otherwise it reads until fread returns 0 at the end of the output.
  for (std::size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  status = pipe ? pclose(pipe) : -1;
  return output;
}

// Stamping in steps: each step says what is still missing; the last says nothing.
TEST_F(ReadinessTest, TheToolWarnsAfterEachStampUntilTheLauncherCanStart) {
  const std::string launcher = (folder / "launcher").string();
  std::ofstream(launcher) << "\x7F" "ELF pretend launcher code";
  const std::string tool = std::string(SKINWRIGHT_TOOL) + " '" + launcher + "'";
  int status = -1;
  const std::string first = RunTool(tool + " --address http://127.0.0.1/game/ --game game.exe", status);
  // Parts still missing are a warning and not a failure: the stamp is done and the exit code is 0.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(first,
            "skinwright: the launcher cannot start yet (it would end with exit code 1):\n"
            "  no skin pack (--skin FOLDER)\n"
            "  no strings (--strings FILE)\n");
  // The second run gives no address or game. An empty output therefore also shows that the
  // settings of the first run were kept, or "no settings" would be listed.
  const std::string last = RunTool(tool + " --skin '" + SkinWithout(0) + "' --strings '" + (folder / "strings.txt").string() +
                                   "' --font Colus='" + (folder / "font.ttf").string() + "'",
                               status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(last, "");
}

}  // namespace
