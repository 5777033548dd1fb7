/*
 * Builds the fake server side of an update run and drives one run against it. ServedFile entries
 * become a manifest and batch bodies, or are written out and published as a folder that
 * ServeFolder answers from. The fixture makes a temporary game folder current, hands its own
 * headless controls to the downloader thread, waits for the thread to end and copies what it left
 * behind into a RunOutcome. Batch requests are decoded here as well, both for the tests to inspect
 * and to build answers.
 */
#include "tests/integration/engine/run_harness.h"

#include <bzlib.h>
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <utility>

#include "platform/files.h"
#include "platform/mainthread.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/plan/requests.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "tests/support/game_folder.h"
#include "Units/DownloaderThread/unpack/pool.h"

namespace fs = std::filesystem;

// The hash covers the unpacked content while the size is the compressed stream's length, so the
// two describe different bytes.
ServedFile ServedFile::Make(const std::string& path, const std::string& content, bool critical, bool once) {
  ServedFile file;
  file.path = path;
  file.content = content;
  TMd5 md5;
  md5.Update(content.data(), content.size());
  file.hash = DigestToHex(md5.Final());
  file.stream = Bz2Compress(content);
  file.size = static_cast<int64_t>(file.stream.size());
  file.critical = critical;
  file.once = once;
  return file;
}

namespace {

// Covers what a double-quoted attribute needs; '>' and the apostrophe may stand there as they are.
std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

}  // namespace

// The timestamp goes out as bare hex, so 0x10 is written as "10". `selfElement` is inserted
// unescaped and must already be XML.
std::string ManifestXml(int64_t timestamp, const std::vector<ServedFile>& files, const std::string& selfElement) {
  char header[64];
  std::snprintf(header, sizeof header, "<header timestamp=\"%llx\"/>\n", static_cast<unsigned long long>(timestamp));
  std::string xml = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<files>\n") + header + selfElement;
  for (const ServedFile& f : files) {
    // An `unpacked` of 0 is still written; only negative values drop the attribute.
    xml += std::string("<") + (f.critical ? "critical" : "file") + " path=\"" + XmlEscaped(f.path) + "\" hash=\"" +
           f.hash + "\" size=\"" + std::to_string(f.size) + "\"" + (f.once ? " once=\"\"" : "") +
           (f.unpacked >= 0 ? " unpacked=\"" + std::to_string(f.unpacked) + "\"" : "") + "/>\n";
  }
  return xml + "</files>\n";
}

// A body that can't be decoded gives a bracketed marker instead of names, so a failed comparison
// shows what went wrong.
std::string BatchNames(const RecordedRequest& request) {
  if (request.body.rfind("files=", 0) != 0) return "<no files= field>";
  int length = 0;
  // An input length of 0 makes curl measure the text itself. The decoded length has to come back
  // separately because bzip2 data may hold zero bytes.
  char* raw = curl_easy_unescape(nullptr, request.body.c_str() + 6, 0, &length);
  std::string packed(raw, static_cast<std::size_t>(length));
  curl_free(raw);
  // Room for 1 MiB of names; a longer list fails to unpack and gives the marker below. `size` goes
  // in as the capacity and comes back as the length used.
  std::string names(1 << 20, '\0');
  unsigned int size = static_cast<unsigned int>(names.size());
  if (BZ2_bzBuffToBuffDecompress(names.data(), &size, packed.data(), static_cast<unsigned>(packed.size()), 0, 0) !=
      BZ_OK)
    return "<not bzip2>";
  names.resize(size);
  return names;
}

std::vector<std::string> BatchNameList(const RecordedRequest& request) {
  std::vector<std::string> names;
  // The added separator closes the last name: "a;b" becomes "a;b;" and yields "a" and "b". An
  // empty text yields one empty name.
  const std::string list = BatchNames(request) + ";";
  for (std::size_t at = 0, end; (end = list.find(';', at)) != std::string::npos; at = end + 1)
    names.push_back(list.substr(at, end - at));
  return names;
}

std::string BatchFromFolder(const fs::path& root, const RecordedRequest& request) {
  std::string body;
  for (std::string name : BatchNameList(request)) {
    std::replace(name.begin(), name.end(), '\\', '/');
    body += ReadFileBytes(root / name);
  }
  return body;
}

void ServeFolder(FaultServer& server, const fs::path& root, std::vector<FaultResponse> batches,
                 std::function<void()> onFirstBatch) {
  // The list and the patch indexes are read now, but batch bodies are read when a request arrives,
  // so later changes to the folder show up only in batches.
  server.On("GET", "/files.xml", FaultResponse::Bytes(ReadFileBytes(root / "files.xml")));
  if (fs::is_directory(root / "patches"))
    for (const fs::directory_entry& file : fs::directory_iterator(root / "patches"))
      if (file.path().extension() == ".index")
        server.On("GET", "/patches/" + file.path().filename().string(), FaultResponse::Bytes(ReadFileBytes(file.path())));
  for (FaultResponse& batch : batches) {
    // The exchange empties `onFirstBatch`, so only the first response carries the hook. `root` is
    // captured by value because the closure outlives this call.
    batch.bodyFor = [root, hook = std::exchange(onFirstBatch, {})](const RecordedRequest& request) {
      if (hook) hook();
      return BatchFromFolder(root, request);
    };
    server.On("POST", "/download.php", std::move(batch));
  }
}

