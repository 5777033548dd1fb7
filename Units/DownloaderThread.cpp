#include "Units/DownloaderThread.h"

#include <curl/curl.h>

#include <cstdio>

#include "forms/controls.h"
#include "forms/stringlist.h"
#include "platform/counter.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/taskbar.h"
#include "Units/Alprogressbar.h"
#include "Units/DownloaderThread/unpack/one_thread.h"
#include "Units/DownloaderThread/unpack/pool.h"
#include "Units/Imgbtn.h"

TDownloaderThread::TDownloaderThread(bool createSuspended, int64_t* storedTimestampSlot, ITaskbarList3** taskbarSlot,
                                     const DownloadSettings& copied)
    : TThread(true),
      settings(copied),
      taskbar(taskbarSlot),
      storedTimestamp(storedTimestampSlot),
      budget(CurrentRunBudget()) {
  if (settings.address.empty() || settings.address.back() != u'/') {
    MessageBox(u"Address is not ending with \"/\"! (Did you use Skinwright?)", u"Error", MB_ICONERROR);
    ExitProcess(1);
  }
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fprintf(stderr, "curl_global_init(CURL_GLOBAL_DEFAULT) failed\n");
    ExitProcess(1);
  }
  counterFrequency = QueryPerformanceFrequency();
  // The pools' threads take and free blocks of a megabyte in turn: each
  // goes back to the system, so the run's memory stays within its budget.
  ReturnLargeBlocksToTheSystem();
  ResetDecompressionAllocators();
  if (!createSuspended) Start();
}

TDownloaderThread::~TDownloaderThread() {
  // Execute uses the members below: the thread must have ended first.
  StopAndWait();
  // Pairs with the constructor's curl_global_init, and must follow the wait because a running
  // transfer still needs libcurl's global state.
  curl_global_cleanup();
}

// Every argument is a manifest path, shown in the player's own path form.
void TDownloaderThread::SetStatus(int32_t index, const std::u16string& argument) {
  lastStatus = index;
  ui.SetStatus(index, StatusLinePath(argument));
}

const std::u16string& TDownloaderThread::StatusString(int32_t index) const {
  return StatusEntry(*settings.strings, index);
}

namespace {

// Applies a staged value once and lowers its pending flag.
template <typename T, typename Apply>
void ApplyPending(Pending<T>& field, Apply apply) {
  if (!field.pending) return;
  apply(field.value);
  // Lowered only after apply returns, so a change whose apply throws stays pending.
  field.pending = false;
}

}  // namespace

void TDownloaderThread::SyncUi() {
  ApplyPending(ui.detailsVisible, [&](bool visible) {
    settings.downloadStatus->SetVisible(visible);
    settings.speedStatus->SetVisible(visible);
  });
  ApplyPending(ui.filePos, [&](int64_t v) { settings.file_progress->SetPosition(v); });
  ApplyPending(ui.fileMax, [&](int64_t v) { settings.file_progress->SetMax(v); });
  ApplyPending(ui.totalPos, [&](int64_t v) {
    settings.total_progress->SetPosition(v);
    // The bar as it stands now: a maximum pending in this sync is not yet in it.
    if (taskbar && *taskbar)
      (*taskbar)->SetProgressValue(static_cast<uint64_t>(settings.total_progress->Position()),
                                   static_cast<uint64_t>(settings.total_progress->Max()));
  });
  ApplyPending(ui.totalMax, [&](int64_t v) { settings.total_progress->SetMax(v); });
  // The slot is read again at each sync, so a taskbar interface stored there after construction is
  // still picked up.
  ApplyPending(ui.taskbarState, [&](int32_t state) {
    if (taskbar && *taskbar) (*taskbar)->SetProgressState(state);
  });
  ApplyPending(ui.status, [&](const UiState::Status& status) {
    const int32_t n = status.index;
    settings.lblStatus->Tag = n;
    // The sign picks the form: 5 shows string 5 as it is, while -5 puts the argument into string
    // 5. Tag keeps the signed value.
    settings.lblStatus->SetCaption(n > 0 ? StatusString(n) : ComposeStatus(StatusString(-n), status.argument));
  });
  // Applied after the status, so when both are pending this text is the caption that remains,
  // while Tag still holds the status index.
  ApplyPending(ui.statusText, [&](const std::u16string& text) { settings.lblStatus->SetCaption(text); });
  ApplyPending(ui.downloadText, [&](const std::u16string& text) { settings.downloadStatus->SetCaption(text); });
  ApplyPending(ui.speedText, [&](const std::u16string& text) { settings.speedStatus->SetCaption(text); });
}

void TDownloaderThread::SyncButtons() {
  settings.StartBtn->SetEnabled(buttonsEnabled);
  settings.FullCheckBtn->SetEnabled(buttonsEnabled);
  settings.SoftCheckBtn->SetEnabled(buttonsEnabled);
}

