// Requests asked again when the connection is cut, times out or stalls: at
// once after an attempt that got further, and a bounded number of times,
// after growing pauses, while attempts get no further. A large file's GET asks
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
#include "platform/files.h"
#include "platform/process.h"
#include "Units/DownloaderThread/plan/requests.h"
#include "Units/DownloaderThread/resume/resume_point.h"
#include "Units/DownloaderThread/resume/resume_state.h"
#include "Units/DownloaderThread/unpack/job.h"
#include "Units/DownloaderThread/unpack/one_thread.h"
#include "Units/DownloaderThread/unpack/pool.h"

namespace {

int retryCount = 3;
// A batch's file larger than this, cut in an attempt that brought nothing
// whole, is asked for alone the next time.
constexpr int64_t kAloneAfterCut = 1 << 20;
// An object fetched alone up to this size is not resumed after a cut.
constexpr int64_t kSmallObject = 64 << 10;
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
  // An error status: asked again only when the server may get over it.
  if (lastTransferCode == CURLE_HTTP_RETURNED_ERROR) return !fileFailed && ServerMayRecover(HttpStatus(transfer));
  if (statusRefused) return false;
  if (retryAnswer) {
    retryAnswer = false;
    long status = 0;
    curl_easy_getinfo(transfer, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200 && status != 206) retryRefused = true;
  }
  return !fileFailed && (ConnectionFailed(static_cast<CURLcode>(lastTransferCode)) || retryRefused ||
                         (lastTransferCode == CURLE_OK && unfinishedAtEnd));
}

// Waits before the next attempt after `stuck` attempts in a row that got no
// further: not at all after one that did, then the first pause, twice that,
// and so on; less when the run is asked to stop: false then.
bool TDownloaderThread::PauseBeforeAttempt(int stuck) {
  Log("retry", AddressForLog(url) + (stuck == 0 ? " asked again at once: the last attempt got further"
                                                 : " asked again after " + std::to_string(stuck) +
                                                       " attempts in a row that got no further"));
  if (stuck == 0) return !Terminated();
  const auto until = std::chrono::steady_clock::now() + firstPause * (1 << std::min(stuck - 1, 16));
  while (std::chrono::steady_clock::now() < until && !Terminated())
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(firstPause, std::chrono::milliseconds(50)));
  return !Terminated();
}

// The patch step's requests are asked again as the batches below are: for
// the patches from the first that did not arrive whole, at once after an
// attempt that got further, else after the growing pauses, as many times as
// a batch. Any other ending (a patch refused, the run asked to stop) is
// final, and what did not arrive is fetched whole.
bool TDownloaderThread::AskPatchesAgain(int code, bool refused, bool further, int& stuck) {
  if (Terminated() || !(ConnectionFailed(static_cast<CURLcode>(code)) || refused)) return false;
  stuck = further ? 0 : stuck + 1;
  if (retryCount == 0 || stuck > retryCount) return false;
  return PauseBeforeAttempt(stuck);
}

// The batch of the entries [begin, end); after a cut, the entries from the
// first that did not arrive whole are asked for again. The files that did
// wait in finishedFiles with the others.
bool TDownloaderThread::TransferBatch(std::size_t begin, std::size_t end) {
  if (batchesAsGets) return TransferOneByOne(end);
  objectReceived = received;
  for (int attempt = 0, stuck = 0;; ++attempt) {
    const std::string batchBody = BatchBody(BatchNameList(*list_, begin, end));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, batchBody.c_str());
    retryAnswer = attempt > 0;
    rangeAsked = false;
    retryRefused = false;
    retryTransfer = handle;
    if (PerformFileTransfer(handle, end, false)) return true;
    // A static host or a CDN without PHP: this batch and the rest of the
    // run's come one plain GET a file, as large files do.
    if (const long status = HttpStatus(handle);
        lastTransferCode == CURLE_HTTP_RETURNED_ERROR && BatchEndpointMissing(status) && !Terminated()) {
      batchesAsGets = true;
      NoteFailure(AddressForLog(url) + " answered HTTP status " + std::to_string(status) +
                  ": the files of its batches are fetched one GET each");
      CloseStream();
      RewindReceived(objectReceived);
      return TransferOneByOne(end);
    }
    if (!TransferWasCut(handle) || Terminated() || current < begin || current >= end) return false;
    // An attempt that brought files whole has got further: the next goes at
    // once. Only attempts that got nothing further count, and wait.
    stuck = current > begin ? 0 : stuck + 1;
    if (retryCount == 0 || stuck > retryCount) return false;
    // The file being received starts again; the bar goes back to it.
    CloseStream();
    for (; begin < current; ++begin) objectReceived += std::max<int64_t>(0, (*list_)[begin].size);
    RewindReceived(objectReceived);
    SetStatus(stResumingFile, (*list_)[current].path);
    ApplyUi();
    if (!PauseBeforeAttempt(stuck)) return false;
    // A batch starts its cut file again from the first byte: a large one
    // that a cut stopped with nothing else arrived comes alone, with a GET
    // that goes on from where a cut stops it, and waits in finishedFiles
    // with the batch's files.
    if (stuck > 0 && (*list_)[current].size > kAloneAfterCut) {
      if (!TransferAlone()) return false;
      for (; begin < current; ++begin) objectReceived += std::max<int64_t>(0, (*list_)[begin].size);
      RewindReceived(objectReceived);
      stuck = 0;
      if (current >= end) return true;
    }
  }
}