std::string Streams(const std::vector<ServedFile>& files) {
  std::string out;
  for (const ServedFile& f : files) out += f.stream;
  return out;
}

// Only path and content are passed on; a hash, size or flag altered in a ServedFile has no effect
// here.
void PublishServedFiles(const std::vector<ServedFile>& files, const std::filesystem::path& game,
                        const std::filesystem::path& server) {
  std::vector<GameFile> sources;
  for (const auto& f : files) {
    std::string path = f.path;
    std::replace(path.begin(), path.end(), '\\', '/');
    sources.push_back({path, f.content});
  }
  WriteGameFolder(game, sources);
  PublishGameFolder(game, server);
}

std::string ObjectPath(const ServedFile& file) {
  const std::string url = SingleFileUrl(u"http://x/", Utf8ToUtf16(file.path));
  // Cuts the scheme and host but keeps the slash that begins the path.
  return url.substr(std::string("http://x").size());
}

void RunTest::SetUp() {
  MainThread::Bind();
  game_ = temp_ / "game";
  fs::create_directories(game_);
  // Must be saved before the change of folder, as TearDown returns to it.
  previous_ = fs::current_path();
  fs::current_path(game_);
  SetLauncherFolder(FromNativePath(game_.string()));
  SetTransferStallTimeout(60);
  // A cut large file is asked again at once: the tests count requests, not pauses.
  SetTransferRetries(3, std::chrono::milliseconds(20));
  SetUnpackWorkers(0);
  // Order matters: a run's tag is an index into this list, and tests expect 3 for "Could not
  // update files" and 7 for "All files are up to date".
  for (const char16_t* text : {u"Colus|Colus", u"Checking files, please wait...", u"Checking ",
                               u"Could not update files", u"Downloading ", u"Extracting ", u"You may start the game",
                               u"All files are up to date", u"Downloading updates list", u"Update Failed",
                               u"Loading..."})
    strings_.Add(text);
}

// These settings outlive the fixture, so they are put back for the next test, with the retry pause
// returning from 20 to 2000 ms.
void RunTest::TearDown() {
  fs::current_path(previous_);
  SetLauncherFolder(u"");
  SetTransferStallTimeout(60);
  SetTransferRetries(3, std::chrono::milliseconds(2000));
  SetUnpackWorkers(0);
}

DownloadSettings RunTest::Settings(const std::string& address, int32_t mode, bool forceFullCheck, bool resetBackup) {
  // Filled by position, with `resetBackup` ahead of `forceFullCheck`, the reverse of the
  // parameters; both are bool, so a swap would compile unnoticed.
  return DownloadSettings{Utf8ToUtf16(address), u"game.exe",      resetBackup,     forceFullCheck,
                          mode,                 &lblStatus_,     &downloadStatus_, &speedStatus_,
                          &file_progress_,      &total_progress_, &StartBtn_,       &FullCheckBtn_,
                          &SoftCheckBtn_,       &strings_,       manifestKey_};
}

bool RunOutcome::HasCause(std::string_view text) const {
  for (const std::string& line : causes)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

RunOutcome RunTest::Run(const std::string& address, int32_t mode, bool forceFullCheck, bool resetBackup) {
  MessageBoxRecorder boxes;
  const DownloadSettings settings = Settings(address, mode, forceFullCheck, resetBackup);
  ITaskbarList3* noTaskbar = nullptr;
  RunOutcome outcome;
  {
    // The run gets the address of `storedTimestamp_`, so a second Run in one test starts from the
    // value the first one left.
    TDownloaderThread run(true, &storedTimestamp_, &noTaskbar, settings);
    run.SetSupportLog(supportLog_);
    run.Start();
    run.WaitFor();
    // Copied inside the block, since the thread object is gone after it.
    outcome.causes = run.Failures().Lines();
  }
  // Serves what is still queued for the main thread before the controls are read below.
  MainThread::ServePending();
  outcome.tag = lblStatus_.Tag;
  outcome.status = lblStatus_.Caption();
  outcome.buttonsEnabled = StartBtn_.EnabledCopy() && FullCheckBtn_.EnabledCopy() && SoftCheckBtn_.EnabledCopy();
  outcome.detailsVisible = downloadStatus_.Visible() || speedStatus_.Visible();
  outcome.filePos = file_progress_.Position();
  outcome.fileMax = file_progress_.Max();
  outcome.totalPos = total_progress_.Position();
  outcome.totalMax = total_progress_.Max();
  outcome.boxes = boxes.Boxes();
  outcome.storedTimestamp = storedTimestamp_;
  return outcome;
}

fs::path RunTest::Local(const std::string& path) const { return game_ / NativePath(Utf8ToUtf16(path)); }

void RunTest::WriteLocal(const std::string& path, const std::string& content) {
  fs::create_directories(Local(path).parent_path());
  std::ofstream(Local(path), std::ios::binary | std::ios::trunc) << content;
}

// A missing file reads as an empty string, so use LocalExists to tell the two apart.
std::string RunTest::ReadLocal(const std::string& path) const {
  std::ifstream in(Local(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool RunTest::LocalExists(const std::string& path) const { return fs::exists(Local(path)); }

std::vector<std::string> RunTest::Temporaries() const {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(game_))
    if (IsTemporaryName(entry.path().filename().string())) found.push_back(entry.path().lexically_relative(game_).string());
  return found;
}
