// The real launcher on a virtual display: stamped by Skinwright with the
// default skin, run in a game folder against a loopback server, driven with
// xdotool and checked on screenshots.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/folder_lock.h"
#include "tests/gui/gui_session.h"
#include "tests/gui/launcher_design.h"
#include "tests/support/fault_server.h"
#include "tests/support/game_folder.h"
#include "tests/support/php_server.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;

class LauncherWindow : public ::testing::Test {
 protected:
  XvfbServer x;
  Desktop desktop{x};
  TempFolder temp{"gui-launcher"};

  std::filesystem::path GameFolder() const { return temp / "game"; }

  // Publishes `files` and serves them.
  std::unique_ptr<PhpServer> Serve(const std::vector<GameFile>& files) {
    WriteGameFolder(temp / "published", files);
    PublishGameFolder(temp / "published", temp / "server");
    return std::make_unique<PhpServer>(temp / "server");
  }

  std::filesystem::path Stamp(const std::string& address, const std::string& game,
                              const std::vector<std::string>& more = {}) {
    std::vector<std::string> settings = {"--address", address, "--game", game};
    settings.insert(settings.end(), more.begin(), more.end());
    return StampLauncher(GameFolder(), settings);
  }

  std::unique_ptr<DisplayProcess> Start(const std::vector<std::string>& environment = {}) {
    return StartFrom(GameFolder(), environment);
  }
  std::unique_ptr<DisplayProcess> StartFrom(const std::filesystem::path& folder,
                                            const std::vector<std::string>& environment = {}) {
    return std::make_unique<DisplayProcess>(x, std::vector<std::string>{(GameFolder() / "launcher").string()}, folder,
                                            environment);
  }

  // The two layers' windows once both are shown.
  std::vector<std::string> LayerWindows() {
    std::vector<std::string> windows;
    WaitUntil(
        [&] {
          windows = desktop.Windows("Mirra");
          return windows.size() == 2;
        },
        20s);
    return windows;
  }

  WindowGeometry Origin(const std::vector<std::string>& windows) { return desktop.Geometry(windows.at(0)); }

  // Whether the screen shows pack image `id` at a button's place, judged
  // at the given point of the button (an opaque pixel of the picture).
  bool Shows(const TPngImage& screen, const WindowGeometry& origin, Point button, Point at, const TPngImage& picture) {
    const TRgba expected = picture.Pixel(at.x - button.x, at.y - button.y);
    const TRgba shown = screen.Pixel(origin.left + at.x, origin.top + at.y);
    return shown.r == expected.r && shown.g == expected.g && shown.b == expected.b;
  }

  // Starts the launcher and waits until both layers show and its first run
  // has ended (StartBtn enabled); their origin, or nothing when either does
  // not happen.
  // The state file lies in the game's folder, `gameFolder` inside the
  // launcher's.
  std::optional<WindowGeometry> StartAndAwaitFirstRun(std::unique_ptr<DisplayProcess>& launcher,
                                                      const std::string& gameFolder = "") {
    launcher = Start();
    const auto windows = LayerWindows();
    if (windows.size() != 2) return std::nullopt;
    const WindowGeometry g = Origin(windows);
    // The buttons look enabled before the run disables them too, so first
    // wait for the state file the run writes just before its end steps.
    const std::filesystem::path state = GameFolder() / gameFolder / "data.dat";
    if (!WaitUntil([&] { return std::filesystem::exists(state); }, 20s)) return std::nullopt;
    if (!WaitUntil([&] { return !StartDisabled(g); }, 20s)) return std::nullopt;
    return g;
  }

  // Starts the launcher, waits for its first run, clicks Start and returns
  // the launcher's exit code; nothing when a step fails or it does not end.
  std::optional<int> ClickStartAfterFirstRun(const std::string& gameFolder = "") {
    std::unique_ptr<DisplayProcess> launcher;
    const std::optional<WindowGeometry> g = StartAndAwaitFirstRun(launcher, gameFolder);
    if (!g) return std::nullopt;
    desktop.Click(g->left + kStartCentre.x, g->top + kStartCentre.y);
    return launcher->WaitForExit(10s);
  }

