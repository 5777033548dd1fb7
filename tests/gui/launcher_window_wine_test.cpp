// The Windows launcher under Wine on a virtual display: launcher.exe,
// stamped by the desktop's Skinwright with the default skin, in a game
// folder against a loopback server, driven with xdotool and checked on
// screenshots. Runs when LAUNCHER_WINDOWS_BUILD names a Windows build that
// has the window (its app/launcher.exe and the probes of tests/windows) and
// LAUNCHER_WINE the script that runs Windows programs (the test command's
// windows stage sets both); skipped otherwise.
//
// A Wine session takes its screen size from the display it starts on, so
// each test runs a session of its own, on its own display, in a prefix that
// only these tests use (LAUNCHER_WINDOWS_CACHE/wine-prefix-gui): the shared
// prefix's session may have started without a display.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "forms/graphics.h"
#include "Units/Alprogressbar.h"
#include "tests/gui/gui_session.h"
#include "tests/gui/launcher_design.h"
#include "tests/gui/shell_link.h"
#include "tests/support/game_folder.h"
#include "tests/support/php_server.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Rectangles of the form design.
constexpr TRect kStatusLine{93, 416, 93 + 353, 416 + 14};
constexpr TColor kStatusColour = 2640736;

uint32_t Word(TRgba p) { return uint32_t{p.a} << 24 | uint32_t{p.r} << 16 | uint32_t{p.g} << 8 | p.b; }

