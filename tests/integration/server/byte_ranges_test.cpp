// Byte ranges of an object, as a cut download asks for the rest of it:
// the nginx example and the tests' PHP router answer alike.
#include <gtest/gtest.h>

#include <memory>

#include "tests/integration/server/http_fetch.h"
#include "tests/support/game_folder.h"
#include "tests/support/nginx_fpm.h"
#include "tests/support/php_server.h"
#include "tests/support/temp_folder.h"

namespace {

// The object's last byte has offset 99999, and its raw content, not bzip2 data, is what the bodies
// are compared with.
const std::string kObject = GeneratedContent(100000, 3);

struct RangeCase {
  const char* range;  // the Range header's value; empty: none
  long status;
  std::size_t first, length;  // of the object, in the body
  const char* contentRange;
};

// A suffix counts from the end: -10 starts at 100000 - 10 = 99990. A suffix longer than the object
// gives all of it, still as 206. An end past the last byte is cut to 99999, so 50000-200000 yields
// 50000 bytes. A start of 100000 is one past the last byte, hence 416.
const RangeCase kCases[] = {
    {"", 200, 0, 100000, ""},
    {"bytes=0-99", 206, 0, 100, "bytes 0-99/100000"},
    {"bytes=99990-", 206, 99990, 10, "bytes 99990-99999/100000"},
    {"bytes=-10", 206, 99990, 10, "bytes 99990-99999/100000"},
    {"bytes=-200000", 206, 0, 100000, "bytes 0-99999/100000"},
    {"bytes=50000-200000", 206, 50000, 50000, "bytes 50000-99999/100000"},
    {"bytes=100000-", 416, 0, 0, "bytes */100000"},
};

void ExpectRanges(const std::string& url) {
  for (const RangeCase& c : kCases) {
    SCOPED_TRACE(c.range);
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    // With an empty range the list stays null and no Range header is sent.
    if (*c.range) headers = curl_slist_append(headers, (std::string("Range: ") + c.range).c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    const HttpReply reply = HttpGet(url, handle);
    // libcurl keeps only a pointer to the list, so it must outlive the transfer. HttpGet leaves a
    // given handle open, so it is closed here.
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.contentRange, c.contentRange);
    EXPECT_EQ(reply.acceptRanges, c.status == 200 ? "bytes" : "");
    // A 416 body holds no part of the object, so it is not compared.
    if (c.status != 416) {
      EXPECT_TRUE(reply.body == kObject.substr(c.first, c.length));
    }
  }
}

class ByteRanges : public ::testing::Test {
 protected:
  void SetUp() override { WriteGameFolder(temp_ / "server", {{"dir/object.bz2", kObject}}); }
  TempFolder temp_{"byte-ranges"};
};

TEST_F(ByteRanges, ThePhpRouterAnswersThemAsNginxDoes) {
  PhpServer server(temp_ / "server");
  ExpectRanges(server.BaseUrl() + "dir/object.bz2");
}

TEST_F(ByteRanges, TheNginxExampleAnswersThem) {
  if (!HaveNginx(false)) GTEST_SKIP() << "nginx is not installed";
  NginxSite site(temp_ / "nginx", temp_ / "server");
  ExpectRanges(site.Url() + "dir/object.bz2");
}

}  // namespace