  // Waits for a message box with this caption and answers it with Return.
  bool AnswerBox(const std::string& caption) {
    std::vector<std::string> boxes;
    const bool shown = WaitUntil(
        [&] {
          boxes = desktop.Windows(caption);
          return !boxes.empty();
        },
        20s);
    if (!shown) return false;
    desktop.PressReturn(boxes.at(0));
    WaitUntil([&] { return desktop.Windows(caption).empty(); }, 10s);
    return true;
  }

  bool StartDisabled(const WindowGeometry& origin) {
    return Shows(desktop.Screenshot(), origin, {455, 378}, kStartBody, SkinPackImage(56));
  }
};

TEST_F(LauncherWindow, StartsToBothLayersOfTheSkinAndUpdatesTheGame) {
  auto server = Serve({{"game.sh", "#!/bin/sh\n"}, {"data/a.bin", GeneratedContent(5000, 1)}});
  Stamp(server->BaseUrl(), "game.sh");
  auto launcher = Start();
  const auto windows = LayerWindows();
  ASSERT_EQ(windows.size(), 2u);
  const WindowGeometry g = Origin(windows);
  EXPECT_EQ(desktop.Geometry(windows[1]), g);
  EXPECT_EQ(g.width, kWidth);
  EXPECT_EQ(g.height, kHeight);
  EXPECT_EQ(g.left, (1280 - kWidth) / 2);
  EXPECT_EQ(g.top, (1024 - kHeight) / 2);

  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(GameFolder() / "data" / "a.bin"); }, 20s));
  ASSERT_TRUE(WaitUntil([&] { return !StartDisabled(g); }, 20s)) << "StartBtn stays disabled after the run";
  EXPECT_EQ(ReadFileBytes(GameFolder() / "data" / "a.bin"), GeneratedContent(5000, 1));

  const TPngImage screen = desktop.Screenshot();
  const TPngImage skin = SkinPackImage(-1);
  ExpectBackgroundLayer(screen, skin, g);
  // The control layer: the close button's design picture.
  EXPECT_TRUE(Shows(screen, g, {590, 104}, kCloseBtn, DesignImage("CloseBtn_Picture.png")));
}

// The window's run makes a changed file from its patch, as the console's
// does: the file's whole object is gone from the server, so only the patch
// can bring the new version.
TEST_F(LauncherWindow, AChangedFileComesFromItsPatch) {
  const std::string before = GeneratedContent(200000, 1);
  const std::string after = before.substr(0, 50000) + GeneratedContent(3000, 2) + before.substr(50000);
  Serve({{"game.sh", "#!/bin/sh\n"}, {"data/a.bin", before}}).reset();
  auto server = Serve({{"game.sh", "#!/bin/sh\n"}, {"data/a.bin", after}});
  ASSERT_TRUE(std::filesystem::exists(temp / "server" / "patches"));
  std::filesystem::remove(temp / "server" / "data" / "a.bin.bz2");
  WriteGameFolder(GameFolder(), {{"game.sh", "#!/bin/sh\n"}, {"data/a.bin", before}});
  Stamp(server->BaseUrl(), "game.sh");
  std::unique_ptr<DisplayProcess> launcher;
  ASSERT_TRUE(StartAndAwaitFirstRun(launcher)) << "the run did not end well";
  EXPECT_TRUE(ReadFileBytes(GameFolder() / "data" / "a.bin") == after);
}

