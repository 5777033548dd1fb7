// download.php and the published folder, served by PHP's built-in server.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "Units/DownloaderThread/unpack/codec.h"
#include "tests/integration/server/http_fetch.h"
#include "tests/support/game_folder.h"
#include "tests/support/php_server.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The names cover a file at the top, a folder with a space in the name, and UTF-8 bytes. Tests use
// entries 0 and 1 by index, so their order matters.
const std::vector<GameFile> kGame = {
    {"a", "first file\n"},
    {"dir/b c", GeneratedContent(300000, 7)},  // several pieces of download.php's output
    {"d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC.txt", "euro\n"},
};

// The launcher's batch body: "files=" + percent-encoding of the compressed list.
std::string BatchBody(const std::string& names) { return "files=" + Escape(Bz2Compress(names)); }

// The launcher's single-request address: slashes kept, the rest encoded.
std::string SingleUrl(const std::string& base, std::string slashPath) {
  // Escape also encodes the slashes, so the loop below puts them back: "dir/b c" becomes
  // "dir%2Fb%20c.bz2", then "dir/b%20c.bz2". A literal "%2F" in a name would arrive here as
  // "%252F" and is not mistaken for a slash.
  const std::string encoded = Escape(slashPath + ".bz2");
  std::string url = base;
  for (std::size_t from = 0, at;; from = at + 3) {
    at = encoded.find("%2F", from);
    url.append(encoded, from, at == std::string::npos ? std::string::npos : at - from);
    if (at == std::string::npos) return url;
    url += '/';
  }
}

// Unpacks concatenated bzip2 streams, as the launcher does.
std::string UnpackAll(std::string_view packed) {
  std::string out;
  // Each turn unpacks one stream with a fresh decoder state, since a bzip2 decoder stops at the
  // end of its own stream even when more input follows.
  while (!packed.empty()) {
    bz_stream stream{};
    BZ2_bzDecompressInit(&stream, 0, 0);
    stream.next_in = const_cast<char*>(packed.data());
    stream.avail_in = static_cast<unsigned>(packed.size());
    char buffer[65536];
    bool complete = false;
    for (;;) {
      stream.next_out = buffer;
      stream.avail_out = sizeof buffer;
      const int status = BZ2_bzDecompress(&stream);
      out.append(buffer, sizeof buffer - stream.avail_out);
      complete = status == BZ_STREAM_END;
      // No input left and room left in the buffer means the stream was cut. A full buffer may hide
      // output still waiting in the decoder, so the loop goes on even when the input is used up.
      if (status != BZ_OK || (stream.avail_in == 0 && stream.avail_out != 0)) break;
    }
    // avail_in counts the bytes after this stream's end, so what remains is the start of the next
    // stream.
    packed.remove_prefix(packed.size() - stream.avail_in);
    BZ2_bzDecompressEnd(&stream);
    // The marker makes a cut or damaged answer differ from the expected content, even if all of
    // that content came out before the break.
    if (!complete) return out + "<broken stream>";
  }
  return out;
}

// The accepted form of a patch name: two groups of 32 lowercase hex digits, a number, and 64 more
// digits. kUpperHex below breaks it only by the case of its first group.
const std::string kPatchName =
    std::string(32, 'a') + "-" + std::string(32, 'b') + "-0-" + std::string(64, 'c') + ".zpatch";
const std::string kPatch = "patches/" + kPatchName;
const std::string kUpperHex = std::string(32, 'A') + "-" + std::string(32, 'b') + "-0-" + std::string(64, 'c');

