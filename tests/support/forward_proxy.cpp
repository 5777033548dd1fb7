/*
 * Relays one HTTP request per connection to a loopback server and passes the answer back, keeping
 * a copy of the request. The constructor starts an acceptor thread, which gives each accepted
 * connection its own thread running Serve. Serve reads the head and body, records the request, and
 * only then decides whether to contact the target. The recorded requests are shared between those
 * threads and the test, so they are read and written under lock_; stopping_ ends the reading and
 * accepting waits. Both legs are told to close after one response, so the end of a response is the
 * end of its connection.
 */
#include "tests/support/forward_proxy.h"

#include "tests/support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPollStep = 50ms;  // how often a waiting thread looks at the stop flag
constexpr auto kIdleLimit = 30s;  // a side silent this long ends the relay
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

// Reads up to the end of a head ("\r\n\r\n"); its length with the blank
// line, or 0 when none came.
std::size_t ReadHead(int fd, std::string& buffer, const std::atomic<bool>& stopping) {
  // Body bytes that arrive with the head stay in the buffer: "GET / HTTP/1.1\r\n\r\nab" gives 14 +
  // 4 = 18 and leaves "ab" for the caller. Each read gets a fresh deadline, so the limit is on
  // silence, not on the whole head.
  std::size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
    if (buffer.size() > kMaxHeaderBytes || !ReadMore(fd, buffer, Clock::now() + kIdleLimit, stopping)) return 0;
  return end + 4;
}

// The head's lines after the first, without the hop-by-hop ones this relay
// answers for itself; the Content-Length and Expect values are kept aside.
std::string EndToEndHeaders(const std::string& head, std::string* length = nullptr, std::string* expect = nullptr) {
  // The result has no closing blank line, so callers can append their own Connection header before
  // ending the head.
  std::string kept;
  std::size_t start = head.find("\r\n") + 2;
  while (start < head.size()) {
    const std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos) break;
    const std::string line = head.substr(start, end - start);
    start = end + 2;
    if (line.empty()) break;
    const std::string name = Lower(line.substr(0, line.find(':')));
    const std::string value = line.find(':') == std::string::npos ? "" : line.substr(line.find(':') + 1);
    // A value that is empty or all spaces makes find_first_not_of return npos; the min turns that
    // into the value's size, so substr gives an empty string instead of throwing.
    const std::string trimmed = value.substr(std::min(value.size(), value.find_first_not_of(' ')));
    if (name == "content-length" && length) *length = trimmed;
    if (name == "expect" && expect) *expect = Lower(trimmed);
    // Content-Length is not in this list: it is copied aside and still forwarded, because the
    // receiver needs it to find the end of the body.
    if (name == "connection" || name == "proxy-connection" || name == "keep-alive" || name == "expect") continue;
    kept += line + "\r\n";
  }
  return kept;
}

void SendError(int fd, int status, const std::string& reason) {
  // The reason doubles as the body, so "Bad Gateway" goes out with a Content-Length of 11.
  SendAll(fd, "HTTP/1.1 " + std::to_string(status) + " " + reason +
                  "\r\nContent-Length: " + std::to_string(reason.size()) + "\r\nConnection: close\r\n\r\n" + reason);
}

}  // namespace

ForwardProxy::ForwardProxy() {
  listener_ = ListenOnLoopback(port_);
  // Throwing here is possible because no thread has started yet; a joinable std::thread member
  // would terminate the process on unwinding.
  if (listener_ < 0) throw std::runtime_error("the forwarding proxy cannot listen on loopback");
  acceptor_ = std::thread([this] { Accept(); });
}

ForwardProxy::~ForwardProxy() {
  stopping_ = true;
  // The acceptor is joined first because it is the one that adds to threads_; after that the list
  // can be walked without the lock.
  acceptor_.join();
  for (std::thread& thread : threads_) thread.join();
  ::close(listener_);
}

std::string ForwardProxy::Address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<ProxiedRequest> ForwardProxy::Requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