// Started from another folder (a file manager, a script), the launcher
// still installs into its own folder and keeps data.dat there.
TEST_F(LauncherWindow, WorksInItsOwnFolderWhateverFolderStartedIt) {
  auto server = Serve({{"game.sh", "#!/bin/sh\n"}, {"data/a.bin", GeneratedContent(5000, 1)}});
  Stamp(server->BaseUrl(), "game.sh");
  const std::filesystem::path elsewhere = temp / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  auto launcher = StartFrom(elsewhere);
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(GameFolder() / "data.dat"); }, 30s));
  EXPECT_EQ(ReadFileBytes(GameFolder() / "data" / "a.bin"), GeneratedContent(5000, 1));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "nothing lands in the folder it was started from";
}

TEST_F(LauncherWindow, DragsBothLayersFromDragAreasOnly) {
  auto server = Serve({{"game.sh", "#!/bin/sh\n"}});
  Stamp(server->BaseUrl(), "game.sh");
  auto launcher = Start();
  const auto windows = LayerWindows();
  ASSERT_EQ(windows.size(), 2u);
  ASSERT_TRUE(WaitUntil([&] { return !StartDisabled(Origin(windows)); }, 20s));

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
    const WindowGeometry before = Origin(windows);
    desktop.Drag(before.left + c.from.x, before.top + c.from.y, before.left + c.from.x + 40, before.top + c.from.y + 30);
    WindowGeometry expected = before;
    if (c.drags) expected.left += 40, expected.top += 30;
    // The X server may apply the last moves a little after the release.
    for (const std::string& window : windows) {
      WaitUntil([&] { return desktop.Geometry(window) == expected; }, 5s);
      const WindowGeometry now = desktop.Geometry(window);
      EXPECT_EQ(now, expected) << "at " << now.left << "," << now.top;
    }
    // A press on SoftCheckBtn starts a run; let it end before the next case.
    WaitUntil([&] { return !StartDisabled(Origin(windows)); }, 20s);
  }
}

TEST_F(LauncherWindow, StartBtnIsDisabledDuringARunAndEnabledAfter) {
  FaultServer server;
  FaultResponse slow = FaultResponse::Bytes(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<files>\n  <header timestamp=\"0000000000000001\"/>\n</files>\n");
  // About 16 s for the list: time enough to look at the window on a busy
  // machine (a window shown 8 s late was seen under load).
  slow.pieces = std::vector<std::size_t>(20, 4);
  slow.pieceDelay = 800ms;
  server.On("GET", "/files.xml", slow);
  Stamp(server.BaseUrl(), "game.sh");
  auto launcher = Start();
  const auto windows = LayerWindows();
  ASSERT_EQ(windows.size(), 2u);
  const WindowGeometry g = Origin(windows);
  EXPECT_TRUE(StartDisabled(g)) << "while files.xml arrives";
  EXPECT_TRUE(WaitUntil([&] { return !StartDisabled(g); }, 30s));
}

TEST_F(LauncherWindow, StartBtnStartsTheGameWithTheMarkerAndCloses) {
  const std::string game = "#!/bin/sh\nprintf '[%s]' \"$__wispUpdater__\" > started.txt\n";
  auto server = Serve({{"my game/run.sh", game}});
  // The game in place already and executable: the check keeps it.
  WriteGameFolder(GameFolder(), {{"my game/run.sh", game}});
  chmod((GameFolder() / "my game" / "run.sh").c_str(), 0755);
  // Given with a slash, as is natural here: Skinwright stamps it as "my game\run.sh",
  // so the state file goes beside the game.
  Stamp(server->BaseUrl(), "my game/run.sh");
  ASSERT_EQ(ClickStartAfterFirstRun("my game"), 0);
  EXPECT_FALSE(std::filesystem::exists(GameFolder() / "data.dat"));
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(GameFolder() / "started.txt"); }, 10s));
  EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(GameFolder() / "started.txt") == "[ ]"; }, 5s));
}