// The folder and the server are made once and shared by all tests of the suite, so a test may add
// files but must leave the published objects as they are. Expected bodies are read from the server
// folder on disk and not compressed again.
class DownloadPhpTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    temp = new TempFolder("download-php");
    WriteGameFolder(*temp / "game", kGame);
    // The publish comes first; the links, the sparse objects and the patches are then put straight
    // into the server folder beside its output.
    PublishGameFolder(*temp / "game", *temp / "server");
    // Things a name must not reach: a file outside, links out of the folder.
    WriteGameFolder(temp->Path(), {{"outside.bz2", "BZh9 outside"}, {"outdir/x.bz2", "BZh9 outside"}});
    fs::create_symlink(*temp / "outside.bz2", *temp / "server" / "link-out.bz2");
    fs::create_directory_symlink(*temp / "outdir", *temp / "server" / "dir-out");
    // A folder with an object's name: download.php has to check for a regular file, not just that
    // the path exists.
    fs::create_directory(*temp / "server" / "folder.bz2");
    // The relative target resolves to a.bz2 beside the link, which gives one object a second name
    // inside the folder.
    fs::create_symlink("a.bz2", *temp / "server" / "link-in.bz2");
    // Objects of 40 MiB that take no disk: only their sizes are read before
    // a refusal.
    for (const char* name : {"sparse1.bz2", "sparse2.bz2"}) {
      WriteGameFolder(*temp / "server", {{name, ""}});
      // Each size is 41943040 bytes, so one object fits under the default cap of 67108864 and the
      // two together, 83886080, do not.
      fs::resize_file(*temp / "server" / name, 40 * 1024 * 1024);
    }
    // A patch object, as the publish tool names them, and look-alikes.
    WriteGameFolder(*temp / "server", {{kPatch, "patch bytes"}, {"loose.zpatch", "x"},
                                       {"patches/" + kUpperHex + ".zpatch", "x"}});
    server = new PhpServer(*temp / "server");
  }
  static void TearDownTestSuite() {
    // The server goes first, as it serves from a folder inside temp.
    delete server;
    delete temp;
  }
  // Takes the path without ".bz2", as kGame holds it, and with forward slashes.
  static std::string Object(const std::string& path) { return ReadFileBytes(*temp / "server" / (path + ".bz2")); }

  static TempFolder* temp;
  static PhpServer* server;
};
TempFolder* DownloadPhpTest::temp = nullptr;
PhpServer* DownloadPhpTest::server = nullptr;

TEST_F(DownloadPhpTest, BatchIsExactlyTheObjectsInListOrder) {
  // Names are joined by ";" and use backslashes between folders, as the launcher's list does. The
  // answer is the objects end to end with nothing between them, so their order is the only way to
  // tell them apart.
  const HttpReply reply = HttpPost(server->BaseUrl() + "download.php", BatchBody("a.bz2;dir\\b c.bz2"));
  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.contentType, "application/octet-stream");
  // Comparing inside EXPECT_TRUE keeps a failure from printing the whole binary bodies; the size
  // is printed instead.
  EXPECT_TRUE(reply.body == Object("a") + Object("dir/b c")) << "got " << reply.body.size() << " bytes";
  EXPECT_TRUE(UnpackAll(reply.body) == kGame[0].content + kGame[1].content);

  // Here a.bz2 comes last, so an answer sorted by name or in folder order would fail.
  const HttpReply reversed =
      HttpPost(server->BaseUrl() + "download.php", BatchBody("d\xC3\xA9j\xC3\xA0\\\xE2\x82\xAC.txt.bz2;a.bz2"));
  EXPECT_TRUE(reversed.body == Object("d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC.txt") + Object("a"));
}

TEST_F(DownloadPhpTest, PatchesComeInBatchesWithObjects) {
  // The patch stands between two objects, which shows that it is sent unchanged and in its place.
  // Its bytes are not bzip2, so the body is compared directly and not unpacked.
  const HttpReply reply =
      HttpPost(server->BaseUrl() + "download.php", BatchBody("a.bz2;patches\\" + kPatchName + ";dir\\b c.bz2"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body == Object("a") + "patch bytes" + Object("dir/b c"));
  // Only the publish tool's own names in its own folder.
  for (const std::string& name : {std::string("loose.zpatch"), "patches/" + kUpperHex + ".zpatch",
                                  "dir/" + kPatchName, "patches/" + kPatchName + "x"}) {
    // The names fail in turn by folder (none), by letter case, by folder (dir) and by ending. The
    // first two exist on disk, so their 400 comes from the name and not from a missing file.
    const HttpReply refused = HttpPost(server->BaseUrl() + "download.php", BatchBody(name));
    EXPECT_EQ(refused.status, 400) << name;
    EXPECT_EQ(refused.body, "not a .bz2 object: \"" + name + "\"\n");
  }
}

TEST_F(DownloadPhpTest, SingleObjectsAndTheManifestAreServedAsBytes) {
  for (const GameFile& file : kGame) {
    SCOPED_TRACE(file.path);
    // Compares both the raw object and its unpacked content, so the address, the served bytes and
    // the published object are all checked for each name.
    const HttpReply reply = HttpGet(SingleUrl(server->BaseUrl(), file.path));
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body == Object(file.path));
    EXPECT_TRUE(UnpackAll(reply.body) == file.content);
  }
  // The self-update's address keeps "/" encoded as %2F.
  EXPECT_TRUE(HttpGet(server->BaseUrl() + Escape("dir/b c.bz2")).body == Object("dir/b c"));
  EXPECT_EQ(HttpGet(server->BaseUrl() + "files.xml").body, ReadFileBytes(*temp / "server" / "files.xml"));
  EXPECT_EQ(HttpGet(server->BaseUrl() + "nope.bz2").status, 404);
}