// Runs on the acceptor thread.
void ForwardProxy::Accept() {
  while (!stopping_) {
    pollfd entry{listener_, POLLIN, 0};
    // A timeout or an error both lead back to the stop flag, so the destructor waits about one
    // poll step for this thread.
    if (::poll(&entry, 1, static_cast<int>(kPollStep.count())) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard guard(lock_);
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

// Runs on the connection's own thread: one request, relayed, then the
// connection is closed (the response says so).
void ForwardProxy::Serve(int client) {
  std::string buffer;
  const std::size_t headLength = ReadHead(client, buffer, stopping_);
  if (headLength == 0) {
    ::close(client);
    return;
  }
  const std::string head = buffer.substr(0, headLength);
  buffer.erase(0, headLength);
  const std::string first = head.substr(0, head.find("\r\n"));
  // The URL is what lies between the first and the last space. With fewer than two spaces the
  // positions are equal, and the URL is recorded as empty and later refused.
  const std::size_t space1 = first.find(' '), space2 = first.rfind(' ');
  ProxiedRequest request;
  request.method = first.substr(0, space1);
  request.url = space1 < space2 ? first.substr(space1 + 1, space2 - space1 - 1) : "";
  std::string length, expect;
  const std::string headers = EndToEndHeaders(head, &length, &expect);
  // Without a Content-Length the string is empty and strtoull gives 0, so no body is awaited.
  const std::size_t bodySize = std::strtoull(length.c_str(), nullptr, 10);
  if (bodySize > kMaxBodyBytes) {
    SendError(client, 413, "Payload Too Large");
    ::close(client);
    return;
  }
  // A client that sent Expect holds its body back until it is told to continue. The proxy answers
  // that itself, which is why the header is not forwarded; nothing is sent if the body is already
  // here.
  if (expect == "100-continue" && buffer.size() < bodySize) SendAll(client, "HTTP/1.1 100 Continue\r\n\r\n");
  while (buffer.size() < bodySize)
    if (!ReadMore(client, buffer, Clock::now() + kIdleLimit, stopping_)) break;
  request.body = buffer.substr(0, bodySize);
  {
    // Recording comes before any relaying, so a test that has its response also finds the request
    // here, even a refused one. Requests turned away with 413 or without a complete head are not
    // recorded.
    std::lock_guard guard(lock_);
    requests_.push_back(request);
  }

  // Only "http://127.0.0.1[:port]/path" is relayed.
  const std::string prefix = "http://127.0.0.1";
  int port = 80;
  std::string path = "/";
  // A body that stopped short is recorded as far as it came but not relayed, since the forwarded
  // Content-Length would promise more than is sent.
  bool relayed = request.url.rfind(prefix, 0) == 0 && buffer.size() >= bodySize;
  if (relayed) {
    std::string rest = request.url.substr(prefix.size());
    if (!rest.empty() && rest.front() == ':') {
      const std::size_t slash = rest.find('/');
      // For ":8000/files.xml" the slash is at 5, so the port is the 4 characters after the colon
      // and rest becomes "/files.xml". Without a slash the port runs to the end and the path stays
      // "/".
      port = std::atoi(rest.substr(1, slash - 1).c_str());
      rest = slash == std::string::npos ? "" : rest.substr(slash);
    }
    relayed = port > 0 && port < 65536 && (rest.empty() || rest.front() == '/');
    if (!rest.empty()) path = rest;
  }
  const int server = relayed ? ConnectLoopback(port) : -1;
  if (server < 0) {
    SendError(client, 502, "Bad Gateway");
    ::close(client);
    return;
  }
  std::string upstream = request.method + " " + path + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n";
  upstream += request.body;
  std::string response;
  std::size_t responseHead = 0;
  if (SendAll(server, upstream)) responseHead = ReadHead(server, response, stopping_);
  if (responseHead == 0) {
    SendError(client, 502, "Bad Gateway");
  } else {
    const std::string statusLine = response.substr(0, response.find("\r\n") + 2);
    const std::string rewritten =
        statusLine + EndToEndHeaders(response.substr(0, responseHead)) + "Connection: close\r\n\r\n";
    // The read that completed the head may have brought the start of the body, so those bytes go
    // out before more are read.
    bool flowing =
        SendAll(client, rewritten) && SendAll(client, response.data() + responseHead, response.size() - responseHead);
    while (flowing) {
      std::string chunk;
      flowing = ReadMore(server, chunk, Clock::now() + kIdleLimit, stopping_) && SendAll(client, chunk);
    }
  }
  ::close(server);
  ::close(client);
}
