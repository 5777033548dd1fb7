// The Windows build's in-process tests that need windows (the embedded
// browser in the control layer, the taskbar progress of an update) run in
// tests/windows' windows_window.exe, where a Wine session without a display
// skips them: here they run in one session on the tests' display.
#include "tests/windows/gui/wine_launcher.h"

namespace {

TEST_F(WineLauncherWindow, InProcessWindowTestsPassOnADisplay) {
  const fs::path program = fs::path(build_) / "tests" / "windows" / "windows_window.exe";
  ASSERT_TRUE(fs::exists(program)) << program;
  const fs::path report = temp / "report.xml";
  auto tests = RunWindowsProgram({WindowsPath(program), "--gtest_filter=ControlLayerBrowser.*:TaskbarProgress.*",
                                  "--gtest_output=xml:" + WindowsPath(report)},
                                 temp.Path());
  const auto exit = tests->WaitForExit(120s);
  ASSERT_TRUE(exit.has_value()) << "the tests did not end within two minutes";
  EXPECT_EQ(*exit, 0) << "windows_window.exe failed (its output is above)";
  const std::string xml = ReadFileBytes(report);
  EXPECT_NE(xml.find("TaskbarProgress"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("result=\"skipped\""), std::string::npos) << "a test found no display:\n" << xml;
}

}  // namespace
