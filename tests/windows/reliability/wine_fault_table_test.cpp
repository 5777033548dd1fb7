// The server's faults of the fault table against the Windows build: the
// fault server and the healthy PHP server run here, launcher-console.exe
// under Wine. Windows' own file rules (an open file can be neither deleted
// nor replaced) meet every path that drops a temporary or keeps one for the
// next run. Runs when
// LAUNCHER_WINDOWS_CONSOLE names that program and LAUNCHER_WINE the script
// that runs it (the test command's windows stage sets both); skipped
// otherwise.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "tests/support/fault_server.h"
#include "tests/support/game_folder.h"
#include "tests/support/php_server.h"
#include "tests/support/shell_command.h"
#include "tests/windows/reliability/wine_console.h"

namespace {

namespace fs = std::filesystem;

struct WineCase {
  std::string name;
  std::optional<FaultResponse> manifest, large, batch;
  bool wrongHash = false;              // the list lies about a.txt's digest
  std::set<std::string> updated;       // files holding the new content afterwards
  std::vector<std::string> expected;   // texts the output must hold (status, boxes)
  // The large file was cut after a block end: its temporary and the note of
  // how far it is good stay for the next run. Nothing else may stay.
  bool keepsTemporary = false;
};

FaultResponse Cut(std::string body, std::size_t after) {
  FaultResponse reply = FaultResponse::Bytes(std::move(body));
  reply.cutAfter = after;
  return reply;
}

class WineFaultTableTest : public WineConsoleTest {
 protected:
  // The Windows console in the game folder; its exit code and output.
  ShellResult RunConsole(const std::string& address, const std::string& options = "") {
    ShellResult result = RunShell("cd '" + game_.string() + "' && timeout 120 '" + wine_ + "' '" + console_ + "' " +
                                  options + " " + address);
    std::erase(result.output, '\r');
    return result;
  }

  // Windows temporaries and resume notes (in a folder ".launcher-part"),
  // the folders that hold them, and any name ending in a dot or a blank,
  // sorted.
  std::vector<std::string> WindowsTemporaries() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(game_)) {
      const std::string path = entry.path().lexically_relative(game_).generic_string();
      if (path.find(".launcher-part") != std::string::npos || path.ends_with('.') || path.ends_with(' '))
        found.push_back(path);
    }
    std::sort(found.begin(), found.end());
    return found;
  }
};