// The router serves what the nginx example serves, however the path is
// spelt: the script runs, its source and publish's own files never leave.
TEST_F(DownloadPhpTest, OnlyWhatAPublishedFolderServes) {
  WriteGameFolder(*temp / "server", {{"dir/.keep", ""}});
  CURL* asIs = curl_easy_init();  // libcurl would squash "/./" itself
  // The option stays set on the handle for the whole loop, because HttpGet does not reset a handle
  // it is given.
  curl_easy_setopt(asIs, CURLOPT_PATH_AS_IS, 1L);
  // 405 means a GET reached the script, 404 that the path is held back, and 200 that another
  // spelling still finds a served file. link-in.bz2 gets 404 although its target is in the folder:
  // single requests refuse links altogether, while a batch accepts this one.
  struct Case {
    const char* path;
    long status;
  } cases[] = {
      {"download.php", 405},         {"./download.php", 405},       {"/download.php", 405},
      {"%2E/download.php", 405},     {"dir/../download.php", 405},  {"download%2Ephp", 405},
      {".publish-state", 404},       {"./.publish-state", 404},     {"dir/../.publish-state", 404},
      {"%2Epublish-state", 404},     {"../server/files.xml", 404},  {"link-out.bz2", 404},
      {"link-in.bz2", 404},          {"dir-out/x.bz2", 404},        {"./files.xml", 200},
      {"dir//b%20c.bz2", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpReply reply = HttpGet(server->BaseUrl() + c.path, asIs);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body.find("<?php"), std::string::npos);
    if (c.status == 405) {
      // The same text that a plain GET of download.php gets in RefusalsCarryNoObjectBytes.
      EXPECT_EQ(reply.body, "use POST with a files= field\n");
    }
  }
  curl_easy_cleanup(asIs);
  const HttpReply batch = HttpPost(server->BaseUrl() + "./download.php", BatchBody("a.bz2"));
  EXPECT_TRUE(batch.body == Object("a"));
}