// A game that cannot be started shows why (its path and the system's reason,
// captioned with the error number) before the window closes, as it always
// closes after Start.
TEST_F(LauncherWindow, StartBtnShowsWhyTheGameCannotStartAndStillCloses) {
  struct Case {
    const char* what;
    std::optional<std::string> game;  // none: missing
    mode_t mode;
    const char* caption;  // the error number
  } cases[] = {
      {"missing", std::nullopt, 0, "2"},                  // ENOENT
      {"not executable", "#!/bin/sh\n", 0644, "13"},    // EACCES
      {"not a program", "garbage bytes\n", 0755, "8"},  // ENOEXEC
  };
  auto server = Serve({{"readme.txt", "hello"}});
  Stamp(server->BaseUrl(), "bin/game");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(GameFolder() / "bin");
    if (c.game) {
      WriteGameFolder(GameFolder(), {{"bin/game", *c.game}});
      chmod((GameFolder() / "bin" / "game").c_str(), c.mode);
    }
    std::unique_ptr<DisplayProcess> launcher;
    const std::optional<WindowGeometry> g = StartAndAwaitFirstRun(launcher, "bin");
    ASSERT_TRUE(g);
    desktop.Click(g->left + kStartCentre.x, g->top + kStartCentre.y);
    ASSERT_TRUE(AnswerBox(c.caption)) << "no box captioned " << c.caption;
    EXPECT_EQ(launcher->WaitForExit(10s), 0);
  }
}

TEST_F(LauncherWindow, StartBtnNeverStartsTheLauncherItself) {
  auto server = Serve({{"readme.txt", "hello"}});
  Stamp(server->BaseUrl(), "launcher");
  ASSERT_EQ(ClickStartAfterFirstRun(), 0);
  // A second launcher would show its layers within this time.
  EXPECT_FALSE(WaitUntil([&] { return !desktop.Windows("Mirra").empty(); }, 3s));
}

TEST_F(LauncherWindow, FullCheckBtnStartsAFullRun) {
  auto server = Serve({{"game.sh", "#!/bin/sh\n"}, {"data/a.bin", GeneratedContent(5000, 2)}});
  Stamp(server->BaseUrl(), "game.sh");
  std::unique_ptr<DisplayProcess> launcher;
  const std::optional<WindowGeometry> started = StartAndAwaitFirstRun(launcher);
  ASSERT_TRUE(started);
  const WindowGeometry g = *started;
  ASSERT_TRUE(std::filesystem::exists(GameFolder() / "data" / "a.bin"));
  // Changed behind the launcher's back: only a full check finds it.
  WriteGameFolder(GameFolder(), {{"data/a.bin", "damaged"}});
  desktop.Click(g.left + kFullCheck.x, g.top + kFullCheck.y);
  EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(GameFolder() / "data" / "a.bin") == GeneratedContent(5000, 2); },
                        20s));
  EXPECT_TRUE(WaitUntil([&] { return !StartDisabled(g); }, 20s));
}

TEST_F(LauncherWindow, ASelfUpdateEndsTheLauncherAndStartsTheNewOne) {
  std::filesystem::create_directories(temp / "server");
  PhpServer server(temp / "server");
  // The server's launcher: the same program stamped with other settings.
  const std::vector<std::string> settings = {"--address", server.BaseUrl(), "--game", "game.sh"};
  std::vector<std::string> newer = settings;
  newer.insert(newer.end(), {"--reserved", "newer"});
  StampLauncher(temp / "published", newer);
  WriteGameFolder(temp / "published", {{"game.sh", "#!/bin/sh\n"}});
  PublishOptions options;
  options.selfPaths = {"launcher"};
  PublishGameFolder(temp / "published", temp / "server", options);
  StampLauncher(GameFolder(), settings);

  auto launcher = Start();
  // It closes its window, or the script's TERM ends it first.
  EXPECT_TRUE(launcher->WaitForExit(30s).has_value()) << "the launcher did not end for its replacement";
  // The script swaps the executables and starts the new launcher, which
  // finds itself up to date and stays (it ends with this test's display).
  EXPECT_TRUE(WaitUntil(
      [&] { return ReadFileBytes(GameFolder() / "launcher") == ReadFileBytes(temp / "published" / "launcher"); }, 20s));
  EXPECT_EQ(LayerWindows().size(), 2u);
}