bool SameColour(TRgba a, TRgba b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

class WineLauncherWindow : public ::testing::Test {
 protected:
  // The display comes once the test knows it runs: a skipped test starts
  // no X server.
  std::unique_ptr<XvfbServer> display_;
  std::unique_ptr<Desktop> desktop_;
  TempFolder temp{"gui-wine"};
  std::string build_, wine_, prefix_;

  const XvfbServer& X() const { return *display_; }
  const Desktop& Screen() const { return *desktop_; }

  void SetUp() override {
    const char* build = std::getenv("LAUNCHER_WINDOWS_BUILD");
    const char* wine = std::getenv("LAUNCHER_WINE");
    if (!build || !wine) GTEST_SKIP() << "LAUNCHER_WINDOWS_BUILD and LAUNCHER_WINE name no Windows build";
    display_ = std::make_unique<XvfbServer>();
    desktop_ = std::make_unique<Desktop>(*display_);
    build_ = build;
    wine_ = wine;
    const char* cache = std::getenv("LAUNCHER_WINDOWS_CACHE");
    prefix_ = std::string(cache ? cache : "/var/cache/launcher-windows") + "/wine-prefix-gui";
    StopWine();  // the next Windows program starts a session on this display
    PreparePrefix();
  }

  // Every Windows program of the test ends with its session, before the
  // display does.
  void TearDown() override {
    if (!wine_.empty()) StopWine();
  }

  void StopWine() { RunTool(nullptr, {"env", "LAUNCHER_WINE_PREFIX=" + prefix_, wine_, "--stop"}); }

  std::unique_ptr<DisplayProcess> RunWindowsProgram(std::vector<std::string> argv, const fs::path& folder) {
    argv.insert(argv.begin(), wine_);
    return std::make_unique<DisplayProcess>(X(), argv, folder, std::vector<std::string>{"LAUNCHER_WINE_PREFIX=" + prefix_});
  }

  fs::path GameFolder() const { return temp / "game"; }

  // A Unix path as Wine's Windows programs see it: on drive Z:, with backslashes.
  static std::string WindowsPath(const fs::path& path) {
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
  }

  // Makes the tests' prefix on first use (some 15 s) and fits it to the
  // tests' displays, which have no window manager: Wine is told so (it would
  // otherwise wait two seconds for a manager at every hide, longer than
  // update.bat waits for the launcher to end), and the prefix's desktop,
  // which a new prefix links to the user's home, gets a folder of its own,
  // so that no test writes into the home.
  void PreparePrefix() {
    auto reg = RunWindowsProgram({"reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N", "/f"},
                                 temp.Path());
    ASSERT_EQ(reg->WaitForExit(120s), 0) << "the Wine prefix cannot be prepared";
    const fs::path folder = WineDesktop();
    if (fs::is_symlink(folder)) fs::remove(folder);
    fs::create_directories(folder);
  }

  fs::path WineDesktop() const {
    const passwd* user = getpwuid(getuid());
    return fs::path(prefix_) / "drive_c" / "users" / (user ? user->pw_name : "root") / "Desktop";
  }

  std::unique_ptr<PhpServer> Serve(const std::vector<GameFile>& files) {
    WriteGameFolder(temp / "published", files);
    PublishGameFolder(temp / "published", temp / "server");
    return std::make_unique<PhpServer>(temp / "server");
  }

  void Stamp(const std::string& address, const std::string& game) {
    StampProgram(fs::path(build_) / "app" / "launcher.exe", GameFolder() / "launcher.exe",
                 {"--address", address, "--game", game});
  }

  // Waits for a message box with this caption and answers it with Return.
  bool AnswerBox(const std::string& caption) {
    std::vector<std::string> boxes;
    const bool shown = WaitUntil(
        [&] {
          boxes = Screen().Windows(caption);
          return !boxes.empty();
        },
        30s);
    if (!shown) return false;
    Screen().PressReturn(boxes.at(0));
    WaitUntil([&] { return Screen().Windows(caption).empty(); }, 10s);
    return true;
  }

  std::unique_ptr<DisplayProcess> Start() { return RunWindowsProgram({"launcher.exe"}, GameFolder()); }

  // The two layers' windows once both are shown; a first run of the prefix
  // creates it first (some 15 s).
  std::vector<std::string> LayerWindows() {
    std::vector<std::string> windows;
    WaitUntil(
        [&] {
          windows = Screen().Windows("Mirra");
          return windows.size() == 2;
        },
        60s);
    return windows;
  }

  // Starts the launcher and waits until both layers show and its first run
  // has ended (the state file written, StartBtn enabled); their windows, or
  // none when that does not happen. The state file lies in the game's
  // folder, `gameFolder` inside the launcher's.
  std::vector<std::string> StartAndAwaitFirstRun(std::unique_ptr<DisplayProcess>& launcher,
                                                 const std::string& gameFolder = "") {
    launcher = Start();
    const auto windows = LayerWindows();
    if (windows.size() != 2) return {};
    const WindowGeometry g = Screen().Geometry(windows[0]);
    if (!WaitUntil([&] { return fs::exists(GameFolder() / gameFolder / "data.dat"); }, 30s)) return {};
    if (!WaitUntil([&] { return !StartDisabled(g); }, 30s)) return {};
    return windows;
  }

  bool StartDisabled(const WindowGeometry& g) {
    const TPngImage disabled = SkinPackImage(56);
    const TRgba expected = disabled.Pixel(kStartBody.x - 455, kStartBody.y - 378);
    return SameColour(Screen().Screenshot().Pixel(g.left + kStartBody.x, g.top + kStartBody.y), expected);
  }

  // The status line showing `text` as the window composes it: the label's
  // own painting (label_probe.exe, the same GDI text in the same private
  // font) laid over the skin beneath it.
  std::vector<TRgba> StatusLine(const std::string& text) {
    const fs::path folder = temp / "probe";
    fs::create_directories(folder);
    fs::copy_file(std::string(DEFAULT_SKIN_DIR) + "/Colus.ttf", folder / "Colus.ttf",
                  fs::copy_options::overwrite_existing);
    auto probe = RunWindowsProgram({(fs::path(build_) / "tests" / "windows" / "label_probe.exe").string(), "Colus.ttf",
                                    "Colus", std::to_string(kStatusColour), std::to_string(kStatusLine.Width()),
                                    std::to_string(kStatusLine.Height()), text, "status.png"},
                                   folder);
    if (probe->WaitForExit(60s) != 0) return {};
    TPngImage label;
    label.LoadFromFile((folder / "status.png").string());
    bool painted = false;
    for (int row = 0; row < label.Height(); ++row)
      for (int column = 0; column < label.Width(); ++column) painted = painted || label.Pixel(column, row).a != 0;
    if (!painted || label.Width() != kStatusLine.Width() || label.Height() != kStatusLine.Height()) return {};
    const TPngImage skin = SkinPackImage(-1);
    std::vector<TRgba> line;
    for (int row = 0; row < kStatusLine.Height(); ++row)
      for (int column = 0; column < kStatusLine.Width(); ++column) {
        const TRgba s = skin.Pixel(kStatusLine.left + column, kStatusLine.top + row);
        if (s.a != 255) return {};  // the skin is opaque beneath the label
        const uint32_t shown = PremultipliedOver(Word(label.Pixel(column, row)), Word(s));
        line.push_back({static_cast<uint8_t>(shown >> 16), static_cast<uint8_t>(shown >> 8),
                        static_cast<uint8_t>(shown), 255});
      }
    return line;
  }

  bool ShowsStatusLine(const WindowGeometry& g, const std::vector<TRgba>& line) {
    const TPngImage screen = Screen().Screenshot();
    for (int row = 0; row < kStatusLine.Height(); ++row)
      for (int column = 0; column < kStatusLine.Width(); ++column)
        if (!SameColour(screen.Pixel(g.left + kStatusLine.left + column, g.top + kStatusLine.top + row),
                        line[static_cast<std::size_t>(row) * kStatusLine.Width() + column]))
          return false;
    return true;
  }
};

TEST_F(WineLauncherWindow, StartsToBothLayersOfTheSkinAndUpdatesTheGame) {
  auto server = Serve({{"game.exe", "not run here"}, {"data/a.bin", GeneratedContent(5000, 1)}});
  Stamp(server->BaseUrl(), "game.exe");
  const std::vector<TRgba> finished = StatusLine("You may start the game");
  ASSERT_FALSE(finished.empty()) << "label_probe.exe painted no status line";
  auto launcher = Start();
  const auto windows = LayerWindows();
  ASSERT_EQ(windows.size(), 2u);
  const WindowGeometry g = Screen().Geometry(windows[0]);
  EXPECT_EQ(Screen().Geometry(windows[1]), g);
  EXPECT_EQ(g.width, kWidth);
  EXPECT_EQ(g.height, kHeight);
  EXPECT_EQ(g.left, (1280 - kWidth) / 2);
  EXPECT_EQ(g.top, (1024 - kHeight) / 2);

  ASSERT_TRUE(WaitUntil([&] { return ShowsStatusLine(g, finished); }, 60s))
      << "the status line never shows \"You may start the game\"";
  EXPECT_EQ(ReadFileBytes(GameFolder() / "data" / "a.bin"), GeneratedContent(5000, 1));
  EXPECT_EQ(fs::file_size(GameFolder() / "data.dat"), 8u);
  EXPECT_FALSE(StartDisabled(g));

  const TPngImage screen = Screen().Screenshot();
  const TPngImage skin = SkinPackImage(-1);
  ExpectBackgroundLayer(screen, skin, g);
  // The control layer: the close button's design picture, and both bars
  // full at the run's end, pixel for pixel as the desktop's build paints
  // them from the same design pictures.
  const TPngImage close = DesignImage("CloseBtn_Picture.png");
  EXPECT_TRUE(SameColour(screen.Pixel(g.left + kCloseBtn.x, g.top + kCloseBtn.y),
                         close.Pixel(kCloseBtn.x - 590, kCloseBtn.y - 104)));
  TALProgressBar full;
  full.Background = DesignImage("bar_Background.png");
  full.Bar = DesignImage("bar_Bar.png");
  full.Peak = DesignImage("bar_Peak.png");
  full.Decoration = DesignImage("bar_Decoration.png");
  full.SetBounds(0, 0, 352, 10);
  full.SetMax(100);
  full.SetPeakX(-19);
  full.SetPosition(100);
  full.Paint();
  for (const Point bar : {Point{93, 387}, Point{93, 400}}) {  // file_progress, total_progress
    int differing = 0;
    for (int row = 0; row < full.Height(); ++row)
      for (int column = 0; column < full.Width(); ++column) {
        const uint32_t word = full.Surface().Row(row)[column];
        const TRgba expected{static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
                             static_cast<uint8_t>(word), 255};
        differing += !SameColour(screen.Pixel(g.left + bar.x + column, g.top + bar.y + row), expected);
      }
    EXPECT_EQ(differing, 0) << "the bar at " << bar.x << "," << bar.y;
  }
}

TEST_F(WineLauncherWindow, DragsBothLayersFromDragAreasOnly) {
  auto server = Serve({{"game.exe", "not run here"}});
  Stamp(server->BaseUrl(), "game.exe");
  std::unique_ptr<DisplayProcess> launcher;
  const auto windows = StartAndAwaitFirstRun(launcher);
  ASSERT_EQ(windows.size(), 2u);

  struct Case {
    const char* what;
    Point from;
    bool drags;
  } cases[] = {
      {"a label of the control layer", kLabel, true},
      {"the background layer", kPlainSkin, true},
      {"a transparent pixel of StartBtn", kStartCorner, true},
      {"an enabled button", kSoftCheck, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WindowGeometry before = Screen().Geometry(windows[0]);
    Screen().Drag(before.left + c.from.x, before.top + c.from.y, before.left + c.from.x + 40, before.top + c.from.y + 30);
    WindowGeometry expected = before;
    if (c.drags) expected.left += 40, expected.top += 30;
    for (const std::string& window : windows) {
      WaitUntil([&] { return Screen().Geometry(window) == expected; }, 5s);
      const WindowGeometry now = Screen().Geometry(window);
      EXPECT_EQ(now, expected) << "at " << now.left << "," << now.top;
    }
  }
}

TEST_F(WineLauncherWindow, StartBtnStartsTheGameWithTheMarkerAndCloses) {
  const std::string game = ReadFileBytes(fs::path(build_) / "tests" / "windows" / "game_probe.exe");
  auto server = Serve({{"my game/game.exe", game}});
  Stamp(server->BaseUrl(), "my game/game.exe");
  std::unique_ptr<DisplayProcess> launcher;
  const auto windows = StartAndAwaitFirstRun(launcher, "my game");
  ASSERT_EQ(windows.size(), 2u);
  ASSERT_EQ(ReadFileBytes(GameFolder() / "my game" / "game.exe"), game);
  const WindowGeometry g = Screen().Geometry(windows[0]);
  Screen().Click(g.left + kStartCentre.x, g.top + kStartCentre.y);
  EXPECT_EQ(launcher->WaitForExit(20s), 0);
  // The game runs in the launcher's folder, with the launcher's environment.
  const fs::path started = GameFolder() / "game_started.txt";
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(started) && fs::file_size(started) > 0; }, 20s));
  EXPECT_EQ(ReadFileBytes(started), "__wispUpdater__= ");
}

