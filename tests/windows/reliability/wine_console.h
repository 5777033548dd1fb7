// The Wine tests' fixture: the Windows console front-end run under Wine,
// named by LAUNCHER_WINDOWS_CONSOLE and LAUNCHER_WINE (the test command's
// windows stage sets both); the tests skip without them.
#pragma once

#include <cstdlib>
#include <string>

#include "tests/integration/engine/run_harness.h"

class WineConsoleTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    const char* console = std::getenv("LAUNCHER_WINDOWS_CONSOLE");
    const char* wine = std::getenv("LAUNCHER_WINE");
    if (!console || !wine) GTEST_SKIP() << "LAUNCHER_WINDOWS_CONSOLE and LAUNCHER_WINE name no Windows build";
    console_ = console;
    wine_ = wine;
  }

  std::string console_, wine_;
};
