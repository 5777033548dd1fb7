/*
 * Plays back scripted HTTP faults from one acceptor thread and one thread per connection. A test
 * queues responses by method and path; a connection thread reads a request, records it while
 * taking its own copy of the next response, then shapes that copy and writes it out. The script,
 * the record and the counters are shared under one mutex, which is not held while a connection
 * reads, sends or sleeps. Stopping sets a flag that socket waits poll and sleeps are woken for, so
 * the destructor can join every thread.
 */
#include "tests/support/fault_server.h"

#include "tests/support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPollStep = 50ms;     // how often a waiting thread looks at the stop flag
constexpr auto kIdleLimit = 10s;     // a silent connection is closed after this
// Checked before each read, so the buffer may pass this by what one read brings.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 256 * 1024 * 1024;

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Request line and headers; false when malformed.
bool ParseHead(const std::string& head, RecordedRequest& request) {
  std::size_t lineEnd = head.find("\r\n");
  const std::string first = head.substr(0, lineEnd);
  // "GET /a.txt HTTP/1.1" has its spaces at 3 and 10, so the path is the 6 characters from 4.
  const auto space1 = first.find(' ');
  const auto space2 = first.find(' ', space1 + 1);
  if (space1 == std::string::npos || space2 == std::string::npos) return false;
  request.method = first.substr(0, space1);
  request.path = first.substr(space1 + 1, space2 - space1 - 1);
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const auto colon = line.find(':');
    // A line without a colon is skipped; it does not make the request malformed.
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return true;
}

}  // namespace

FaultResponse FaultResponse::Bytes(std::string body, int status) {
  FaultResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "application/octet-stream"}};
  response.body = std::move(body);
  return response;
}

FaultResponse FaultResponse::HtmlError(int status) {
  const std::string title = std::to_string(status) + " " + Reason(status);
  FaultResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/html"}};
  response.body = "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title +
                  "</h1></center>\r\n</body>\r\n</html>\r\n";
  return response;
}

std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (Lower(key) == Lower(name)) return value;
  return {};
}

FaultServer::FaultServer() : default_(FaultResponse::HtmlError(404)) {
  listener_ = ListenOnLoopback(port_);
  if (listener_ < 0) throw std::runtime_error("the fault server cannot listen on loopback");
  // Started last, once the listener and port it depends on are set; when listening fails, no
  // thread exists yet to be joined.
  acceptor_ = std::thread([this] { Accept(); });
}

