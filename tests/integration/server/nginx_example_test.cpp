// server/nginx.conf.example as an operator installs it, on a loopback port in
// front of a published folder, at the site's root and below it (the guide's
// addresses are sub-paths: https://updates.example.org/mirra/): what it
// serves and what it keeps back, and, where PHP-FPM is installed,
// download.php through it with a cap set as a FastCGI parameter, and a whole
// launcher run.
#include <gtest/gtest.h>

#include "Units/DownloaderThread/unpack/codec.h"
#include "tests/integration/server/http_fetch.h"
#include "tests/support/game_folder.h"
#include "tests/support/nginx_fpm.h"
#include "tests/support/shell_command.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Two runs of 32 characters, a "0" and a run of 64. The test expects long caching for this name
// but not for patches/c.txt.bz2.
const std::string kPatchName =
    std::string(32, 'a') + "-" + std::string(32, 'b') + "-0-" + std::string(64, 'c') + ".zpatch";

// Where the published folder sits below the site's root: the launcher's
// address is the site's plus this.
const char* const kMounts[] = {"", "mirra/", "games/mirra/"};

// The site's root holds the published folder at `mount`.
struct MountedSite {
  MountedSite(const TempFolder& temp, const std::string& mount) : root(temp / "site"), server(root / mount) {}
  fs::path root, server;
};

CURL* HandleWithHeader(const char* header, curl_slist** headers) {
  CURL* handle = curl_easy_init();
  *headers = curl_slist_append(nullptr, header);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, *headers);
  return handle;
}

void CheckServedFolder(const std::string& url, const fs::path& server);

TEST(NginxExample, ServesThePublishedFolderAndNothingThroughLinks) {
  if (!HaveNginx(false)) GTEST_SKIP() << "nginx is not installed";
  for (const std::string mount : kMounts) {
    SCOPED_TRACE("published at /" + mount);
    TempFolder temp("nginx-example");
    const MountedSite at(temp, mount);
    WriteGameFolder(temp / "game", {{"a.txt", "first\n"}, {"dir/b c.txt", "second\n"}, {"patches/c.txt", "third\n"}});
    PublishGameFolder(temp / "game", at.server);
    WriteGameFolder(temp.Path(), {{"secret.bz2", "BZh9 secret"}, {"outdir/x.bz2", "BZh9 secret"}});
    fs::create_symlink(temp / "secret.bz2", at.server / "link-out.bz2");
    fs::create_directory_symlink(temp / "outdir", at.server / "dir-out");
    WriteGameFolder(at.server, {{"patches/" + kPatchName, "patch bytes"}, {".publish-store/versions", "x"}});
    NginxSite nginx(temp / "nginx", at.root);
    const std::string url = nginx.Url() + mount;
    CheckServedFolder(url, at.server);
  }
}

void CheckServedFolder(const std::string& url, const fs::path& server) {

  struct Case {
    std::string path;
    long status;
    std::string body;  // empty: not checked
  } cases[] = {
      {"files.xml", 200, ReadFileBytes(server / "files.xml")},
      {"files.xml.sig", 404, ""},
      {"dir/b%20c.txt.bz2", 200, ReadFileBytes(server / "dir" / "b c.txt.bz2")},
      {"link-out.bz2", 404, ""},
      {"dir-out/x.bz2", 404, ""},
      {".publish-state", 404, ""},
      {"./.publish-state", 404, ""},
      {".publish-store/versions", 404, ""},
      {"patches/" + kPatchName, 200, "patch bytes"},
      {"download.php.bz2", 404, ""},
      {"dir/download.php", 404, ""},
  };
  CURL* asIs = curl_easy_init();
  curl_easy_setopt(asIs, CURLOPT_PATH_AS_IS, 1L);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpReply reply = HttpGet(url + c.path, asIs);
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, c.status);
    if (!c.body.empty()) {
      EXPECT_TRUE(reply.body == c.body);
    }
    EXPECT_EQ(reply.body.find("secret"), std::string::npos);
  }
  curl_easy_cleanup(asIs);
  // Patches never change under their names: a cache may keep them.
  EXPECT_EQ(HttpGet(url + "patches/" + kPatchName).cacheControl, "public, max-age=31536000, immutable");
  EXPECT_EQ(HttpGet(url + "files.xml").cacheControl, "");
  EXPECT_EQ(HttpGet(url + "patches/c.txt.bz2").cacheControl, "");

  // files.xml.gz to a client that accepts gzip, unpacking to files.xml, also
  // when the request comes through a proxy or CDN edge (which says Via).
  for (const char* via : {"X-Nothing: 1", "Via: 1.1 edge.example.net"}) {
    SCOPED_TRACE(via);
    curl_slist* headers = nullptr;
    CURL* gzip = HandleWithHeader(via, &headers);
    curl_easy_setopt(gzip, CURLOPT_ACCEPT_ENCODING, "gzip");
    const HttpReply compressed = HttpGet(url + "files.xml", gzip);
    curl_easy_cleanup(gzip);
    curl_slist_free_all(headers);
    EXPECT_EQ(compressed.contentEncoding, "gzip");
    EXPECT_TRUE(compressed.body == ReadFileBytes(server / "files.xml"));
  }
  EXPECT_EQ(HttpGet(url + "files.xml").contentEncoding, "");
}