TEST_F(DownloadPhpTest, RefusalsCarryNoObjectBytes) {
  // An absolute path to a file that exists, so the refusal cannot be put down to a missing file.
  const std::string outside = (*temp / "outside.bz2").string();
  // Many lists open with the valid a.bz2, so a script that sent objects while still checking names
  // would leak its bytes and fail here: the whole list has to be checked before the first byte
  // goes out. In the NUL case the explicit length of 12 keeps the zero byte and the ".bz2" after
  // it, which a plain C string would lose.
  struct Case {
    const char* what;
    std::string body;
    long status;
    // Reasons quote the name as it was sent: "./a.bz2" is reported in that spelling although it is
    // compared as a.bz2. For the link, the name reported is the second one, a.bz2.
    std::string reason;
  } cases[] = {
      {"traversal", BatchBody("a.bz2;..\\..\\x.bz2"), 400, "a name leaves the folder: \"..\\..\\x.bz2\""},
      {"traversal to a real file", BatchBody("a.bz2;..\\outside.bz2"), 400, "a name leaves the folder: \"..\\outside.bz2\""},
      {"absolute", BatchBody("a.bz2;" + outside), 400, "not a relative path: \"" + outside + "\""},
      {"root backslash", BatchBody("a.bz2;\\etc\\x.bz2"), 400, "not a relative path: \"\\etc\\x.bz2\""},
      {"drive", BatchBody("a.bz2;C:\\x.bz2"), 400, "not a relative path: \"C:\\x.bz2\""},
      {"NUL", BatchBody(std::string("a.bz2;a\0.bz2", 12)), 400, "a name contains a NUL byte: \"a\\x00.bz2\""},
      {"link out", BatchBody("a.bz2;link-out.bz2"), 404, "no such object: \"link-out.bz2\""},
      {"folder link out", BatchBody("a.bz2;dir-out\\x.bz2"), 404, "no such object: \"dir-out\\x.bz2\""},
      {"a folder", BatchBody("a.bz2;folder.bz2"), 404, "no such object: \"folder.bz2\""},
      {"missing", BatchBody("a.bz2;nope.bz2"), 404, "no such object: \"nope.bz2\""},
      {"an object twice", BatchBody("a.bz2;dir\\b c.bz2;a.bz2"), 400, "an object is named twice: \"a.bz2\""},
      {"twice by another spelling", BatchBody("a.bz2;./a.bz2"), 400, "an object is named twice: \"./a.bz2\""},
      {"twice through a link", BatchBody("link-in.bz2;a.bz2"), 400, "an object is named twice: \"a.bz2\""},
      {"answer over the default cap", BatchBody("sparse1.bz2;sparse2.bz2"), 413,
       "the answer would be 83886080 bytes, more than the cap of 67108864 bytes"},
      {"not an object", BatchBody("a.bz2;files.xml"), 400, "not a .bz2 object: \"files.xml\""},
      {"the script", BatchBody("a.bz2;download.php"), 400, "not a .bz2 object: \"download.php\""},
      {"empty name", BatchBody("a.bz2;;a.bz2"), 400, "not a .bz2 object: \"\""},
      {"empty list", BatchBody(""), 400, "the name list is empty"},
      {"oversized list", BatchBody(std::string(16 * 1024 * 1024 + 1, 'a')), 413,
       "the name list is longer than 16777216 bytes"},
      {"too many names", BatchBody([] {
         // One name plus 100000 more makes 100001, one over the default. They are all the same
         // object, so the expected reason also shows that the count is checked before duplicates.
         // Likewise the oversized list is one byte over 16 MiB once unpacked, but its repeated
         // letter compresses to a small request, so the list cap is what stops it and not
         // post_max_size.
         std::string names = "a.bz2";
         for (int i = 0; i < 100000; ++i) names += ";a.bz2";
         return names;
       }()),
       413, "more than 100000 names"},
      {"not bzip2", "files=hello", 400, "the files= field is not a bzip2-compressed name list"},
      {"cut bzip2", "files=" + Escape(Bz2Compress("a.bz2").substr(0, 20)), 400,
       "the files= field is not a bzip2-compressed name list"},
      {"no field", "names=" + Escape(Bz2Compress("a.bz2")), 400, "no files= field"},
      {"empty field", "files=", 400, "no files= field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpReply reply = HttpPost(server->BaseUrl() + "download.php", c.body);
    ASSERT_EQ(reply.code, CURLE_OK);
    // Stops the test before the exact comparison below, which would otherwise print a large body
    // in full.
    ASSERT_LT(reply.body.size(), 1000u) << "object bytes in a refusal";
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body, c.reason + "\n");
  }
  const HttpReply get = HttpGet(server->BaseUrl() + "download.php");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, "use POST with a files= field\n");
}

// PHP drops a body over post_max_size before download.php runs; the refusal
// names that limit instead of saying the field is missing.
TEST_F(DownloadPhpTest, BodyOverPostMaxSizeNamesTheLimit) {
  // The body is 6 + 9437184 = 9437190 bytes, above 8M = 8388608, and that total is the number the
  // message must give. It need not be valid bzip2, as the script never sees the field.
  const std::string body = "files=" + std::string(9 * 1024 * 1024, 'a');  // PHP's default is 8M
  const HttpReply reply = HttpPost(server->BaseUrl() + "download.php", body);
  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 413);
  const std::string expected =
      "the request body of " + std::to_string(body.size()) + " bytes is larger than PHP's post_max_size of ";
  // Only the start is compared, because the limit that follows depends on how PHP is configured.
  EXPECT_EQ(reply.body.substr(0, expected.size()), expected) << reply.body;
}