// One launcher per game folder: a second one started while the first runs
// brings the first's windows to the front and ends at once, with no box,
// leaving the folder as the first left it.
TEST_F(LauncherWindow, ASecondLauncherRaisesTheFirstAndLeavesTheFolderAlone) {
  auto server = Serve({{"game.sh", "#!/bin/sh\n"}, {"data/a.bin", GeneratedContent(5000, 1)}});
  Stamp(server->BaseUrl(), "game.sh");
  std::unique_ptr<DisplayProcess> first;
  const std::optional<WindowGeometry> g = StartAndAwaitFirstRun(first);
  ASSERT_TRUE(g) << "the first launcher's run did not end well";
  const auto stateTime = std::filesystem::last_write_time(GameFolder() / "data.dat");
  const TRgba cover{0, 90, 200, 255};
  Backdrop over(x, cover);
  const Point at{g->left + kPlainSkin.x, g->top + kPlainSkin.y};
  ASSERT_TRUE(WaitUntil([&] { return desktop.Screenshot().Pixel(at.x, at.y) == cover; }, 10s));
  DisplayProcess second(x, {(GameFolder() / "launcher").string()}, GameFolder());
  EXPECT_EQ(second.WaitForExit(20s), 0);
  EXPECT_TRUE(WaitUntil([&] { return desktop.Screenshot().Pixel(at.x, at.y) != cover; }, 10s))
      << "the first launcher's window stays covered";
  EXPECT_TRUE(desktop.Windows("Launcher").empty()) << "no box";
  EXPECT_EQ(LayerWindows().size(), 2u) << "only the first launcher's two layers";
  EXPECT_EQ(std::filesystem::last_write_time(GameFolder() / "data.dat"), stateTime);
  EXPECT_FALSE(first->WaitForExit(0ms)) << "the first launcher goes on";
}

// A folder held by a process with no window there (a console run, a
// launcher on another machine's share): the second launcher says so in a
// box and ends without a run.
TEST_F(LauncherWindow, AFolderHeldWithoutAWindowIsSaidInABox) {
  Stamp("http://127.0.0.1:1/", "game.sh");
  ASSERT_EQ(LockGameFolder(FromNativePath(GameFolder().string()) + u"\\").hold, FolderHold::Taken);
  auto launcher = Start();
  EXPECT_TRUE(AnswerBox("Launcher")) << "no box";
  EXPECT_EQ(launcher->WaitForExit(10s), 1);
  EXPECT_TRUE(desktop.Windows("Mirra").empty()) << "no window of its own";
  EXPECT_FALSE(std::filesystem::exists(GameFolder() / "data.dat"));
  ReleaseGameFolder();
}

TEST_F(LauncherWindow, MissingSettingsShowTheBoxesInOrderAndExitWithCode1) {
  StampLauncher(GameFolder(), {});
  auto launcher = Start();
  int answered = 0;
  // Each box is modal: the next comes once this one is answered.
  for (const char* caption : {"Error", "Launcher", "Error"}) {
    ASSERT_TRUE(AnswerBox(caption)) << "no box \"" << caption << "\" after " << answered << " boxes";
    ++answered;
  }
  EXPECT_EQ(launcher->WaitForExit(10s), 1);
}

