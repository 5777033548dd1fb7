// A run whose Execute is one step given by the test, with the headless
// controls of the window, in a temporary game folder that is the current
// directory while the test runs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "forms/controls.h"
#include "forms/stringlist.h"
#include "Units/Alprogressbar.h"
#include "Units/DownloaderThread.h"
#include "Units/Imgbtn.h"
#include "platform/mainthread.h"

// The base is constructed before step_, so the thread must not run until the constructor is done;
// RunStep calls Start after that.
class StepThread : public TDownloaderThread {
 public:
  StepThread(int64_t* stored, ITaskbarList3** taskbarSlot, const DownloadSettings& copied,
             std::function<void(TDownloaderThread&)> step)
      : TDownloaderThread(true, stored, taskbarSlot, copied), step_(std::move(step)) {}
  // The wait has to be here and not be left to the base: once this destructor is over, step_ and
  // this class's Execute are gone while the thread might still use them.
  ~StepThread() override { StopAndWait(); }

 protected:
  void Execute() override { step_(*this); }

 private:
  std::function<void(TDownloaderThread&)> step_;
};

class StepThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainThread::Bind();
    dir_ = std::filesystem::temp_directory_path() /
           ("step_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Kept so that TearDown can leave the folder before it deletes it; Windows refuses to remove a
    // current directory.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    // The position in this list is the status index: 3 is "Could not update files" and 4 is
    // "Downloading ".
    for (const char16_t* text : {u"Colus|Colus", u"Checking files, please wait...", u"Checking ",
                                 u"Could not update files", u"Downloading ", u"Extracting ", u"You may start the game",
                                 u"All files are up to date", u"Downloading updates list", u"Update Failed",
                                 u"Loading..."})
      strings_.Add(text);
  }
  void TearDown() override {
    // The run goes first, as it holds pointers to the controls and may use files in the folder.
    thread_.reset();
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }

  // The settings point at the fixture's own controls and strings, so they must outlive the run. An
  // address has to end with a slash, or the constructor of TDownloaderThread ends the process.
  DownloadSettings Settings(const std::u16string& address = u"http://127.0.0.1:1/") {
    return DownloadSettings{address,         u"game.exe",      false,      false,          0,
                            &lblStatus_,     &downloadStatus_, &speedStatus_, &file_progress_, &total_progress_,
                            &StartBtn_,      &FullCheckBtn_,   &SoftCheckBtn_, &strings_, {}};
  }

  // Runs `step` on a new run's thread; the test's thread serves its
  // synchronised steps while it waits.
  void RunStep(std::function<void(TDownloaderThread&)> step, const std::u16string& address = u"http://127.0.0.1:1/") {
    // The run is kept after it ends, so that a test can still ask it for results such as
    // TotalBytes.
    thread_ = std::make_unique<StepThread>(&storedTimestamp_, &taskbar_, Settings(address), std::move(step));
    thread_->Start();
    thread_->WaitFor();
    // Serves what is still queued when the thread has ended, so that the checks after RunStep see
    // the controls in their final state.
    MainThread::ServePending();
  }

  std::filesystem::path dir_, previous_;
  TLabel lblStatus_, downloadStatus_, speedStatus_;
  TALProgressBar file_progress_, total_progress_;
  TImgBtn StartBtn_, FullCheckBtn_, SoftCheckBtn_;
  TStringList strings_;
  int64_t storedTimestamp_ = 0;
  ITaskbarList3* taskbar_ = nullptr;
  // Declared last, so it is destroyed first, while the controls it points to still exist.
  std::unique_ptr<StepThread> thread_;
};
