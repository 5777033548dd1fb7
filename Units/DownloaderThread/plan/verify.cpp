// Local file verification: which entries of the run's list must be fetched.
#include <limits>
#include <memory>
#include <vector>

#include "platform/messagebox.h"
#include "platform/strings.h"
#include "Units/Alprogressbar.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/unpack/codec.h"

bool FileMd5(const std::u16string& path, Md5Digest& digest) {
  TFileHandle file = TFileHandle::OpenRead(path);
  if (!file.IsOpen()) {
    MessageBox(DisplayPath(path), IntToStr(file.Error()), MB_OK);
    return false;
  }
  TMd5 md5;
  std::vector<char> buffer(65536);
  // A read error ends the loop like the end of the file.
  for (long long count; (count = file.Read(buffer.data(), buffer.size())) > 0;)
    md5.Update(buffer.data(), static_cast<std::size_t>(count));
  digest = md5.Final();
  return true;
}

namespace {

// One worker of a check. Workers take entries one at a time from the shared
// next index, under the shared mutex, until they reach an entry of size -1.
class TCheckerThread : public TThread {
 public:
  TCheckerThread(bool createSuspended, TALProgressBar* progressBar, TMutex* sharedMutex, int32_t* sharedIndex,
                 std::vector<File>* list, bool full)
      : TThread(createSuspended), fullCheck(full), files(list), nextIndex(sharedIndex), mutex(sharedMutex),
        bar(progressBar) {
    StartUnlessSuspended();
  }
  ~TCheckerThread() override { StopAndWait(); }

 protected:
  // Runs on the checker thread.
  void Execute() override {
    for (;;) {
      mutex->Acquire();
      position = static_cast<uint32_t>(*nextIndex);
      File& entry = (*files)[static_cast<std::size_t>(position)];
      if (entry.size != File::kUpToDate) ++*nextIndex;
      // Queued, not synchronised: a worker never waits for the main thread
      // while it holds the mutex.
      Queue([bar = bar, shown = position] { bar->SetPosition(shown); });
      mutex->Release();

      if (entry.size == File::kUpToDate) return;
      if (!FileExists(entry.path)) continue;  // missing: fetch it
      if (entry.once || (!fullCheck && !entry.critical)) {
        entry.size = File::kUpToDate;
        continue;
      }
      Synchronize([bar = bar, shown = position] { bar->SetPosition(shown); });
      Md5Digest digest;
      if (!FileMd5(entry.path, digest)) continue;
      if (digest == entry.hash) {
        entry.size = File::kUpToDate;
      } else {
        entry.localKnown = true;
        entry.localHash = digest;
      }
    }
  }

 private:
  bool fullCheck;
  std::vector<File>* files;
  int32_t* nextIndex;
  TMutex* mutex;
  TALProgressBar* bar;
  int64_t position = 0;
};

}  // namespace

void TDownloaderThread::VerifyFiles(std::vector<File>& list, bool fullCheck) {
  if (Terminated()) return;
  SetStatus(stCheckingFiles);
  ui.SetTotalMax(static_cast<int64_t>(list.size())).SetTotalPos(0);
  ApplyUi();

  auto mutex = std::make_unique<TMutex>();
  int32_t nextIndex = 0;
  list.push_back(File::EndMarker());
  std::vector<std::unique_ptr<TCheckerThread>> workers;
  for (unsigned k = 0; k < budget.checkers; ++k)
    workers.push_back(
        std::make_unique<TCheckerThread>(false, settings.total_progress, mutex.get(), &nextIndex, &list, fullCheck));
  // Waited for in reverse order of creation.
  while (!workers.empty()) {
    workers.back()->WaitFor();
    workers.pop_back();
  }

  totalBytes = 0;
  std::erase_if(list, [&](const File& entry) {
    if (entry.size == File::kUpToDate) return true;
    // Sizes are never negative here; a sum past the 64-bit range stays at
    // its largest value rather than wrapping to a negative total.
    constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
    totalBytes = entry.size > kLargest - totalBytes ? kLargest : totalBytes + entry.size;
    return false;
  });
  if (!list.empty()) list.push_back(File::EndMarker());

  ui.SetStatusText(u"");
  ApplyUi();
}
