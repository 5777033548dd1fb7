// The cause of a request that failed, as one line of the run's failure log:
// the address (without what may be secret), libcurl's own words, the HTTP
// status and, for a certificate, what its check said.
#include <curl/curl.h>

#include <string>

#include "Units/DownloaderThread.h"

static_assert(TDownloaderThread::kCurlErrorSize >= CURL_ERROR_SIZE, "libcurl's error buffer");

namespace {

bool IsHttp(std::string_view url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

}  // namespace

// Statuses a server may get over without anything changing on our side
// (it is overloaded, restarting, behind a failing gateway): asked again
// within the bounded attempts. Any other error status is final.
bool TDownloaderThread::ServerMayRecover(long status) { return status >= 500 || status == 429; }

// What a server without a batch endpoint answers its POST: not found, not
// allowed, not implemented.
bool TDownloaderThread::BatchEndpointMissing(long status) { return status == 404 || status == 405 || status == 501; }

long TDownloaderThread::HttpStatus(CURL* transfer) {
  long status = 0;
  curl_easy_getinfo(transfer, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

void TDownloaderThread::NoteTransferFailure(CURL* transfer, int code, std::string_view what) {
  const auto result = static_cast<CURLcode>(code);
  std::string line = AddressForLog(url);
  if (!what.empty()) line.append(" (").append(what).append(")");
  line.append(": ").append(curl_easy_strerror(result));
  // libcurl's buffer says more than its code: which host, which port, why.
  if (curlError[0] != '\0' && std::string_view(curlError) != curl_easy_strerror(result)) {
    std::string detail(curlError);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    line.append(": ").append(detail);
  }
  if (const long status = HttpStatus(transfer); status != 0 && IsHttp(url))
    line.append("; HTTP status ").append(std::to_string(status));
  if (result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CACERT_BADFILE ||
      result == CURLE_SSL_CONNECT_ERROR) {
    long verify = 0;
    if (curl_easy_getinfo(transfer, CURLINFO_SSL_VERIFYRESULT, &verify) == CURLE_OK && verify != 0)
      line.append("; certificate verify result ").append(std::to_string(verify));
  }
  Log("cause", line);
  failures.Add(std::move(line));
}

void TDownloaderThread::NoteFailure(std::string line) {
  Log("cause", line);
  failures.Add(std::move(line));
}

void TDownloaderThread::Log(std::string_view kind, std::string_view text) {
  if (supportLog) supportLog->Write(kind, text);
}

int TDownloaderThread::PerformLogged(CURL* transfer, std::string_view what) {
  if (!supportLog) return curl_easy_perform(transfer);
  const std::string address = AddressForLog(url);
  Log("request", address + " (" + std::string(what) + ")");
  const CURLcode code = curl_easy_perform(transfer);
  const char* method = nullptr;
  std::string line;
  if (curl_easy_getinfo(transfer, CURLINFO_EFFECTIVE_METHOD, &method) == CURLE_OK && method)
    line.append(method).append(" ");
  line.append(address).append(" (").append(what).append("): ");
  if (const long status = HttpStatus(transfer); status != 0 && IsHttp(url))
    line.append("HTTP status ").append(std::to_string(status)).append(", ");
  line.append(curl_easy_strerror(code));
  Log("answer", line);
  return code;
}
