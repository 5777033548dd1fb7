#include "Units/DownloaderThread.h"

#include <curl/curl.h>

#include <cstdio>

#include "forms/controls.h"
#include "forms/stringlist.h"
#include "platform/counter.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/taskbar.h"
#include "Units/Alprogressbar.h"
#include "Units/DownloaderThread_stream.h"
#include "Units/Imgbtn.h"

TDownloaderThread::TDownloaderThread(bool createSuspended, int64_t* storedTimestampSlot, ITaskbarList3** taskbarSlot,
                                     const DownloadSettings& copied)
    : TThread(true),
      settings(copied),
      taskbar(taskbarSlot),
      storedTimestamp(storedTimestampSlot),
      checkerCount(TThread::ProcessorCount()) {
  if (settings.address.empty() || settings.address.back() != u'/') {
    MessageBox(u"Address is not ending with \"/\"! (Did you use Skinwright?)", u"Error", MB_ICONERROR);
    ExitProcess(1);
  }
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fprintf(stderr, "curl_global_init(CURL_GLOBAL_DEFAULT) failed\n");
    ExitProcess(1);
  }
  counterFrequency = QueryPerformanceFrequency();
  ResetDecompressionAllocators();
  if (!createSuspended) Start();
}

TDownloaderThread::~TDownloaderThread() {
  // Execute uses the members below: the thread must have ended first.
  StopAndWait();
  curl_global_cleanup();
}

void TDownloaderThread::SetStatus(int32_t index, const std::u16string& argument) { ui.SetStatus(index, argument); }

const std::u16string& TDownloaderThread::StatusString(int32_t index) const { return settings.strings->Strings(index); }

void TDownloaderThread::SyncUi() {
  if (ui.detailsVisible.pending) {
    settings.downloadStatus->SetVisible(ui.detailsVisible.value);
    settings.speedStatus->SetVisible(ui.detailsVisible.value);
    ui.detailsVisible.pending = false;
  }
  if (ui.filePos.pending) {
    settings.file_progress->SetPosition(ui.filePos.value);
    ui.filePos.pending = false;
  }
  if (ui.fileMax.pending) {
    settings.file_progress->SetMax(ui.fileMax.value);
    ui.fileMax.pending = false;
  }
  if (ui.totalPos.pending) {
    settings.total_progress->SetPosition(ui.totalPos.value);
    // The bar as it stands now: a maximum pending in this sync is not yet in it.
    if (taskbar && *taskbar)
      (*taskbar)->SetProgressValue(static_cast<uint64_t>(settings.total_progress->Position()),
                                   static_cast<uint64_t>(settings.total_progress->Max()));
    ui.totalPos.pending = false;
  }
  if (ui.totalMax.pending) {
    settings.total_progress->SetMax(ui.totalMax.value);
    ui.totalMax.pending = false;
  }
  if (ui.taskbarState.pending) {
    if (taskbar && *taskbar) (*taskbar)->SetProgressState(ui.taskbarState.value);
    ui.taskbarState.pending = false;
  }
  if (ui.status.pending) {
    const int32_t n = ui.status.value.index;
    settings.lblStatus->Tag = n;
    settings.lblStatus->SetCaption(n > 0 ? StatusString(n) : ComposeStatus(StatusString(-n), ui.status.value.argument));
    ui.status.pending = false;
  }
  if (ui.statusText.pending) {
    settings.lblStatus->SetCaption(ui.statusText.value);
    ui.statusText.pending = false;
  }
  if (ui.downloadText.pending) {
    settings.downloadStatus->SetCaption(ui.downloadText.value);
    ui.downloadText.pending = false;
  }
  if (ui.speedText.pending) {
    settings.speedStatus->SetCaption(ui.speedText.value);
    ui.speedText.pending = false;
  }
}

void TDownloaderThread::SyncButtons() {
  settings.StartBtn->SetEnabled(buttonsEnabled);
  settings.FullCheckBtn->SetEnabled(buttonsEnabled);
  settings.SoftCheckBtn->SetEnabled(buttonsEnabled);
}

