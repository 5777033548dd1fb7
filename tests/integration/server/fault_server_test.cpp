// The fault server's own promises: what a client sees is what the script says.
#include "tests/support/fault_server.h"

#include <gtest/gtest.h>

#include "tests/integration/server/http_fetch.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(FaultServer, PiecesArriveAsScripted) {
  FaultServer server;
  FaultResponse reply = FaultResponse::Bytes(std::string(100, 'x'));
  // These add up to 50 of the 100 bytes; the remaining 50 are expected as one last piece.
  reply.pieces = {10, 1, 39};
  // Long enough that a client slowed by a busy machine still reads each
  // piece on its own.
  reply.pieceDelay = 300ms;
  server.On("GET", "/a.bz2", reply);
  const HttpReply got = HttpGet(server.BaseUrl() + "a.bz2");
  EXPECT_EQ(got.code, CURLE_OK);
  EXPECT_EQ(got.body, std::string(100, 'x'));
  EXPECT_EQ(got.pieces, (std::vector<std::size_t>{10, 1, 39, 50}));
}

// Builds a fresh ten-byte response and lets the caller alter it, so each case differs from a
// normal reply in a single field.
FaultResponse TenBytes(void (*change)(FaultResponse&)) {
  FaultResponse response = FaultResponse::Bytes("0123456789");
  change(response);
  return response;
}

TEST(FaultServer, BrokenResponses) {
  // The client's result depends on the promised length: fewer bytes than promised is a partial
  // file, as with 4 of 10 or 10 of 20. With a promise of 5 it stops there and reports success, and
  // without a length the closed connection marks the end.
  struct Case {
    const char* what;
    FaultResponse response;
    CURLcode code;
    std::string body;
  } cases[] = {
      {"cut", TenBytes([](FaultResponse& r) { r.cutAfter = 4; }), CURLE_PARTIAL_FILE, "0123"},
      {"stall", TenBytes([](FaultResponse& r) { r.stall = 200ms; }), CURLE_GOT_NOTHING, ""},
      {"length too large", TenBytes([](FaultResponse& r) { r.claimedLength = 20; }), CURLE_PARTIAL_FILE, "0123456789"},
      {"length too small", TenBytes([](FaultResponse& r) { r.claimedLength = 5; }), CURLE_OK, "01234"},
      {"no length", TenBytes([](FaultResponse& r) { r.sendLength = false; }), CURLE_OK, "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each case keeps scripts and connections from carrying over.
    FaultServer server;
    server.On("GET", "/x", c.response);
    const HttpReply got = HttpGet(server.BaseUrl() + "x");
    EXPECT_EQ(got.code, c.code) << curl_easy_strerror(got.code);
    EXPECT_EQ(got.body, c.body);
  }
}

TEST(FaultServer, StallOutlastsTheClientsPatience) {
  FaultServer server;
  FaultResponse reply = FaultResponse::Bytes("late");
  reply.cutAfter = 0;
  reply.stall = 3s;
  server.On("GET", "/slow", reply);
  const auto start = Clock::now();
  // The client's limit of 300 ms is a tenth of the stall, so the client has to give up first.
  const HttpReply got = HttpGet(server.BaseUrl() + "slow", nullptr, 300);
  EXPECT_EQ(got.code, CURLE_OPERATION_TIMEDOUT);
  // The bound lies below the 3 s stall, which shows that the call did not wait for the server.
  EXPECT_LT(Clock::now() - start, 2s);
}  // the destructor ends the stall at once

TEST(FaultServer, ScriptsRecordsAndKeepsConnections) {
  FaultServer server;
  // Responses added for the same method and path are used up in order, one per request.
  server.On("POST", "/download.php", FaultResponse::HtmlError(503));
  server.On("POST", "/download.php", FaultResponse::Bytes("ok"));
  // All four requests share this handle, which lets libcurl reuse the connection; the count of one
  // below depends on it.
  CURL* handle = curl_easy_init();
  const HttpReply first = HttpPost(server.BaseUrl() + "download.php", "files=A%2Fb", handle);
  const HttpReply second = HttpPost(server.BaseUrl() + "download.php", "files=2", handle);
  const HttpReply third = HttpPost(server.BaseUrl() + "download.php", "files=3", handle);
  const HttpReply unscripted = HttpGet(server.BaseUrl() + "dir/My%20Maps/a.bz2", handle);
  curl_easy_cleanup(handle);

  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.contentType, "text/html");
  EXPECT_NE(first.body.find("<h1>503 Service Unavailable</h1>"), std::string::npos);
  EXPECT_EQ(second.body, "ok");
  EXPECT_EQ(third.body, "ok") << "the last scripted response repeats";
  EXPECT_EQ(unscripted.status, 404);
  EXPECT_EQ(server.Connections(), 1u) << "one connection, kept alive";

  const std::vector<RecordedRequest> requests = server.Requests();
  // Stops the test here if a request is absent, since the lines below index up to 3.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "POST");
  // Bodies and paths are recorded as they were sent, with the percent-encoding left in place.
  EXPECT_EQ(requests[0].body, "files=A%2Fb");
  EXPECT_EQ(requests[0].Header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[3].method, "GET");
  EXPECT_EQ(requests[3].path, "/dir/My%20Maps/a.bz2");
}

}  // namespace