TEST(NginxExample, BatchesRunThroughPhpFpmWithTheOperatorsCaps) {
  if (!HaveNginx(true)) GTEST_SKIP() << "nginx or php-fpm8.2 is not installed";
  for (const std::string mount : kMounts) {
    SCOPED_TRACE("published at /" + mount);
    TempFolder temp("nginx-fpm");
    const MountedSite at(temp, mount);
    WriteGameFolder(temp / "game", {{"a.txt", "first\n"}, {"b.txt", "second\n"}});
    PublishGameFolder(temp / "game", at.server);
    PhpFpm fpm(temp / "fpm", 2);
    ASSERT_TRUE(fs::exists(fpm.Socket()));
    // What the operator does: the example's socket path and one cap set.
    NginxSite::Edits edits = PassTo(fpm);
    edits.emplace_back("# fastcgi_param LAUNCHER_MAX_NAMES 100000;", "fastcgi_param LAUNCHER_MAX_NAMES 1;");
    NginxSite nginx(temp / "nginx", at.root, edits);
    const std::string url = nginx.Url() + mount;
    const auto body = [](const std::string& names) { return "files=" + Escape(Bz2Compress(names)); };

    const HttpReply one = HttpPost(url + "download.php", body("a.txt.bz2"));
    ASSERT_EQ(one.code, CURLE_OK);
    EXPECT_EQ(one.status, 200);
    EXPECT_TRUE(one.body == ReadFileBytes(at.server / "a.txt.bz2"));
    const HttpReply two = HttpPost(url + "download.php", body("a.txt.bz2;b.txt.bz2"));
    EXPECT_EQ(two.status, 413);
    EXPECT_EQ(two.body, "more than 1 names\n");
    // Only the published download.php runs: none below the folder's top.
    EXPECT_EQ(HttpPost(url + "dir/download.php", body("a.txt.bz2")).status, 404);
  }
}

// A launcher given the folder's address, whatever its depth, brings an empty
// game folder up to date: its list, then the files in batches through PHP-FPM.
TEST(NginxExample, ALauncherInstallsTheGameAtTheRootAndBelowIt) {
  if (!HaveNginx(true)) GTEST_SKIP() << "nginx or php-fpm8.2 is not installed";
  for (const std::string mount : kMounts) {
    SCOPED_TRACE("published at /" + mount);
    TempFolder temp("nginx-run");
    const MountedSite at(temp, mount);
    const std::vector<GameFile> files = {
        {"a.txt", "first\n"}, {"dir/b c.txt", GeneratedContent(40000, 2)}, {"dir/ä.bin", GeneratedContent(300000, 3)}};
    WriteGameFolder(temp / "game", files);
    PublishGameFolder(temp / "game", at.server);
    PhpFpm fpm(temp / "fpm", 2);
    NginxSite nginx(temp / "nginx", at.root, PassTo(fpm));
    fs::create_directories(temp / "player");
    const ShellResult run = RunShell("timeout 60 '" + std::string(LAUNCHER_CONSOLE) + "' --retries 0 '" + nginx.Url() +
                                     mount + "' '" + (temp / "player").string() + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const GameFile& file : files) {
      SCOPED_TRACE(file.path);
      EXPECT_TRUE(ReadFileBytes(temp / "player" / file.path) == file.content);
    }
  }
}

}  // namespace