TEST_F(LauncherWindow, AFontThatCannotBeRegisteredEndsStartUpWithCode1) {
  // Language A's entry 0 names another resource; language B keeps "Colus".
  std::ofstream(temp / "strings.txt") << "0\tMissing|Colus\n1\tChecking files, please wait...\n"
                                      << "100\tColus|Colus\n101\tx\n";
  std::ofstream(temp / "notafont.ttf") << "these bytes are no font";
  struct Case {
    const char* what;
    std::vector<std::string> overrides;
    const char* caption;
  } cases[] = {
      {"no such resource", {"--strings", (temp / "strings.txt").string()}, "FindResource"},
      {"no font in the resource", {"--font", "Colus=" + (temp / "notafont.ttf").string()}, "AddFontMemResourceEx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StampLauncher(GameFolder(), {"--address", "http://127.0.0.1:9/", "--game", "game.sh"}, c.overrides);
    auto launcher = Start();
    ASSERT_TRUE(AnswerBox(c.caption));
    EXPECT_EQ(launcher->WaitForExit(10s), 1);
  }
}

TEST_F(LauncherWindow, WritesTheDesktopShortcutAtEveryStart) {
  const std::filesystem::path home = temp / "home";
  std::filesystem::create_directories(home / "Desktop");
  const std::vector<std::string> environment = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                                "XDG_DATA_HOME=" + (home / "data").string()};
  auto server = Serve({{"game.sh", "#!/bin/sh\n"}});
  Stamp(server->BaseUrl(), "game.sh", {"--skip-desktop-icon", "0", "--shortcut", "Mirra Game"});
  const std::filesystem::path shortcut = home / "Desktop" / "Mirra Game.desktop";
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    std::filesystem::remove(shortcut);
    auto launcher = Start(environment);
    const auto windows = LayerWindows();
    ASSERT_EQ(windows.size(), 2u);
    ASSERT_TRUE(std::filesystem::exists(shortcut));
    const WindowGeometry g = Origin(windows);
    desktop.Click(g.left + kCloseBtn.x, g.top + kCloseBtn.y);
    EXPECT_EQ(launcher->WaitForExit(10s), 0);
  }
  std::map<std::string, std::string> fields;
  std::istringstream lines(ReadFileBytes(shortcut));
  for (std::string line; std::getline(lines, line);)
    if (const std::size_t eq = line.find('='); eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  const std::string folder = std::filesystem::canonical(GameFolder()).string();
  EXPECT_EQ(fields["Type"], "Application");
  EXPECT_EQ(fields["Name"], "Mirra Game");
  EXPECT_EQ(fields["Comment"], "Play Mirra");
  EXPECT_EQ(fields["Exec"], "\"" + folder + "/launcher\"");
  EXPECT_EQ(fields["Path"], folder);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home / "Desktop"), {}), 1);
}

// The operator's names: both layers carry the stamped title, the shortcut
// its description, and Website opens the stamped address through the
// desktop's default handler for https (here one that writes it down).
TEST_F(LauncherWindow, CarriesTheOperatorsTitleShortcutDescriptionAndWebSite) {
  const std::filesystem::path home = temp / "home";
  std::filesystem::create_directories(home / "Desktop");
  WriteGameFolder(home, {{"data/applications/recorder.desktop",
                          "[Desktop Entry]\nType=Application\nName=Recorder\nExec=sh -c 'echo \"$1\" > \"" +
                              (home / "opened").string() + "\"' sh %u\nMimeType=x-scheme-handler/https;\n"},
                         {".config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=recorder.desktop\n"}});
  const std::vector<std::string> environment = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                                "XDG_DATA_HOME=" + (home / "data").string()};
  auto server = Serve({{"game.sh", "#!/bin/sh\n"}});
  const std::string site = "https://nordwind.example.net/news?from=launcher";
  Stamp(server->BaseUrl(), "game.sh",
        {"--skip-desktop-icon", "0", "--shortcut", "Nordwind", "--title", "Nordwind Online", "--shortcut-description",
         "Nordwind spielen", "--website", site});
  auto launcher = Start(environment);
  std::vector<std::string> windows;
  ASSERT_TRUE(WaitUntil([&] { return (windows = desktop.Windows("Nordwind Online")).size() == 2; }, 20s));
  EXPECT_TRUE(desktop.Windows("Mirra").empty());
  const WindowGeometry g = Origin(windows);
  desktop.Click(g.left + kWebsiteCentre.x, g.top + kWebsiteCentre.y);
  EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(home / "opened") == site + "\n"; }, 10s));
  desktop.Click(g.left + kCloseBtn.x, g.top + kCloseBtn.y);
  EXPECT_EQ(launcher->WaitForExit(10s), 0);
  EXPECT_NE(ReadFileBytes(home / "Desktop" / "Nordwind.desktop").find("\nComment=Nordwind spielen\n"), std::string::npos);
}