FaultServer::~FaultServer() {
  {
    // Setting the flag under the lock keeps a thread in Sleep from missing the wake-up between its
    // check of the flag and its wait.
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  stopped_.notify_all();
  // The acceptor goes first because it adds to threads_; after that the list no longer changes and
  // can be walked without the lock, which connection threads may still need to finish. The
  // listener is closed once nobody polls it.
  acceptor_.join();
  for (std::thread& thread : threads_) thread.join();
  ::close(listener_);
}

std::string FaultServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void FaultServer::On(const std::string& method, const std::string& path, FaultResponse response) {
  std::lock_guard guard(lock_);
  script_[{method, path}].push_back(std::move(response));
}

void FaultServer::SetDefault(FaultResponse response) {
  std::lock_guard guard(lock_);
  default_ = std::move(response);
}

std::vector<RecordedRequest> FaultServer::Requests() const {
  std::lock_guard guard(lock_);
  // A copy made under the lock, so the caller can read it while connections go on recording.
  return requests_;
}

std::size_t FaultServer::Connections() const {
  std::lock_guard guard(lock_);
  return connections_;
}

std::size_t FaultServer::UnreadResponses() const {
  std::lock_guard guard(lock_);
  return unread_;
}

bool FaultServer::Sleep(std::chrono::milliseconds duration) {
  std::unique_lock guard(lock_);
  // wait_for gives the predicate's value: true when stopping, false when the full time passed,
  // hence the negation.
  return !stopped_.wait_for(guard, duration, [this] { return stopping_.load(); });
}

// Runs on the acceptor thread.
void FaultServer::Accept() {
  while (!stopping_) {
    pollfd entry{listener_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(kPollStep.count())) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // pieces leave as written
    std::lock_guard guard(lock_);
    ++connections_;
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

FaultResponse FaultServer::Next(const RecordedRequest& request) {
  std::lock_guard guard(lock_);
  // Recorded before anything of the response is sent, so a client that has its answer finds the
  // request in Requests().
  requests_.push_back(request);
  const auto found = script_.find({request.method, request.path});
  if (found == script_.end()) return default_;
  std::deque<FaultResponse>& queue = found->second;
  FaultResponse response = queue.front();
  // The last response stays queued, so a queue is never empty: with A and B scripted, requests get
  // A, B, B and so on.
  if (queue.size() > 1) queue.pop_front();
  return response;
}

// A request for "bytes=FIRST-" of a body that has them gets them, as 206
// with their Content-Range; any other request the whole body.
void FaultServer::AnswerRange(const RecordedRequest& request, FaultResponse& response) {
  const std::string range = request.Header("Range");
  // "bytes=2-5" and a missing header leave the response as it was.
  if (range.rfind("bytes=", 0) != 0 || range.back() != '-') return;
  const std::size_t first = std::strtoull(range.c_str() + 6, nullptr, 10);
  if (first >= response.body.size()) return;
  const std::size_t size = response.body.size();
  // For a 10-byte body, "bytes=4-" gives "bytes 4-9/10" and the last 6 bytes.
  response.status = 206;
  response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(size - 1) +
                                                     "/" + std::to_string(size));
  response.body.erase(0, first);
}

// Runs on the connection's own thread: requests one after another while the
// client keeps the connection and every response is complete.
void FaultServer::Serve(int fd) {
  // Kept across requests: bytes read past one request are the start of the next.
  std::string buffer;
  for (;;) {
    // One deadline for the whole head; header bytes that trickle in do not extend it.
    const auto deadline = Clock::now() + kIdleLimit;
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHeaderBytes || !ReadMore(fd, buffer, deadline, stopping_)) {
        ::close(fd);
        return;
      }
    }
    RecordedRequest request;
    if (!ParseHead(buffer.substr(0, headEnd), request)) break;
    buffer.erase(0, headEnd + 4);
    // Without a Content-Length this is 0 and the request has no body.
    const std::size_t length = std::strtoull(request.Header("Content-Length").c_str(), nullptr, 10);
    if (length > kMaxBodyBytes) break;
    // Such a client holds its body back until told to go on; when the body is already here, no
    // interim answer is needed.
    if (Lower(request.Header("Expect")) == "100-continue" && buffer.size() < length &&
        !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25))
      break;
    // Unlike the head, each read gets a fresh deadline, so a long upload lasts as long as bytes
    // keep coming.
    while (buffer.size() < length)
      if (!ReadMore(fd, buffer, Clock::now() + kIdleLimit, stopping_)) break;
    if (buffer.size() < length) break;
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    FaultResponse response = Next(request);
    // The body is made first, then narrowed to the range, so the length, cut and pieces below
    // count the bytes finally served.
    if (response.bodyFor) response.body = response.bodyFor(request);
    if (response.servesRanges) AnswerRange(request, response);

    if (response.stall.count() > 0 && !response.cutAfter) {
      Sleep(response.stall);
      break;
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    if (response.sendLength)
      head += "Content-Length: " +
              std::to_string(response.claimedLength.value_or(static_cast<int64_t>(response.body.size()))) + "\r\n";
    if (!response.sendLength) head += "Connection: close\r\n";
    head += "\r\n";
    if (!SendAll(fd, head.data(), head.size())) break;

    // Content-Length above still names the full body: with 100 bytes and a cut at 30, the client
    // is promised 100 and gets 30.
    const std::size_t end = std::min(response.body.size(), response.cutAfter.value_or(response.body.size()));
    std::size_t offset = 0;
    bool sent = true;
    for (std::size_t piece = 0; sent && offset < end; ++piece) {
      if (piece > 0 && response.pieceDelay.count() > 0 && !Sleep(response.pieceDelay)) sent = false;
      // With 20 bytes and pieces {10, 1}, the writes are 10, 1 and 9 bytes; a size beyond the
      // remainder is clipped.
      const std::size_t size = piece < response.pieces.size() ? response.pieces[piece] : end - offset;
      const std::size_t count = std::min(size, end - offset);
      sent = sent && SendAll(fd, response.body.data() + offset, count);
      offset += count;
    }
    if (!sent) {
      // A send broken off by the server's own stop says nothing about the client, so it is not
      // counted.
      if (!stopping_) {
        std::lock_guard guard(lock_);
        ++unread_;
      }
      break;
    }
    if (response.cutAfter) {
      if (response.stall.count() > 0) Sleep(response.stall);
      break;
    }
    // The connection is reused only when the client can tell from a true length where this body
    // ends; a claimed length closes it even if it happens to match.
    const bool complete = response.sendLength && !response.claimedLength;
    if (!complete || Lower(request.Header("Connection")) == "close") break;
  }
  ::close(fd);
}
