// TDownloaderThread: one update run on its own worker thread. The run never
// touches a control: it stages changes in `ui` and hands them to the main
// thread through SyncUi and SyncButtons, run with Synchronize.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "Units/DownloaderThread_types.h"

class ITaskbarList3;
class TFileHandle;

class TDownloaderThread : public TThread {
 public:
  // Ends the process with exit code 1, after its message box, when the
  // address is empty or does not end with "/".
  TDownloaderThread(bool createSuspended, int64_t* storedTimestamp, ITaskbarList3** taskbar,
                    const DownloadSettings& settings);
  ~TDownloaderThread() override;

  // Stages a status index; the argument counts only for a negative index.
  void SetStatus(int32_t index, const std::u16string& argument = {});

  // Main thread only, always through Synchronize from the run's thread.
  void SyncUi();
  void SyncButtons();
  // The entry of the window's string list; main thread only.
  const std::u16string& StatusString(int32_t index) const;

  UiState& Ui() { return ui; }
  bool ButtonsEnabled() const { return buttonsEnabled; }
  void SetButtonsEnabled(bool value) { buttonsEnabled = value; }

 protected:
  void Execute() override;

 private:
  // The settings, copied.
  DownloadSettings settings;
  ITaskbarList3** taskbar;
  int64_t* storedTimestamp;
  int64_t startCounter = 0, nowCounter = 0, counterFrequency = 0;
  bool buttonsEnabled = false;
  std::size_t current = 0;  // index of the entry being received in `files`
  int32_t bzStatus = 0;
  bool digestMismatch = false;
  std::string url;
  std::string body;
  int64_t received = 0, totalBytes = 0, sampleReceived = 0;
  UiState ui;
  std::vector<File> files;  // the run's list
};
