// One libcurl transfer of game files: its bounds (the stall limit, the stop
// of a run asked to end, the system proxy) and how its outcome is judged.
#include <curl/curl.h>

#include <algorithm>

#include "Units/DownloaderThread.h"

namespace {

long stallSeconds = 60;

// Called by libcurl about once a second even while nothing arrives: a run
// asked to stop, or a transfer a file failed, ends within a second.
int StopWhenTerminated(void* thread, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<TDownloaderThread*>(thread)->KeepTransferring() ? 0 : 1;
}

}  // namespace

void SetTransferStallTimeout(int seconds) { stallSeconds = std::max(1, seconds); }

// Without the limit a server that stops sending, or sends a trickle, keeps
// the run, and its disabled buttons, alive for ever: less than 1 KiB within
// the stall time fails the transfer. Every transfer is set up here, so the
// proxy is too.
void TDownloaderThread::BoundTransfer(CURL* transfer) {
  curl_easy_setopt(transfer, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, 1024L / stallSeconds));
  curl_easy_setopt(transfer, CURLOPT_LOW_SPEED_TIME, stallSeconds);
  curl_easy_setopt(transfer, CURLOPT_XFERINFOFUNCTION, &StopWhenTerminated);
  curl_easy_setopt(transfer, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(transfer, CURLOPT_NOPROGRESS, 0L);
  // An error status is a failed transfer, never content: its page is
  // neither a list nor an object. libcurl's words on a failure land here.
  curl_easy_setopt(transfer, CURLOPT_FAILONERROR, 1L);
  curlError[0] = '\0';
  curl_easy_setopt(transfer, CURLOPT_ERRORBUFFER, curlError);
  // libcurl reads the proxy variables itself; the system's settings, which
  // it never reads, come from here. `url` is this transfer's address.
  if (const std::string proxy = proxies.For(url); !proxy.empty())
    curl_easy_setopt(transfer, CURLOPT_PROXY, proxy.c_str());
}

// The cause of a transfer of files that failed: the connection's, or the
// answer's status; a file that failed on its own has said why in its box
// (or its write, in the log), a run asked to stop needs none.
void TDownloaderThread::NoteFileTransferEnd(CURL* transfer) {
  const auto code = static_cast<CURLcode>(lastTransferCode);
  if (statusRefused || retryRefused) {
    NoteFailure(AddressForLog(url) + ": " +
                (statusRefused ? "the answer's HTTP status " + std::to_string(HttpStatus(transfer)) + " is no success"
                               : "the answer to a repeated request (HTTP status " +
                                     std::to_string(HttpStatus(transfer)) + ") is not the range asked for"));
  } else if (code == CURLE_OK) {
    if (unfinishedAtEnd) NoteFailure(AddressForLog(url) + ": the answer ended inside an object");
  } else if (code != CURLE_WRITE_ERROR && !(code == CURLE_ABORTED_BY_CALLBACK && (Terminated() || fileFailed))) {
    NoteTransferFailure(transfer, code);
  }
}

bool TDownloaderThread::PerformFileTransfer(CURL* transfer, std::size_t end, bool commit) {
  curl_easy_setopt(transfer, CURLOPT_WRITEFUNCTION, &TDownloaderThread::StreamWriteCallback);
  curl_easy_setopt(transfer, CURLOPT_WRITEDATA, this);
  BoundTransfer(transfer);
  transferEnd = end;
  mismatchShown = false;
  unfinishedAtEnd = false;
  fileFailed = false;
  statusRefused = false;
  statusJudged = false;
  activeTransfer = transfer;
  StartSequentialTransfer();
  StartPooledTransfer();
  lastTransferCode = PerformLogged(transfer, "game files");
  const bool transferred = lastTransferCode == CURLE_OK;
  const bool pooledWhole = !pooling || FinishPooledTransfer();
  FinishSequentialTransfer();
  if (!pooling && outFile.IsOpen()) unfinishedAtEnd = true;
  NoteFileTransferEnd(transfer);
  // The files finished before a failure are whole and checked: they stay.
  const bool committed = !commit || CommitFinishedFiles();
  // A response must carry exactly its streams: one that lost a stream would
  // put every later stream into the wrong file.
  return committed && transferred && pooledWhole && current == end && !outFile.IsOpen();
}
