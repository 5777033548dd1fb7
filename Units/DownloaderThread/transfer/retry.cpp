// Requests asked again when the connection is cut, times out or stalls: a
// bounded number of times, after growing pauses. A large file's GET asks
// for the rest from the last block end whose output is already in the
// temporary (a Range request); a batch asks download.php for the files that
// did not arrive whole. Nothing received and checked is fetched again, and
// only a file whose MD5 matches takes its place; the previous copy stays
// until then.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/plan/requests.h"
#include "Units/DownloaderThread/resume/resume_point.h"
#include "Units/DownloaderThread/unpack/job.h"
#include "Units/DownloaderThread/unpack/one_thread.h"

namespace {

int retryCount = 3;
std::chrono::milliseconds firstPause{2000};

// Failures of the connection, not of the file: worth asking again.
bool ConnectionFailed(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

// "Content-Range: bytes FIRST-LAST/TOTAL" (or "*" as TOTAL): FIRST, or -1.
int64_t RangeStartOf(std::string_view line) {
  constexpr std::string_view kName = "content-range:";
  if (line.size() < kName.size()) return -1;
  for (std::size_t i = 0; i < kName.size(); ++i)
    if ((line[i] >= 'A' && line[i] <= 'Z' ? line[i] + ('a' - 'A') : line[i]) != kName[i]) return -1;
  std::size_t i = kName.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (line.substr(i, 6) != "bytes ") return -1;
  i += 6;
  int64_t first = 0;
  const std::size_t digits = i;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && i - digits < 18; ++i) first = first * 10 + (line[i] - '0');
  return i > digits && i < line.size() && line[i] == '-' ? first : -1;
}

}  // namespace

void SetTransferRetries(int count, std::chrono::milliseconds pause) {
  retryCount = std::max(0, count);
  firstPause = pause;
}

// On the update worker, inside curl_easy_perform of a request that asked
// for a range: the range the answer says it carries.
size_t TDownloaderThread::RangeHeaderCallback(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<TDownloaderThread*>(user);
  const std::string_view line(data, size * count);
  // Each answer's headers start with its status line (a redirect's too).
  if (line.substr(0, 5) == "HTTP/") self->rangeAnswered = -1;
  if (const int64_t first = RangeStartOf(line); first >= 0) self->rangeAnswered = first;
  return size * count;
}

// The first piece of the answer to a repeated request: the rest of the
// object from the resume point goes on into the kept temporary; the whole
// object (a server that ignores ranges) starts the file again; anything
// else (an error page, a range that is not the one asked for) fails this
// attempt as a cut would.
bool TDownloaderThread::TakeRetryAnswer() {
  retryAnswer = false;
  long status = 0;
  curl_easy_getinfo(retryTransfer, CURLINFO_RESPONSE_CODE, &status);
  const ResumePoint* point = rangeAsked ? KeptPoint() : nullptr;
  if (status == 206 && point && rangeAnswered == point->RangeStart()) {
    RewindReceived(objectReceived + point->RangeStart());
    SetStatus(stDownloadingFile, (*list_)[current].path);
    return true;
  }
  if (status == 200) {
    if (rangeAsked) {
      CloseStream();
      DropResumedJob();
    }
    RewindReceived(objectReceived);
    return true;
  }
  retryRefused = true;
  return false;
}

// Where the kept temporary of the object being fetched ends: the pool's or
// the one-thread path's.
const ResumePoint* TDownloaderThread::KeptPoint() const {
  return resumedJob ? &*resumedJob->resumePoint : CurrentResumePoint();
}

void TDownloaderThread::DropResumedJob() {
  if (!resumedJob) return;
  if (resumedJob->keptFile.IsOpen()) {
    resumedJob->keptFile.Close();
    DiscardTemporary(resumedJob->temporary);
  }
  resumedJob.reset();
}

// The total bar and the size text go back to what is still to be fetched.
void TDownloaderThread::RewindReceived(int64_t to) {
  received = to;
  sampleReceived = std::min(sampleReceived, received);
  ui.SetTotalPos(received);
}

