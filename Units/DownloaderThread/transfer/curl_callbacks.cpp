// libcurl's callbacks, on the update worker inside curl_easy_perform: the
// headers and body of files.xml, and the body of a transfer of game files,
// which goes to the one-thread path or to the unpacking pool.
#include <curl/curl.h>

#include <limits>
#include <string_view>

#include "platform/counter.h"
#include "platform/messagebox.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/list/received_text.h"
#include "Units/DownloaderThread/transfer/progress_texts.h"

namespace {

// Whether a header line starts with a field name (given in lower case): the
// names are case-insensitive, and HTTP/2 sends them in lower case.
bool StartsWithName(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if ((line[i] >= 'A' && line[i] <= 'Z' ? line[i] + ('a' - 'A') : line[i]) != name[i]) return false;
  return true;
}

}  // namespace

size_t TDownloaderThread::HeaderCallback(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<TDownloaderThread*>(user);
  const std::string_view line(data, size * count);
  if (StartsWithName(line, "content-encoding:")) self->listEncoded = true;
  if (line.find("Content-Length:") != std::string_view::npos) {
    std::size_t i = line.find(':') + 1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // A line without digits announces nothing; the maxima stay as they are.
    if (i < line.size() && line[i] >= '0' && line[i] <= '9') {
      // Past the 64-bit range the length stays at the largest value, never
      // wraps to a negative one.
      constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
      int64_t length = 0;
      for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        const int digit = line[i] - '0';
        length = length > (kLargest - digit) / 10 ? kLargest : length * 10 + digit;
      }
      if (length > ManifestSizeLimit()) return self->RefuseLargeManifest();
      self->ui.SetFilePos(0).SetFileMax(length).SetTotalPos(0).SetTotalMax(length);
      self->ApplyUi();
    }
  }
  return size * count;
}

// Aborts the transfer of files.xml: the run then fails as for a broken
// connection.
size_t TDownloaderThread::RefuseLargeManifest() {
  MessageBox(kManifestTooLargeMessage, u"Error", MB_ICONERROR);
  return 0;
}

size_t TDownloaderThread::ManifestWriteCallback(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<TDownloaderThread*>(user);
  if (self->Terminated()) return 0;  // the run is asked to stop: end the transfer
  // A body without a Content-Length, or longer than announced, meets the cap here.
  if (!self->listText.Append(std::string_view(data, size * count), ManifestSizeLimit()))
    return self->RefuseLargeManifest();
  // A compressed answer's Content-Length counts the bytes on the wire: so
  // does its bar.
  int64_t length = self->listText.Size();
  curl_off_t onTheWire = 0;
  if (self->listEncoded && curl_easy_getinfo(self->handle, CURLINFO_SIZE_DOWNLOAD_T, &onTheWire) == CURLE_OK)
    length = onTheWire;
  self->ui.SetFilePos(length).SetTotalPos(length).SetDownloadText(ManifestSizeText(length, self->ui.totalMax.value));
  self->nowCounter = QueryPerformanceCounter();
  // The average since the start; no time passed yet gives no figure.
  if (self->nowCounter > self->startCounter) {
    const double seconds =
        static_cast<double>(self->nowCounter - self->startCounter) / static_cast<double>(self->counterFrequency);
    self->ui.SetSpeedText(SpeedText(static_cast<double>(length) / seconds));
  }
  self->ApplyUi();
  return size * count;
}

size_t TDownloaderThread::StreamWriteCallback(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<TDownloaderThread*>(user);
  if (self->retryAnswer && !self->TakeRetryAnswer()) return 0;
  // An answer that is no success (a redirect not followed: libcurl ends
  // error statuses itself) carries a page, never the objects.
  if (!self->statusJudged) {
    self->statusJudged = true;
    const long status = HttpStatus(self->activeTransfer);
    if (status != 0 && (status < 200 || status > 299)) {
      self->statusRefused = true;
      return 0;
    }
  }
  return self->pooling ? self->ReceivePooledPiece(data, size * count) : self->ReceivePiece(data, size * count);
}

void TDownloaderThread::StageSizeAndSpeed() {
  ui.SetDownloadText(DownloadSizeText(received, totalBytes));
  nowCounter = QueryPerformanceCounter();
  if (nowCounter - startCounter > counterFrequency) {
    const double seconds = static_cast<double>(nowCounter - startCounter) / static_cast<double>(counterFrequency);
    ui.SetSpeedText(SpeedText(static_cast<double>(received - sampleReceived) / seconds));
    startCounter = nowCounter;
    sampleReceived = received;
  }
}
