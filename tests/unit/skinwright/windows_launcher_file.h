// The fixture of the tests that stamp a Windows launcher: launcher.exe in a
// folder of its own, written and read back whole.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class WindowsLauncherFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/skinwright-pe-XXXXXX";
    folder = mkdtemp(pattern);
    launcher = folder + "/launcher.exe";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  void Write(const std::string& bytes) { std::ofstream(launcher, std::ios::binary | std::ios::trunc) << bytes; }
  std::string Read() {
    std::ifstream file(launcher, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  std::string folder, launcher;
};
