// The Windows launcher's window under Wine: start-up, the update, dragging,
// Start, the check buttons, self-update, broken configurations and the
// desktop shortcut.
#include "tests/windows/gui/wine_launcher.h"

#include <fstream>
#include <optional>

#include "Units/Alprogressbar.h"
#include "tests/support/fault_server.h"
#include "tests/windows/gui/shell_link.h"

namespace {

// The reference pictures are made in this process or by label_probe.exe and compared with what the
// screen shows. The run must have ended before the files and the bars are looked at, as both still
// change while it lasts.
TEST_F(WineLauncherWindow, StartsToBothLayersOfTheSkinAndUpdatesTheGame) {
  auto server = Serve({{"game.exe", "not run here"}, {"data/a.bin", GeneratedContent(5000, 1)}});
  Stamp(server->BaseUrl(), "game.exe");
  const std::vector<TRgba> finished = StatusLine("You may start the game");
  ASSERT_FALSE(finished.empty()) << "label_probe.exe painted no status line";
  auto launcher = Start();
  const auto windows = LayerWindows();
  ASSERT_EQ(windows.size(), 2u);
  const WindowGeometry g = Screen().Geometry(windows[0]);
  // Both layers must lie exactly on each other, so the one geometry `g` serves below for pixels of
  // either layer.
  EXPECT_EQ(Screen().Geometry(windows[1]), g);
  EXPECT_EQ(g.width, kWidth);
  EXPECT_EQ(g.height, kHeight);
  // Centred on a display of 1280 by 1024; a display of another size would need other numbers here.
  EXPECT_EQ(g.left, (1280 - kWidth) / 2);
  EXPECT_EQ(g.top, (1024 - kHeight) / 2);

  // This wait comes before the checks below because the final text marks the end of the run. Read
  // earlier, a.bin or the bars could be caught half done.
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
  // kCloseBtn is a point of the form, while the picture starts at the button's own corner,
  // 590,104; subtracting that corner turns the one into the other.
  EXPECT_TRUE(SameColour(screen.Pixel(g.left + kCloseBtn.x, g.top + kCloseBtn.y),
                         close.Pixel(kCloseBtn.x - 590, kCloseBtn.y - 104)));
  // A bar built here by the desktop's own control, at 100 of 100, gives the expected pixels. One
  // painting serves for both bars, which differ only in where they stand.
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
        // A surface word holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7:
        // 0x00FF8040 becomes 255, 128, 64. The top byte is dropped and alpha set to 255.
        const uint32_t word = full.Surface().Row(row)[column];
        const TRgba expected{static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
                             static_cast<uint8_t>(word), 255};
        // Counted rather than expected one by one, so a wrong bar gives one failure with a number,
        // not up to 3520 of them (352 by 10).
        differing += !SameColour(screen.Pixel(g.left + bar.x + column, g.top + bar.y + row), expected);
      }
    EXPECT_EQ(differing, 0) << "the bar at " << bar.x << "," << bar.y;
  }
}

// Started from another folder (a file manager, a script), the launcher
// still installs into its own folder and keeps data.dat there.
TEST_F(WineLauncherWindow, WorksInItsOwnFolderWhateverFolderStartedIt) {
  auto server = Serve({{"game.exe", "not run here"}, {"data/a.bin", GeneratedContent(5000, 1)}});
  Stamp(server->BaseUrl(), "game.exe");
  const fs::path elsewhere = temp / "elsewhere";
  fs::create_directory(elsewhere);
  // Started directly instead of through Start(), since the current folder has to be one other than
  // the launcher's.
  auto launcher = RunWindowsProgram({(GameFolder() / "launcher.exe").string()}, elsewhere);
  // data.dat serves as the sign that the run is done; the check of a.bin right after relies on the
  // game's files being in place by then.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(GameFolder() / "data.dat"); }, 60s));
  EXPECT_EQ(ReadFileBytes(GameFolder() / "data" / "a.bin"), GeneratedContent(5000, 1));
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing lands in the folder it was started from";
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
    // Read anew for each case, because an earlier drag has moved the window: after the three
    // dragging cases it stands 120 to the right of and 90 below its first place.
    const WindowGeometry before = Screen().Geometry(windows[0]);
    Screen().Drag(before.left + c.from.x, before.top + c.from.y, before.left + c.from.x + 40, before.top + c.from.y + 30);
    WindowGeometry expected = before;
    // The comma puts both additions under the one `if`; a case that doesn't drag keeps `before` as
    // its expectation.
    if (c.drags) expected.left += 40, expected.top += 30;
    for (const std::string& window : windows) {
      // The result is not used: after a timeout the geometry is read again, and the failure then
      // tells where the window really stands.
      WaitUntil([&] { return Screen().Geometry(window) == expected; }, 5s);
      const WindowGeometry now = Screen().Geometry(window);
      EXPECT_EQ(now, expected) << "at " << now.left << "," << now.top;
    }
  }
}