// The entries of a batch from `current` to `end`, each with a GET of its
// own on one connection; each waits in finishedFiles with the batch's.
bool TDownloaderThread::TransferOneByOne(std::size_t end) {
  CURL* single = curl_easy_init();
  if (!single) return false;
  bool transferred = true;
  while (transferred && current < end) {
    objectReceived = received;
    transferred = TransferAlone(single);
  }
  curl_easy_cleanup(single);
  return transferred;
}

// The entry `current` of a batch with a GET of its own, as a large file is
// fetched; the batch's request stays set on the run's handle.
bool TDownloaderThread::TransferAlone() {
  CURL* single = curl_easy_init();
  if (!single) return false;
  const bool transferred = TransferAlone(single);
  curl_easy_cleanup(single);
  return transferred;
}

bool TDownloaderThread::TransferAlone(CURL* single) {
  const std::string batchUrl = url;
  url = SingleFileUrl(settings.address, (*list_)[current].path);
  curl_easy_setopt(single, CURLOPT_URL, url.c_str());
  const bool transferred = TransferOneLarge(single, false);
  url = batchUrl;
  return transferred;
}

// The temporary and the state a cut download of `entry` left in an earlier
// run, when the state reads back, is the state of the object the list names
// now, and the temporary's first bytes have the digest it notes: kept as an
// unfinished object to go on from. Anything else is removed.
std::shared_ptr<UnpackJob> TDownloaderThread::KeptByAnEarlierRun(const File& entry, const std::u16string& target) {
  const std::string statePath = ResumeStatePath(target), temporary = TemporaryPath(target);
  ResumeState state;
  if (!LoadResumeState(statePath, state)) {
    // No state, or one that does not read back: the temporary is no use.
    if (DeleteTemporary(statePath) == 0) DiscardTemporary(temporary);
    return nullptr;
  }
  auto kept = std::make_shared<UnpackJob>();
  kept->temporary = temporary;
  if (state.IsOf(entry)) {
    TFileHandle file = TFileHandle::OpenKeptTemporary(temporary);
    // The bytes before the point are read again for their digest, which the
    // new bytes go on from.
    std::string buffer(65536, '\0');
    int64_t left = state.point.unpacked;
    for (long long count = 0; file.IsOpen() && left > 0; left -= count) {
      count = file.Read(buffer.data(), static_cast<std::size_t>(std::min<int64_t>(left, 65536)));
      if (count <= 0) break;
      kept->resumeMd5.Update(buffer.data(), static_cast<std::size_t>(count));
      if (kept->firstBytes.size() < 4)
        kept->firstBytes.append(buffer.data(), std::min<std::size_t>(4 - kept->firstBytes.size(), count));
    }
    TMd5 prefix = kept->resumeMd5;
    if (left == 0 && prefix.Final() == state.prefix && file.Truncate(state.point.unpacked)) {
      kept->keptFile = std::move(file);
      kept->resumePoint = state.point;
      return kept;
    }
  }
  (void)DeleteTemporary(statePath);
  DiscardTemporary(temporary);
  return nullptr;
}

// The target of the entry `index`: the launcher's own executable, first of a
// run, goes beside the running one.
std::u16string TDownloaderThread::TargetOf(std::size_t index) const {
  const File& entry = (*list_)[index];
  return index == 0 && entry.path == ExtractFileName(ExecutablePath()) ? entry.path + u".new" : entry.path;
}

