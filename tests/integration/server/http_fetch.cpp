/*
 * Runs one blocking request through libcurl and gathers the answer in an HttpReply. GET and POST
 * share one path that sets up the handle, performs the transfer and then copies out the status and
 * headers. A given handle keeps its other options and stays the caller's to close; otherwise one
 * is made and closed within the call.
 */
#include "tests/integration/server/http_fetch.h"

namespace {

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<HttpReply*>(user);
  reply->body.append(data, size * count);
  reply->pieces.push_back(size * count);
  // Returning any other count would make libcurl abort the transfer.
  return size * count;
}

HttpReply Perform(CURL* given, const std::string& url, const std::string* post, long timeoutMs) {
  CURL* handle = given ? given : curl_easy_init();
  HttpReply reply;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Collect);
  // Points at a local, so a reused handle needs it set again on each call.
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  if (post) {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // The explicit size lets a body contain zero bytes. libcurl does not copy the body, so it must
    // live until the transfer ends.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, post->c_str());
  } else {
    // Turns a reused handle back to GET after a POST.
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  reply.code = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
  const char* type = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) reply.contentType = type;
  // A missing header gives an empty string.
  const auto header = [handle](const char* name) {
    curl_header* found = nullptr;
    return curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &found) == CURLHE_OK ? std::string(found->value)
                                                                                     : std::string();
  };
  reply.cacheControl = header("Cache-Control");
  reply.contentEncoding = header("Content-Encoding");
  reply.contentRange = header("Content-Range");
  reply.acceptRanges = header("Accept-Ranges");
  if (!given) curl_easy_cleanup(handle);
  return reply;
}

}  // namespace

HttpReply HttpGet(const std::string& url, CURL* handle, long timeoutMs) { return Perform(handle, url, nullptr, timeoutMs); }

HttpReply HttpPost(const std::string& url, const std::string& body, CURL* handle) {
  return Perform(handle, url, &body, 20000);
}

std::string Escape(const std::string& bytes) {
  char* escaped = curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size()));
  std::string text(escaped);
  curl_free(escaped);
  return text;
}