// The caps come from the web server's parameters (here php's environment),
// which a publish does not touch.
TEST_F(DownloadPhpTest, OperatorSetsTheCaps) {
  const std::string two = "a.bz2;dir\\b c.bz2";
  // Taken from the files on disk, so the cases can set the cap to exactly the answer's size, which
  // is served, and to one byte less, which is refused. The cap is therefore inclusive.
  const std::size_t both = Object("a").size() + Object("dir/b c").size();
  // The list in two is 17 bytes long, over the cap of 10 but far below the default. The sparse
  // pair, refused by default, passes here as 83886080 is under 100000000. A bad value or zero
  // gives 500 and does not fall back to the default.
  struct Case {
    const char* what;
    std::vector<std::string> parameters;
    std::string names;
    long status;
    std::string reason;  // empty: served
  } cases[] = {
      {"answer at the cap", {"LAUNCHER_MAX_ANSWER_BYTES=" + std::to_string(both)}, two, 200, ""},
      {"answer a byte over", {"LAUNCHER_MAX_ANSWER_BYTES=" + std::to_string(both - 1)}, two, 413,
       "the answer would be " + std::to_string(both) + " bytes, more than the cap of " + std::to_string(both - 1) +
           " bytes"},
      {"names at the cap", {"LAUNCHER_MAX_NAMES=2"}, two, 200, ""},
      {"names over", {"LAUNCHER_MAX_NAMES=1"}, two, 413, "more than 1 names"},
      {"list over", {"LAUNCHER_MAX_LIST_BYTES=10"}, two, 413, "the name list is longer than 10 bytes"},
      {"larger answers allowed", {"LAUNCHER_MAX_ANSWER_BYTES=100000000"}, "sparse1.bz2;sparse2.bz2", 200, ""},
      {"a setting that is not a number", {"LAUNCHER_MAX_NAMES=lots"}, two, 500,
       "the server parameter LAUNCHER_MAX_NAMES is not a positive whole number"},
      {"zero", {"LAUNCHER_MAX_ANSWER_BYTES=0"}, two, 500,
       "the server parameter LAUNCHER_MAX_ANSWER_BYTES is not a positive whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The parameters are given when a server starts, so each case runs its own, on the same folder
    // as the shared one.
    PhpServer configured(*temp / "server", c.parameters);
    const HttpReply reply = HttpPost(configured.BaseUrl() + "download.php", BatchBody(c.names));
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, c.status);
    // Served cases check only status and type; the order and bytes of a batch are covered by the
    // first test.
    if (c.reason.empty()) {
      EXPECT_EQ(reply.contentType, "application/octet-stream");
    } else {
      EXPECT_EQ(reply.body, c.reason + "\n");
    }
  }
}

// What an operator does by hand: curl | bzip2 -dc gives the files back.
TEST_F(DownloadPhpTest, CurlAndBzip2GiveTheFilesBack) {
  const fs::path body = *temp / "body.txt";
  // The request body goes into a file outside the server folder, and --data-binary sends it byte
  // for byte.
  WriteGameFolder(temp->Path(), {{"body.txt", BatchBody("a.bz2;dir\\b c.bz2")}});
  const fs::path out = *temp / "out";
  const std::string batch = "curl -sS --max-time 20 --data-binary @" + body.string() + " " + server->BaseUrl() +
                            "download.php | bzip2 -dc > " + out.string();
  // The shell returns the status of bzip2, the last command in the pipe, so a failed curl shows
  // only through bzip2 or the comparison below. bzip2 -dc unpacks streams set end to end into one
  // output, hence the two contents joined.
  ASSERT_EQ(std::system(batch.c_str()), 0);
  EXPECT_TRUE(ReadFileBytes(out) == kGame[0].content + kGame[1].content);
  const std::string single =
      "curl -sS --max-time 20 '" + SingleUrl(server->BaseUrl(), "dir/b c") + "' | bzip2 -dc > " + out.string();
  ASSERT_EQ(std::system(single.c_str()), 0);
  EXPECT_TRUE(ReadFileBytes(out) == kGame[1].content);
}

}  // namespace