TEST_F(WineLauncherWindow, StartBtnStartsTheGameWithTheMarkerAndCloses) {
  // The probe is served as the game, under a folder with a space in its name, so the start also
  // has to cope with a blank in the path.
  const std::string game = ReadFileBytes(fs::path(build_) / "tests" / "windows" / "game_probe.exe");
  auto server = Serve({{"my game/game.exe", game}});
  Stamp(server->BaseUrl(), "my game/game.exe");
  std::unique_ptr<DisplayProcess> launcher;
  const auto windows = StartAndAwaitFirstRun(launcher, "my game");
  ASSERT_EQ(windows.size(), 2u);
  ASSERT_EQ(ReadFileBytes(GameFolder() / "my game" / "game.exe"), game);
  const WindowGeometry g = Screen().Geometry(windows[0]);
  Screen().Click(g.left + kStartCentre.x, g.top + kStartCentre.y);
  // WaitForExit gives an empty optional on a timeout, which equals no number, so a launcher that
  // stays open fails here too.
  EXPECT_EQ(launcher->WaitForExit(20s), 0);
  // The game runs in the launcher's folder, with the launcher's environment.
  const fs::path started = GameFolder() / "game_started.txt";
  // The probe creates the file before it writes its text, so existence alone would let the read
  // below find it empty.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(started) && fs::file_size(started) > 0; }, 20s));
  // The marker's value is a single blank; without the variable the probe would write "no
  // __wispUpdater__" instead.
  EXPECT_EQ(ReadFileBytes(started), "__wispUpdater__= ");
}

// A game that CreateProcessW refuses shows why (its path and the system's
// text, captioned with GetLastError's number) before the window closes.
TEST_F(WineLauncherWindow, StartBtnShowsWhyTheGameCannotStartAndStillCloses) {
  struct Case {
    const char* what;
    std::optional<std::string> game;  // none: missing
    const char* caption;
  } cases[] = {
      {"missing", std::nullopt, "2"},             // ERROR_FILE_NOT_FOUND
      {"not a program", "not run here", "193"},  // ERROR_BAD_EXE_FORMAT
  };
  auto server = Serve({{"readme.txt", "hello"}});
  Stamp(server->BaseUrl(), "my game/game.exe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(GameFolder() / "my game");
    if (c.game) WriteGameFolder(GameFolder(), {{"my game/game.exe", *c.game}});
    std::unique_ptr<DisplayProcess> launcher;
    const auto windows = StartAndAwaitFirstRun(launcher, "my game");
    ASSERT_EQ(windows.size(), 2u);
    const WindowGeometry g = Screen().Geometry(windows[0]);
    Screen().Click(g.left + kStartCentre.x, g.top + kStartCentre.y);
    ASSERT_TRUE(AnswerBox(c.caption)) << "no box captioned " << c.caption;
    EXPECT_EQ(launcher->WaitForExit(20s), 0);
  }
}

TEST_F(WineLauncherWindow, FullCheckBtnStartsAFullRun) {
  auto server = Serve({{"game.exe", "not run here"}, {"data/a.bin", GeneratedContent(5000, 2)}});
  Stamp(server->BaseUrl(), "game.exe");
  std::unique_ptr<DisplayProcess> launcher;
  const auto windows = StartAndAwaitFirstRun(launcher);
  ASSERT_EQ(windows.size(), 2u);
  const WindowGeometry g = Screen().Geometry(windows[0]);
  // Shows that the file was right before it is damaged, so that the later match can only come from
  // the full check.
  ASSERT_EQ(ReadFileBytes(GameFolder() / "data" / "a.bin"), GeneratedContent(5000, 2));
  // Changed behind the launcher's back: only a full check finds it.
  WriteGameFolder(GameFolder(), {{"data/a.bin", "damaged"}});
  Screen().Click(g.left + kFullCheck.x, g.top + kFullCheck.y);
  EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(GameFolder() / "data" / "a.bin") == GeneratedContent(5000, 2); },
                        30s));
  // Awaited after the file is restored: asked straight after the click, StartBtn might still be
  // enabled because the run had not begun.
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
  options.selfPaths = {"launcher.exe"};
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

