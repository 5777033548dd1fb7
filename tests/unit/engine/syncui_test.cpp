#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "forms/controls.h"
#include "forms/stringlist.h"
#include "platform/files.h"
#include "platform/messagebox.h"
#include "platform/strings.h"
#include "platform/taskbar.h"
#include "Units/Alprogressbar.h"
#include "Units/DownloaderThread.h"
#include "Units/Imgbtn.h"

namespace {

// Writes into the fixture's log by reference, so its lines fall between those of the controls in
// the order they happen.
class RecordingTaskbar : public ITaskbarList3 {
 public:
  explicit RecordingTaskbar(std::vector<std::string>& log) : log_(log) {}
  void SetProgressValue(uint64_t completed, uint64_t total) override {
    log_.push_back("taskbar value " + std::to_string(completed) + "/" + std::to_string(total));
  }
  void SetProgressState(int state) override { log_.push_back("taskbar state " + std::to_string(state)); }

 private:
  std::vector<std::string>& log_;
};

// Headless controls as the window has them, each logging its changes.
class SyncUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char16_t* text : {u"Colus|Colus", u"Checking files, please wait...", u"Checking ",
                                 u"Could not update files", u"Downloading ", u"Extracting ", u"You may start the game",
                                 u"All files are up to date", u"Downloading updates list", u"Update Failed",
                                 u"Loading..."})
      strings.Add(text);
    Watch(lblStatus, "lblStatus");
    Watch(downloadStatus, "downloadStatus");
    Watch(speedStatus, "speedStatus");
    Watch(file_progress, "file_progress");
    Watch(total_progress, "total_progress");
    Watch(StartBtn, "StartBtn");
    Watch(FullCheckBtn, "FullCheckBtn");
    Watch(SoftCheckBtn, "SoftCheckBtn");
    DownloadSettings settings{u"http://127.0.0.1/", u"game.exe", false, false, 0,
                              &lblStatus, &downloadStatus, &speedStatus, &file_progress, &total_progress,
                              &StartBtn, &FullCheckBtn, &SoftCheckBtn, &strings, {}};
    thread = std::make_unique<TDownloaderThread>(true, &storedTimestamp, &taskbarSlot, settings);
    // Whatever the construction logged is dropped, so each test starts from an empty log.
    log.clear();
  }

  void Watch(TControl& control, const std::string& name) {
    // The name is captured by value, because the parameter is gone by the time the control
    // changes.
    control.OnInvalidate = [this, name](TControl&) { log.push_back(name); };
  }

  std::vector<std::string> log;
  TLabel lblStatus, downloadStatus, speedStatus;
  TALProgressBar file_progress, total_progress;
  TImgBtn StartBtn, FullCheckBtn, SoftCheckBtn;
  TStringList strings;
  int64_t storedTimestamp = 0;
  RecordingTaskbar taskbar{log};
  // The run is given the address of this pointer and not the pointer itself, so a test can take
  // the taskbar away after the construction.
  ITaskbarList3* taskbarSlot = &taskbar;
  std::unique_ptr<TDownloaderThread> thread;
};

TEST_F(SyncUiTest, AppliesEveryFieldInTheFixedOrder) {
  total_progress.SetMax(50);
  log.clear();
  thread->Ui()
      .SetSpeedText(u"1 KB/s")
      .SetDownloadText(u"1 MB of 2 MB (50%)")
      .SetTaskbarState(2)
      .SetTotalMax(200)
      .SetTotalPos(20)
      .SetFileMax(10)
      .SetFilePos(5)
      .SetDetailsVisible(false);
  thread->SetStatus(-4, u"data\\a.txt");
  thread->SyncUi();
  const std::vector<std::string> expected = {
      "downloadStatus", "speedStatus",          // detailsVisible
      "file_progress", "file_progress",         // position, maximum
      "total_progress", "taskbar value 20/50",  // the old maximum goes to the taskbar
      "total_progress", "taskbar state 2",      // maximum, state
      "lblStatus",                              // status
      "downloadStatus", "speedStatus",          // texts
  };
  EXPECT_EQ(log, expected);
  EXPECT_FALSE(downloadStatus.Visible());
  EXPECT_FALSE(speedStatus.Visible());
  EXPECT_EQ(file_progress.Position(), 5);
  EXPECT_EQ(file_progress.Max(), 10);
  EXPECT_EQ(total_progress.Position(), 20);
  EXPECT_EQ(total_progress.Max(), 200);
  EXPECT_EQ(lblStatus.Tag, -4);
  EXPECT_EQ(lblStatus.Caption(), u"Downloading " + StatusLinePath(u"data\\a.txt")) << "the desktop's own path form";
  EXPECT_EQ(downloadStatus.Caption(), u"1 MB of 2 MB (50%)");
  EXPECT_EQ(speedStatus.Caption(), u"1 KB/s");
}