bool TDownloaderThread::TransferOneLarge(CURL* single, bool commit) {
  const bool transferred = TransferOneLargeAttempts(single, commit);
  // The handle may serve other requests after this one (the run's own does).
  curl_easy_setopt(single, CURLOPT_RANGE, nullptr);
  curl_easy_setopt(single, CURLOPT_HEADERFUNCTION, nullptr);
  curl_easy_setopt(single, CURLOPT_HEADERDATA, nullptr);
  return transferred;
}

bool TDownloaderThread::TransferOneLargeAttempts(CURL* single, bool commit) {
  const File& entry = (*list_)[current];
  const std::u16string target = TargetOf(current);
  objectReceived = received;
  // After the last attempt, or when the run is asked to stop: what a cut
  // left is kept for the next run; after anything else, removed.
  const auto fail = [&](bool keep) {
    bool kept = false;
    if (keep && resumedJob && resumedJob->keptFile.IsOpen()) {
      resumedJob->keptFile.Close();
      TMd5 prefix = resumedJob->resumeMd5;
      kept = SaveResumeState(ResumeStatePath(target),
                             {entry.hash, entry.size, entry.unpackedLength, *resumedJob->resumePoint, prefix.Final()});
      if (!kept) DiscardTemporary(resumedJob->temporary);
      resumedJob.reset();
    } else if (keep) {
      kept = CloseKeeping();
    }
    if (!kept) (void)DeleteTemporary(ResumeStatePath(target));
    DropResumedJob();
    resumableTransfer = false;
    return false;
  };
  resumedJob = KeptByAnEarlierRun(entry, target);
  // On the transfer's own thread it goes on there.
  if (resumedJob && budget.unpackWorkers == 1) {
    AdoptKept(*resumedJob, target);
    resumedJob.reset();
  }
  // A small object (a batch's, fetched alone when there is no download.php)
  // starts over after a cut, which costs little: an empty file's stream has
  // no block, so no block end to go on from.
  const bool resumable = entry.size > kSmallObject || KeptPoint() != nullptr;
  for (int attempt = 0, stuck = 0;; ++attempt) {
    TrackBlockEnds(resumable);
    resumableTransfer = resumable;
    const ResumePoint* point = KeptPoint();
    const int64_t from = point ? point->RangeStart() : 0;
    const std::string range = point ? std::to_string(point->RangeStart()) + "-" : std::string();
    curl_easy_setopt(single, CURLOPT_RANGE, point ? range.c_str() : nullptr);
    curl_easy_setopt(single, CURLOPT_HEADERFUNCTION, point ? &TDownloaderThread::RangeHeaderCallback : nullptr);
    curl_easy_setopt(single, CURLOPT_HEADERDATA, point ? this : nullptr);
    // The first answer to a whole GET is taken as ever; any other is judged.
    retryAnswer = attempt > 0 || point;
    rangeAsked = point != nullptr;
    rangeAnswered = -1;
    retryRefused = false;
    retryTransfer = single;
    if (!point) RewindReceived(objectReceived);
    if (point) SetStatus(stResumingFile, entry.path);
    // A temporary the one-thread path kept goes on there, with its
    // decompressor; one the pool kept, on the pool.
    onlyOneThread = point != nullptr && !resumedJob;
    const bool ok = PerformFileTransfer(single, current + 1, commit);
    onlyOneThread = false;
    TrackBlockEnds(false);
    resumableTransfer = false;
    if (ok) {
      DropResumedJob();
      (void)DeleteTemporary(ResumeStatePath(target));
      return true;
    }
    const bool cut = TransferWasCut(single);
    if (!cut || Terminated()) return fail(cut || Terminated());
    if (!resumedJob && !KeepForResume()) RewindReceived(objectReceived);
    // An attempt that took the kept point further is followed at once;
    // only attempts that got no further count, and wait.
    const ResumePoint* reached = KeptPoint();
    stuck = reached && reached->RangeStart() > from ? 0 : stuck + 1;
    if (retryCount == 0 || stuck > retryCount) return fail(true);
    SetStatus(stResumingFile, entry.path);
    ApplyUi();
    if (!PauseBeforeAttempt(stuck)) return fail(true);
  }
}
