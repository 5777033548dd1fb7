// server/nginx.conf.example as an operator installs it, on a loopback port in
// front of a published folder: what it serves and what it keeps back, and,
// where PHP-FPM is installed, download.php through it with a cap set as a
// FastCGI parameter.
#include <gtest/gtest.h>

#include "Units/DownloaderThread/unpack/codec.h"
#include "tests/integration/server/http_fetch.h"
#include "tests/support/game_folder.h"
#include "tests/support/nginx_fpm.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string kPatchName =
    std::string(32, 'a') + "-" + std::string(32, 'b') + "-0-" + std::string(64, 'c') + ".zpatch";

TEST(NginxExample, ServesThePublishedFolderAndNothingThroughLinks) {
  if (!HaveNginx(false)) GTEST_SKIP() << "nginx is not installed";
  TempFolder temp("nginx-example");
  WriteGameFolder(temp / "game", {{"a.txt", "first\n"}, {"dir/b c.txt", "second\n"}, {"patches/c.txt", "third\n"}});
  PublishGameFolder(temp / "game", temp / "server");
  WriteGameFolder(temp.Path(), {{"secret.bz2", "BZh9 secret"}, {"outdir/x.bz2", "BZh9 secret"}});
  fs::create_symlink(temp / "secret.bz2", temp / "server" / "link-out.bz2");
  fs::create_directory_symlink(temp / "outdir", temp / "server" / "dir-out");
  WriteGameFolder(temp / "server", {{"patches/" + kPatchName, "patch bytes"}, {".publish-store/versions", "x"}});
  NginxSite site(temp / "nginx", temp / "server");

  struct Case {
    std::string path;
    long status;
    std::string body;  // empty: not checked
  } cases[] = {
      {"files.xml", 200, ReadFileBytes(temp / "server" / "files.xml")},
      {"dir/b%20c.txt.bz2", 200, ReadFileBytes(temp / "server" / "dir" / "b c.txt.bz2")},
      {"link-out.bz2", 404, ""},
      {"dir-out/x.bz2", 404, ""},
      {".publish-state", 404, ""},
      {"./.publish-state", 404, ""},
      {".publish-store/versions", 404, ""},
      {"patches/" + kPatchName, 200, "patch bytes"},
  };
  CURL* asIs = curl_easy_init();
  curl_easy_setopt(asIs, CURLOPT_PATH_AS_IS, 1L);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpReply reply = HttpGet(site.Url() + c.path, asIs);
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, c.status);
    if (!c.body.empty()) {
      EXPECT_TRUE(reply.body == c.body);
    }
    EXPECT_EQ(reply.body.find("secret"), std::string::npos);
  }
  curl_easy_cleanup(asIs);
  // Patches never change under their names: a cache may keep them.
  EXPECT_EQ(HttpGet(site.Url() + "patches/" + kPatchName).cacheControl, "public, max-age=31536000, immutable");
  EXPECT_EQ(HttpGet(site.Url() + "files.xml").cacheControl, "");
  EXPECT_EQ(HttpGet(site.Url() + "patches/c.txt.bz2").cacheControl, "");

  // files.xml.gz to a client that accepts gzip, unpacking to files.xml.
  CURL* gzip = curl_easy_init();
  curl_easy_setopt(gzip, CURLOPT_ACCEPT_ENCODING, "gzip");
  const HttpReply compressed = HttpGet(site.Url() + "files.xml", gzip);
  curl_easy_cleanup(gzip);
  EXPECT_EQ(compressed.contentEncoding, "gzip");
  EXPECT_TRUE(compressed.body == ReadFileBytes(temp / "server" / "files.xml"));
  EXPECT_EQ(HttpGet(site.Url() + "files.xml").contentEncoding, "");
}

TEST(NginxExample, BatchesRunThroughPhpFpmWithTheOperatorsCaps) {
  if (!HaveNginx(true)) GTEST_SKIP() << "nginx or php-fpm8.2 is not installed";
  TempFolder temp("nginx-fpm");
  WriteGameFolder(temp / "game", {{"a.txt", "first\n"}, {"b.txt", "second\n"}});
  PublishGameFolder(temp / "game", temp / "server");
  PhpFpm fpm(temp / "fpm", 2);
  ASSERT_TRUE(fs::exists(fpm.Socket()));
  // What the operator does: the example's socket path and one cap set.
  NginxSite::Edits edits = PassTo(fpm);
  edits.emplace_back("# fastcgi_param LAUNCHER_MAX_NAMES 100000;", "fastcgi_param LAUNCHER_MAX_NAMES 1;");
  NginxSite site(temp / "nginx", temp / "server", edits);
  const auto body = [](const std::string& names) { return "files=" + Escape(Bz2Compress(names)); };

  const HttpReply one = HttpPost(site.Url() + "download.php", body("a.txt.bz2"));
  ASSERT_EQ(one.code, CURLE_OK);
  EXPECT_EQ(one.status, 200);
  EXPECT_TRUE(one.body == ReadFileBytes(temp / "server" / "a.txt.bz2"));
  const HttpReply two = HttpPost(site.Url() + "download.php", body("a.txt.bz2;b.txt.bz2"));
  EXPECT_EQ(two.status, 413);
  EXPECT_EQ(two.body, "more than 1 names\n");
}

}  // namespace