TEST_F(WineLauncherWindow, FullCheckBtnStartsAFullRun) {
  auto server = Serve({{"game.exe", "not run here"}, {"data/a.bin", GeneratedContent(5000, 2)}});
  Stamp(server->BaseUrl(), "game.exe");
  std::unique_ptr<DisplayProcess> launcher;
  const auto windows = StartAndAwaitFirstRun(launcher);
  ASSERT_EQ(windows.size(), 2u);
  const WindowGeometry g = Screen().Geometry(windows[0]);
  ASSERT_EQ(ReadFileBytes(GameFolder() / "data" / "a.bin"), GeneratedContent(5000, 2));
  // Changed behind the launcher's back: only a full check finds it.
  WriteGameFolder(GameFolder(), {{"data/a.bin", "damaged"}});
  Screen().Click(g.left + kFullCheck.x, g.top + kFullCheck.y);
  EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(GameFolder() / "data" / "a.bin") == GeneratedContent(5000, 2); },
                        30s));
  EXPECT_TRUE(WaitUntil([&] { return !StartDisabled(g); }, 30s));
}

TEST_F(WineLauncherWindow, ASelfUpdateEndsTheLauncherAndStartsTheNewOne) {
  fs::create_directories(temp / "server");
  PhpServer server(temp / "server");
  // The server's launcher: the same program stamped with other settings.
  const std::vector<std::string> settings = {"--address", server.BaseUrl(), "--game", "game.exe"};
  std::vector<std::string> newer = settings;
  newer.insert(newer.end(), {"--reserved", "newer"});
  const fs::path program = fs::path(build_) / "app" / "launcher.exe";
  StampProgram(program, temp / "published" / "launcher.exe", newer);
  WriteGameFolder(temp / "published", {{"game.exe", "not run here"}});
  PublishOptions options;
  options.selfPath = "launcher.exe";
  PublishGameFolder(temp / "published", temp / "server", options);
  StampProgram(program, GameFolder() / "launcher.exe", settings);

  auto launcher = Start();
  EXPECT_TRUE(launcher->WaitForExit(60s).has_value()) << "the launcher did not end for its replacement";
  // update.bat swaps the executables once the old one has ended and starts
  // the new launcher, which finds itself up to date and stays.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return ReadFileBytes(GameFolder() / "launcher.exe") == ReadFileBytes(temp / "published" / "launcher.exe");
      },
      30s));
  EXPECT_EQ(LayerWindows().size(), 2u);
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(GameFolder() / "update.bat"); }, 10s));
}