// Closing during a download the way a window manager does (Alt+F4, its close
// button), on either layer: both layers leave the screen at once and the
// process ends within a second; the file being fetched keeps its previous
// copy and no state file claims the update.
TEST_F(LauncherWindow, ClosingDuringADownloadEndsAtOnceAndKeepsThePreviousCopy) {
  const std::string fresh = GeneratedContent(3000000, 7), previous = GeneratedContent(3000000, 8);
  WriteGameFolder(temp / "published", {{"data/big.bin", fresh}});
  PublishGameFolder(temp / "published", temp / "server");
  const std::string body = ReadFileBytes(temp / "server" / "data" / "big.bin.bz2");
  ASSERT_GT(body.size(), 400u);
  FaultServer server;
  server.On("GET", "/files.xml", FaultResponse::Bytes(ReadFileBytes(temp / "server" / "files.xml")));
  // Half the file in 40 s: far longer than closing may take.
  FaultResponse slow = FaultResponse::Bytes(body);
  slow.pieces = std::vector<std::size_t>(200, body.size() / 400);
  slow.pieceDelay = 200ms;
  server.On("POST", "/download.php", slow);
  Stamp(server.BaseUrl(), "game.sh");

  auto downloads = [&] {
    std::size_t n = 0;
    for (const RecordedRequest& r : server.Requests()) n += r.path == "/download.php";
    return n;
  };
  struct Case {
    const char* what;
    bool controlLayer;
  } cases[] = {{"closing the background layer", false}, {"closing the control layer", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteGameFolder(GameFolder(), {{"data/big.bin", previous}});
    const std::size_t before = downloads();
    auto launcher = Start();
    std::vector<std::string> windows = LayerWindows();
    ASSERT_EQ(windows.size(), 2u);
    // The background layer is created first: the lower window id.
    std::sort(windows.begin(), windows.end(),
              [](const std::string& a, const std::string& b) { return std::stoul(a) < std::stoul(b); });
    ASSERT_TRUE(WaitUntil([&] { return downloads() > before; }, 30s));
    std::this_thread::sleep_for(1s);  // part of the file has arrived

    desktop.CloseWindow(windows[c.controlLayer ? 1 : 0]);
    EXPECT_TRUE(WaitUntil([&] { return desktop.Windows("Mirra").empty(); }, 1s)) << "a layer stays on the screen";
    EXPECT_EQ(launcher->WaitForExit(2s), 0) << "the process goes on";
    EXPECT_EQ(ReadFileBytes(GameFolder() / "data" / "big.bin"), previous);
    EXPECT_FALSE(std::filesystem::exists(GameFolder() / "data.dat"));
  }
}

// A launcher that never shows a page starts no web engine: an idle window
// after its update is the launcher's process alone.
TEST_F(LauncherWindow, AnIdleWindowStartsNoWebEngine) {
  auto server = Serve({{"game.sh", "#!/bin/sh\n"}});
  Stamp(server->BaseUrl(), "game.sh");
  std::unique_ptr<DisplayProcess> launcher;
  ASSERT_TRUE(StartAndAwaitFirstRun(launcher));
  std::this_thread::sleep_for(2s);
  std::string names;
  for (pid_t child : Descendants(launcher->Pid())) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    std::getline(comm, name);
    names += name + " ";
  }
  EXPECT_EQ(names, "");
}

}  // namespace

