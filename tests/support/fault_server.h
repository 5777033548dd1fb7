// A scriptable HTTP/1.1 server on a free loopback port, in-process, for the
// faults a real server does not make: a connection cut after N body bytes, a
// stall, an HTML error page, a wrong or missing Content-Length, and a body
// written in chosen pieces so the client sees those boundaries.
//
//   FaultServer server;
//   FaultResponse reply = FaultResponse::Bytes(streams);
//   reply.pieces = {10, 1};                    // 10 bytes, 1 byte, then the rest
//   reply.pieceDelay = std::chrono::milliseconds(20);
//   server.On("POST", "/download.php", reply);
//   ... client talks to server.BaseUrl() ...
//   EXPECT_EQ(server.Requests().at(0).body, "files=...");
//
// Every connection runs on its own thread; keep-alive is supported for
// complete responses. Every wait is bounded; the destructor stops it all.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct RecordedRequest {
  std::string method;
  std::string path;  // as received: raw percent-encoding kept
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (case-insensitive), or empty.
  std::string Header(const std::string& name) const;
};

struct FaultResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length
  std::string body;
  // Content-Length: the body's length, or this value (a wrong one), or none
  // at all (the body then ends when the connection closes).
  std::optional<int64_t> claimedLength;
  bool sendLength = true;
  // The body is written in pieces of these sizes, each sent on its own,
  // `pieceDelay` apart; what is left goes as one last piece.
  std::vector<std::size_t> pieces;
  std::chrono::milliseconds pieceDelay{0};
  // Close the connection after this many body bytes.
  std::optional<std::size_t> cutAfter;
  // Send nothing for this long, then close. With cutAfter, the stall comes
  // after those bytes.
  std::chrono::milliseconds stall{0};

  // The body made from the request (a batch's objects, say), instead of
  // `body`; cutAfter and pieces count its bytes.
  std::function<std::string(const RecordedRequest&)> bodyFor;
  // A request for a range "bytes=FIRST-" inside the body is answered with
  // 206 and the bytes from FIRST on; cutAfter and pieces then count those.
  bool servesRanges = false;

  static FaultResponse Bytes(std::string body, int status = 200);
  // An HTML page, as a misconfigured web server sends one.
  static FaultResponse HtmlError(int status);
};


class FaultServer {
 public:
  FaultServer();
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  // "http://127.0.0.1:<port>/"
  std::string BaseUrl() const;

  // Responses to requests of this method and path, taken in order; the last
  // one answers every further request.
  void On(const std::string& method, const std::string& path, FaultResponse response);
  // The answer to everything not scripted; a 404 page unless set.
  void SetDefault(FaultResponse response);

  std::vector<RecordedRequest> Requests() const;
  // Connections accepted so far: fewer than requests means reuse.
  std::size_t Connections() const;
  // Responses whose body the client stopped taking: its connection closed
  // before the server had written it all. (A body larger than what the
  // sockets buffer, some MiB on loopback, shows whether a client read it
  // to its end.)
  std::size_t UnreadResponses() const;

 private:
  void Accept();
  void Serve(int fd);
  FaultResponse Next(const RecordedRequest& request);
  static void AnswerRange(const RecordedRequest& request, FaultResponse& response);
  // Waits, but not past the server's stop; false when stopping.
  bool Sleep(std::chrono::milliseconds duration);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::condition_variable stopped_;
  std::map<std::pair<std::string, std::string>, std::deque<FaultResponse>> script_;
  FaultResponse default_;
  std::vector<RecordedRequest> requests_;
  std::size_t connections_ = 0;
  std::size_t unread_ = 0;
  std::vector<std::thread> threads_;  // connection threads
  std::thread acceptor_;
};