// Whether the failed transfer is worth asking again: the connection failed,
// or the answer to a repeated request was refused, and no file failed on
// its own. An answer to a repeated request without a body is judged here.
bool TDownloaderThread::TransferWasCut(CURL* transfer) {
  if (retryAnswer) {
    retryAnswer = false;
    long status = 0;
    curl_easy_getinfo(transfer, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200 && status != 206) retryRefused = true;
  }
  return !fileFailed && (ConnectionFailed(static_cast<CURLcode>(lastTransferCode)) || retryRefused ||
                         (lastTransferCode == CURLE_OK && unfinishedAtEnd));
}

// Waits before the next attempt, less when the run is asked to stop: false
// then.
bool TDownloaderThread::PauseBeforeAttempt(int attempt) {
  const auto until = std::chrono::steady_clock::now() + firstPause * (1 << attempt);
  while (std::chrono::steady_clock::now() < until && !Terminated())
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(firstPause, std::chrono::milliseconds(50)));
  return !Terminated();
}

// The batch of the entries [begin, end); after a cut, the entries from the
// first that did not arrive whole are asked for again. The files that did
// wait in finishedFiles with the others.
bool TDownloaderThread::TransferBatch(std::size_t begin, std::size_t end) {
  objectReceived = received;
  for (int attempt = 0;; ++attempt) {
    const std::string batchBody = BatchBody(BatchNameList(*list_, begin, end));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, batchBody.c_str());
    retryAnswer = attempt > 0;
    rangeAsked = false;
    retryRefused = false;
    retryTransfer = handle;
    if (PerformFileTransfer(handle, end, false)) return true;
    if (!TransferWasCut(handle) || attempt >= retryCount || Terminated() || current < begin || current >= end)
      return false;
    // The file being received starts again; the bar goes back to it.
    CloseStream();
    for (; begin < current; ++begin) objectReceived += std::max<int64_t>(0, (*list_)[begin].size);
    RewindReceived(objectReceived);
    SetStatus(stResumingFile, (*list_)[current].path);
    ApplyUi();
    if (!PauseBeforeAttempt(attempt)) return false;
  }
}

bool TDownloaderThread::TransferOneLarge(CURL* single) {
  const File& entry = (*list_)[current];
  objectReceived = received;
  const auto fail = [&] {
    DropResumedJob();
    resumableTransfer = false;
    return false;
  };
  for (int attempt = 0;; ++attempt) {
    TrackBlockEnds(true);
    resumableTransfer = true;
    const ResumePoint* point = attempt > 0 ? KeptPoint() : nullptr;
    const std::string range = point ? std::to_string(point->RangeStart()) + "-" : std::string();
    curl_easy_setopt(single, CURLOPT_RANGE, point ? range.c_str() : nullptr);
    curl_easy_setopt(single, CURLOPT_HEADERFUNCTION, point ? &TDownloaderThread::RangeHeaderCallback : nullptr);
    curl_easy_setopt(single, CURLOPT_HEADERDATA, point ? this : nullptr);
    // The first answer is taken as ever; a repeated request's is judged.
    retryAnswer = attempt > 0;
    rangeAsked = point != nullptr;
    rangeAnswered = -1;
    retryRefused = false;
    retryTransfer = single;
    if (!point) RewindReceived(objectReceived);
    // A temporary the one-thread path kept goes on there, with its
    // decompressor; one the pool kept, on the pool.
    onlyOneThread = point != nullptr && !resumedJob;
    const bool ok = PerformFileTransfer(single, current + 1);
    onlyOneThread = false;
    TrackBlockEnds(false);
    resumableTransfer = false;
    if (ok) {
      DropResumedJob();
      return true;
    }
    if (!TransferWasCut(single) || attempt >= retryCount || Terminated()) return fail();
    if (!resumedJob && !KeepForResume()) RewindReceived(objectReceived);
    SetStatus(stResumingFile, entry.path);
    ApplyUi();
    if (!PauseBeforeAttempt(attempt)) return fail();
  }
}