TEST_F(WineFaultTableTest, EveryServerFaultLeavesWholeFilesAndTheNextRunConverges) {
  std::vector<ServedFile> files = {ServedFile::Make("big.pak", GeneratedContent(200000, 1)),
                                   ServedFile::Make("a.txt", "alpha\n"),
                                   ServedFile::Make("dir\\b c.txt", GeneratedContent(3000, 2)),
                                   ServedFile::Make("dir\\sub\\c.bin", GeneratedContent(900000, 3))};
  files[0].size = 11 * 1048576;  // fetched by a GET of its own
  const std::vector<ServedFile> batchFiles(files.begin() + 1, files.end());
  const std::string large = files[0].stream, batch = Streams(batchFiles);
  PublishServedFiles(files, temp_ / "source", temp_ / "server");
  PhpServer healthy(temp_ / "server");

  const std::string failed = "Could not update files";
  const std::vector<WineCase> cases = {
      {"large file cut in its middle", {}, Cut(large, large.size() / 2), {}, false, {}, {failed}},
      // The stream's one block is whole but for the end marker's last byte.
      {"large file cut before its last byte", {}, Cut(large, large.size() - 1), {}, false, {}, {failed}, true},
      {"batch cut after its first byte", {}, {}, Cut(batch, 1), false, {"big.pak"}, {failed}},
      {"batch cut before its last byte", {}, {}, Cut(batch, batch.size() - 1), false,
       {"big.pak", "a.txt", "dir\\b c.txt"}, {failed}},
      // An error status is a failed transfer whose cause the console prints;
      // the same page with a success status is content.
      {"manifest is an HTML error page", FaultResponse::HtmlError(404), {}, {}, false, {},
       {failed, "launcher-console: http://127.0.0.1:", "/files.xml (the update list): HTTP response code said error",
        "HTTP status 404"}},
      {"manifest is an HTML page", FaultResponse::HtmlError(200), {}, {}, false, {},
       {"'0x' is not a valid integer value"}},
      {"batch is an HTML error page", {}, {}, FaultResponse::HtmlError(502), false, {"big.pak"},
       {failed, "/download.php: HTTP response code said error", "HTTP status 502"}},
      {"batch is an HTML page", {}, {}, FaultResponse::HtmlError(200), false, {"big.pak"},
       {failed, "BZ_Error: -5"}},
      {"large file's bzip2 stream is truncated", {}, FaultResponse::Bytes(large.substr(0, large.size() - 40)), {},
       false, {}, {failed}},
      {"batch member with a wrong hash", {}, {}, {}, true, {"big.pak", "dir\\b c.txt", "dir\\sub\\c.bin"},
       {failed, "Hashes mismatch!"}},
  };
  for (const WineCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& f : files) WriteLocal(f.path, "previous copy of " + f.path);
    std::vector<ServedFile> served = files;
    if (c.wrongHash) served[1].hash = ServedFile::Make("x", "not it").hash;
    FaultServer server;
    server.On("GET", "/files.xml", c.manifest.value_or(FaultResponse::Bytes(ManifestXml(1, served))));
    server.On("GET", ObjectPath(served[0]), c.large.value_or(FaultResponse::Bytes(large)));
    server.On("POST", "/download.php", c.batch.value_or(FaultResponse::Bytes(batch)));

    // One attempt: a scripted server answers a request asked again with the
    // same bytes, right for it or not. Asking again is wine_resume_test's.
    const ShellResult out = RunConsole(server.BaseUrl(), "--retries 0");
    EXPECT_EQ(out.exitCode, 1) << out.output;
    for (const std::string& text : c.expected) EXPECT_NE(out.output.find(text), std::string::npos) << text << "\n" << out.output;
    if (c.manifest && c.manifest->status != 200) {
      EXPECT_EQ(out.output.find("Error in XML file!"), std::string::npos) << out.output;
      EXPECT_EQ(out.output.find("'0x'"), std::string::npos) << out.output;
    }
    if (c.batch && c.batch->status != 200) { EXPECT_EQ(out.output.find("BZ_Error"), std::string::npos) << out.output; }
    for (const auto& f : files)
      EXPECT_EQ(ReadLocal(f.path), c.updated.count(f.path) ? f.content : "previous copy of " + f.path) << f.path;
    const std::vector<std::string> kept = {".launcher-part", ".launcher-part/big.pak.part",
                                           ".launcher-part/big.pak.resume"};
    EXPECT_EQ(WindowsTemporaries(), c.keepsTemporary ? kept : std::vector<std::string>{});
    EXPECT_FALSE(LocalExists("data.dat")) << "data.dat is written only after a whole update";

    const ShellResult next = RunConsole(healthy.BaseUrl());
    EXPECT_EQ(next.exitCode, 0) << next.output;
    for (const auto& f : files) EXPECT_EQ(ReadLocal(f.path), f.content) << f.path << " after the next run";
    EXPECT_EQ(WindowsTemporaries(), std::vector<std::string>{});
    for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
  }
}

// A static host without download.php: the small files come one GET each,
// byte for byte, on one unpacking thread and on the pool.
TEST_F(WineFaultTableTest, WithoutDownloadPhpEveryFileArrives) {
  const std::vector<ServedFile> files = {ServedFile::Make("a.txt", "alpha\n"),
                                         ServedFile::Make("dir\\b c.txt", GeneratedContent(3000, 2)),
                                         ServedFile::Make("dir\\sub\\c.bin", GeneratedContent(90000, 3))};
  PublishServedFiles(files, temp_ / "source", temp_ / "server");
  fs::remove(temp_ / "server" / "download.php");
  PhpServer php(temp_ / "server");
  for (const char* threads : {"1", "0"}) {
    SCOPED_TRACE(threads);
    const ShellResult out = RunConsole(php.BaseUrl(), std::string("--unpack-threads ") + threads);
    EXPECT_EQ(out.exitCode, 0) << out.output;
    for (const auto& f : files) EXPECT_EQ(ReadLocal(f.path), f.content) << f.path;
    for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
  }
}

}  // namespace