TEST_F(WineLauncherWindow, BrokenConfigurationsShowTheirBoxesAndExitWithCode1) {
  // Language A's entry 0 names another resource; language B keeps "Colus".
  std::ofstream(temp / "strings.txt") << "0\tMissing|Colus\n1\tChecking files, please wait...\n"
                                      << "100\tColus|Colus\n101\tx\n";
  std::ofstream(temp / "notafont.ttf") << "these bytes are no font";
  const std::vector<std::string> settings = {"--address", "http://127.0.0.1:9/", "--game", "game.exe"};
  struct Case {
    const char* what;
    std::vector<std::string> settings, overrides;
    std::vector<std::string> captions;  // each box is modal: the next comes once this one is answered
  } cases[] = {
      {"no settings", {}, {}, {"Error", "Launcher", "Error"}},
      {"no such font resource", settings, {"--strings", (temp / "strings.txt").string()}, {"FindResource"}},
      {"no font in the resource", settings, {"--font", "Colus=" + (temp / "notafont.ttf").string()},
       {"AddFontMemResourceEx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StampProgram(fs::path(build_) / "app" / "launcher.exe", GameFolder() / "launcher.exe", c.settings, c.overrides);
    auto launcher = Start();
    for (const std::string& caption : c.captions) ASSERT_TRUE(AnswerBox(caption)) << "no box \"" << caption << "\"";
    EXPECT_EQ(launcher->WaitForExit(20s), 1);
  }
}

TEST_F(WineLauncherWindow, WritesTheDesktopShortcutAtEveryStart) {
  const fs::path shortcut = WineDesktop() / "Mirra Game.lnk";
  fs::remove(shortcut);
  StampProgram(fs::path(build_) / "app" / "launcher.exe", GameFolder() / "launcher.exe",
               {"--address", "http://127.0.0.1:9/", "--game", "game.exe", "--skip-desktop-icon", "0", "--shortcut",
                "Mirra Game"});
  const std::string launcher = WindowsPath(GameFolder() / "launcher.exe");
  // The second start finds a damaged file and writes it again.
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    auto running = Start();
    std::optional<ShellLink> link;
    ASSERT_TRUE(WaitUntil([&] { return (link = ReadShellLink(ReadFileBytes(shortcut))).has_value(); }, 60s));
    EXPECT_EQ(link->target, launcher);
    EXPECT_EQ(link->workingFolder, WindowsPath(GameFolder()) + "\\");
    EXPECT_EQ(link->description, "Play Mirra");
    EXPECT_EQ(link->iconLocation, launcher);
    EXPECT_EQ(link->iconIndex, 0);
    StopWine();
    std::ofstream(shortcut, std::ios::trunc) << "damaged";
  }
}

}  // namespace