// One launcher per game folder: a second one started while the first runs
// brings the first's windows forward and ends at once, with no box, leaving
// the folder as the first left it.
TEST_F(WineLauncherWindow, ASecondLauncherLeavesAHeldFolderAlone) {
  auto server = Serve({{"game.exe", "not run here"}, {"data/a.bin", GeneratedContent(5000, 1)}});
  Stamp(server->BaseUrl(), "game.exe");
  auto first = Start();
  ASSERT_EQ(LayerWindows().size(), 2u);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(GameFolder() / "data.dat"); }, 60s));
  const auto stateTime = fs::last_write_time(GameFolder() / "data.dat");
  auto second = Start();
  EXPECT_EQ(second->WaitForExit(60s), 0);
  EXPECT_TRUE(Screen().Windows("Launcher").empty()) << "no box";
  EXPECT_EQ(LayerWindows().size(), 2u) << "only the first launcher's two layers";
  EXPECT_EQ(fs::last_write_time(GameFolder() / "data.dat"), stateTime);
  EXPECT_FALSE(first->WaitForExit(0s)) << "the first launcher goes on";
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
    // Each case stamps over the launcher.exe of the case before, which has to have exited by then.
    StampProgram(fs::path(build_) / "app" / "launcher.exe", GameFolder() / "launcher.exe", c.settings, c.overrides);
    auto launcher = Start();
    for (const std::string& caption : c.captions) ASSERT_TRUE(AnswerBox(caption)) << "no box \"" << caption << "\"";
    EXPECT_EQ(launcher->WaitForExit(20s), 1);
  }
}

// The second start finds a damaged file and writes it again, from a launcher
// stamped with the operator's names: its windows' title and the shortcut's
// description are those.
TEST_F(WineLauncherWindow, WritesTheDesktopShortcutAtEveryStart) {
  const fs::path shortcut = WineDesktop() / "Mirra Game.lnk";
  fs::remove(shortcut);
  const std::vector<std::string> settings = {"--address", "http://127.0.0.1:9/", "--game", "game.exe",
                                             "--skip-desktop-icon", "0", "--shortcut", "Mirra Game"};
  const std::string launcher = WindowsPath(GameFolder() / "launcher.exe");
  struct Stamped {
    std::vector<std::string> names;
    std::string title, description;
  } starts[] = {{{}, "Mirra", "Play Mirra"},
                {{"--title", "Nordwind Online", "--shortcut-description", "Nordwind spielen"},
                 "Nordwind Online",
                 "Nordwind spielen"}};
  for (const Stamped& start : starts) {
    SCOPED_TRACE(start.title);
    StampProgram(fs::path(build_) / "app" / "launcher.exe", GameFolder() / "launcher.exe", settings, start.names);
    auto running = Start();
    std::optional<ShellLink> link;
    ASSERT_TRUE(WaitUntil([&] { return (link = ReadShellLink(ReadFileBytes(shortcut))).has_value(); }, 60s));
    EXPECT_EQ(link->target, launcher);
    EXPECT_EQ(link->workingFolder, WindowsPath(GameFolder()) + "\\");
    EXPECT_EQ(link->description, start.description);
    EXPECT_EQ(link->iconLocation, launcher);
    EXPECT_EQ(link->iconIndex, 0);
    EXPECT_TRUE(WaitUntil([&] { return Screen().Windows(start.title).size() == 2; }, 30s));
    StopWine();
    std::ofstream(shortcut, std::ios::trunc) << "damaged";
  }
}

}  // namespace

namespace {

// The support log on Windows: stamped on, a run against a server answering
// files.xml with 404 leaves its answer, cause and outcome in
// launcher-log.txt beside data.dat, without the address's password.
TEST_F(WineLauncherWindow, TheStampedSupportLogSaysWhyARunFailed) {
  FaultServer server;
  server.On("GET", "/files.xml", FaultResponse::HtmlError(404));
  const std::string base = server.BaseUrl();
  const std::string withUser = "http://operator:s3cret@" + base.substr(std::string("http://").size());
  StampProgram(fs::path(build_) / "app" / "launcher.exe", GameFolder() / "launcher.exe",
               {"--address", withUser, "--game", "game.exe", "--support-log", "1"});
  const fs::path log = GameFolder() / "launcher-log.txt";
  auto launcher = Start();
  ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(log).find(" outcome: ") != std::string::npos; }, 60s))
      << ReadFileBytes(log);
  const std::string written = ReadFileBytes(log);
  const std::string list = base + "files.xml";
  for (const std::string& line : std::vector<std::string>{
           " start: server " + base + ", game game.exe\n",
           " answer: GET " + list + " (the update list): HTTP status 404, HTTP response code said error\n",
           " cause: " + list + " (the update list): HTTP response code said error: ",
           " outcome: could not update files\n"})
    EXPECT_NE(written.find(line), std::string::npos) << "no \"" << line << "\" in\n" << written;
  EXPECT_EQ(written.find("s3cret"), std::string::npos) << written;
}

}  // namespace
