// The fixture of the Windows launcher's window tests: launcher.exe under
// Wine on a virtual display, stamped by the desktop's Skinwright with the
// default skin, in a game folder against a loopback server, driven with
// xdotool and checked on screenshots. The tests run when
// LAUNCHER_WINDOWS_BUILD names a Windows build that has the window (its
// app/launcher.exe and the probes of tests/windows) and LAUNCHER_WINE the
// script that runs Windows programs (the test command's windows stage sets
// both); skipped otherwise.
//
// A Wine session takes its screen size from the display it starts on, so
// each test runs a session of its own, on its own display, in a prefix that
// only these tests use (LAUNCHER_WINDOWS_CACHE/wine-prefix-gui): the shared
// prefix's session may have started without a display.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "forms/graphics.h"
#include "tests/gui/gui_session.h"
#include "tests/gui/launcher_design.h"
#include "tests/support/game_folder.h"
#include "tests/support/php_server.h"
#include "tests/support/temp_folder.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Rectangles of the form design.
constexpr TRect kStatusLine{93, 416, 93 + 353, 416 + 14};
constexpr TColor kStatusColour = 2640736;

inline uint32_t Word(TRgba p) { return uint32_t{p.a} << 24 | uint32_t{p.r} << 16 | uint32_t{p.g} << 8 | p.b; }

inline bool SameColour(TRgba a, TRgba b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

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

  bool StartDisabled(const WindowGeometry& g) const { return StartDisabled(Screen(), g); }

  // Whether StartBtn shows its disabled picture on this screen, judged on a
  // pixel of its body.
  static bool StartDisabled(const Desktop& screen, const WindowGeometry& g) {
    const TPngImage disabled = SkinPackImage(56);
    const TRgba expected = disabled.Pixel(kStartBody.x - 455, kStartBody.y - 378);
    return SameColour(screen.Screenshot().Pixel(g.left + kStartBody.x, g.top + kStartBody.y), expected);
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