namespace {

// The support log the operator stamps: a run against a server that answers
// files.xml with 404 leaves in launcher-log.txt (beside data.dat, in the
// game's folder) the request, its answer with the status, the cause and the
// outcome, without the address's user and password; a launcher stamped
// without it writes no log at all.
TEST_F(LauncherWindow, TheStampedSupportLogSaysWhyARunFailed) {
  FaultServer server;
  server.On("GET", "/files.xml", FaultResponse::HtmlError(404));
  const std::string base = server.BaseUrl();  // http://127.0.0.1:PORT/
  const std::string withUser = "http://operator:s3cret@" + base.substr(std::string("http://").size());
  const std::filesystem::path log = GameFolder() / "bin" / "launcher-log.txt";
  const std::filesystem::path oldLog = GameFolder() / "bin" / "launcher-log.old.txt";

  // Stamped without the log: the run fails and nothing is written.
  Stamp(withUser, "bin/game.sh", {"--support-log", "0"});
  {
    auto launcher = Start();
    const auto windows = LayerWindows();
    ASSERT_EQ(windows.size(), 2u);
    ASSERT_TRUE(WaitUntil([&] { return !server.Requests().empty(); }, 20s));
    ASSERT_TRUE(WaitUntil([&] { return !StartDisabled(Origin(windows)); }, 20s));
    const WindowGeometry g = Origin(windows);
    desktop.Click(g.left + kCloseBtn.x, g.top + kCloseBtn.y);
    EXPECT_EQ(launcher->WaitForExit(10s), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_FALSE(std::filesystem::exists(oldLog));

  Stamp(withUser, "bin/game.sh", {"--support-log", "1"});
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto launcher = Start();
    const auto windows = LayerWindows();
    ASSERT_EQ(windows.size(), 2u);
    ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(log).find(" outcome: ") != std::string::npos; }, 20s))
        << ReadFileBytes(log);
    const WindowGeometry g = Origin(windows);
    desktop.Click(g.left + kCloseBtn.x, g.top + kCloseBtn.y);
    EXPECT_EQ(launcher->WaitForExit(10s), 0);
  }
  const std::string written = ReadFileBytes(log);
  const std::string list = base + "files.xml";
  for (const std::string& line : std::vector<std::string>{
           " start: server " + base + ", game bin\\game.sh\n", " request: " + list + " (the update list)\n",
           " answer: GET " + list + " (the update list): HTTP status 404, HTTP response code said error\n",
           " cause: " + list + " (the update list): HTTP response code said error: ", "; HTTP status 404\n",
           " outcome: could not update files\n"})
    EXPECT_NE(written.find(line), std::string::npos) << "no \"" << line << "\" in\n" << written;
  EXPECT_EQ(written.find("s3cret"), std::string::npos) << written;
  EXPECT_EQ(written.find("operator"), std::string::npos) << written;
  EXPECT_NE(ReadFileBytes(oldLog).find(" outcome: could not update files\n"), std::string::npos)
      << "the previous run's log is kept";
}

}  // namespace

namespace {

// Every box the window shows is in the support log with its caption.
TEST_F(LauncherWindow, TheSupportLogHoldsTheBoxesShown) {
  FaultServer server;
  server.On("GET", "/files.xml", FaultResponse::Bytes("<files><header timestamp=\"1\"/></filez>"));
  Stamp(server.BaseUrl(), "game.sh", {"--support-log", "1"});
  auto launcher = Start();
  const auto windows = LayerWindows();
  ASSERT_EQ(windows.size(), 2u);
  ASSERT_TRUE(AnswerBox("Error in XML file!"));
  const std::filesystem::path log = GameFolder() / "launcher-log.txt";
  EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(log).find(" outcome: ") != std::string::npos; }, 20s))
      << ReadFileBytes(log);
  const std::string written = ReadFileBytes(log);
  EXPECT_NE(written.find(" box: [error] Error in XML file!: "), std::string::npos) << written;
  EXPECT_LT(written.find(" box: "), written.find(" outcome: ")) << written;
}

}  // namespace