TEST_F(SyncUiTest, NothingPendingChangesNothing) {
  // The first sync uses up the pending value, so the second has nothing left to apply, not even
  // the same value again.
  thread->Ui().SetFilePos(3);
  thread->SyncUi();
  log.clear();
  thread->SyncUi();
  EXPECT_TRUE(log.empty());
}

TEST_F(SyncUiTest, FieldSetTwiceIsAppliedOnceWithLastValue) {
  thread->Ui().SetTotalPos(1).SetTotalPos(7);
  thread->SyncUi();
  // The 100 is the maximum the bar has when no test sets one.
  EXPECT_EQ(log, (std::vector<std::string>{"total_progress", "taskbar value 7/100"}));
}

TEST_F(SyncUiTest, WithoutTaskbarBarsStillUpdate) {
  // The slot is read at the sync, not at the construction, so clearing it here is enough. The
  // taskbar state is then dropped without an error.
  taskbarSlot = nullptr;
  thread->Ui().SetTotalPos(4).SetTotalMax(8).SetTaskbarState(2);
  thread->SyncUi();
  EXPECT_EQ(log, (std::vector<std::string>{"total_progress", "total_progress"}));
  EXPECT_EQ(total_progress.Position(), 4);
  EXPECT_EQ(total_progress.Max(), 8);
}

TEST_F(SyncUiTest, StatusIndexAndLiteralText) {
  thread->SetStatus(3);
  thread->SyncUi();
  EXPECT_EQ(lblStatus.Caption(), u"Could not update files");
  EXPECT_EQ(lblStatus.Tag, 3);

  // Index 8 has a text of its own, "Downloading updates list", so an empty caption can only come
  // from the literal text.
  thread->SetStatus(8);
  thread->Ui().SetStatusText(u"");
  thread->SyncUi();
  EXPECT_EQ(lblStatus.Caption(), u"") << "the literal text is applied after the index";
  EXPECT_EQ(lblStatus.Tag, 8) << "and leaves the index";
}

TEST_F(SyncUiTest, StatusComposedFromTheCurrentLanguageAtSyncTime) {
  thread->SetStatus(-4, u"a.txt");
  // The list is replaced between SetStatus and SyncUi. Its fifth entry, index 4, is the one with
  // "%s", and the caption must follow it and not the English entry that was there when the status
  // was set.
  strings.Clear();
  for (const char16_t* text : {u"Colus|Colus", u"1", u"2", u"3", u"\u062A\u062D\u0645\u064A\u0644 %s"}) strings.Add(text);
  thread->SyncUi();
  EXPECT_EQ(lblStatus.Caption(), u"\u062A\u062D\u0645\u064A\u0644 a.txt");
}

TEST_F(SyncUiTest, SyncButtonsSetsAllThreeInOrder) {
  thread->SetButtonsEnabled(false);
  thread->SyncButtons();
  // Both changes of a button come before the first change of the next one.
  EXPECT_EQ(log, (std::vector<std::string>{"StartBtn", "StartBtn", "FullCheckBtn", "FullCheckBtn", "SoftCheckBtn",
                                           "SoftCheckBtn"}));
  EXPECT_FALSE(StartBtn.EnabledCopy());
  EXPECT_EQ(SoftCheckBtn.State(), ibsDisabled);
  thread->SetButtonsEnabled(true);
  thread->SyncButtons();
  EXPECT_TRUE(FullCheckBtn.Enabled());
  EXPECT_EQ(FullCheckBtn.State(), ibsUp);
}

TEST_F(SyncUiTest, StatusIndexOutsideTheListRaisesRangeError) {
  strings.Clear();
  // Only index 0 is left, so 8 lies past the end. SyncUi runs on the test's own thread here, which
  // lets the exception reach the check.
  strings.Add(u"only the font entry");
  thread->SetStatus(8);
  EXPECT_ANY_THROW(thread->SyncUi());
}

// A bad address ends the process with exit code 1 after its box.
TEST(TDownloaderThreadDeathTest, AddressMustEndWithSlash) {
  // The four cases are no text at all, a host without a slash, a path without one at its end, and
  // a backslash, which does not count as a slash.
  for (const char16_t* address : {u"", u"http://127.0.0.1", u"http://127.0.0.1/x", u"http://127.0.0.1\\"}) {
    DownloadSettings settings;
    settings.address = address;
    int64_t stored = 0;
    // The death test runs its statement in a child process, so the handler set there does not stay
    // for other tests, and the pattern is matched against what the child wrote to standard error.
    ITaskbarList3* none = nullptr;
    // The box as text: on Windows a box without a handler is a dialog.
    EXPECT_EXIT((SetMessageBoxHandler(PrintToStandardError), TDownloaderThread(true, &stored, &none, settings)),
                ::testing::ExitedWithCode(1),
                "\\[error\\] Error: Address is not ending with \"/\"! \\(Did you use Skinwright\\?\\)")
        << Utf16ToUtf8(address);
  }
}

}  // namespace
