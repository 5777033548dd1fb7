// The stream fuzz target's harness, also used to replay its findings as
// tests. The bzip2 stream callback fed whatever a server sends: the input's
// first byte picks the sizes of the pieces libcurl hands over and whether the
// pool of workers unpacks them, the rest is the response body for a batch of
// three files. Whatever arrives, only files whose digest matched may be
// waiting for their rename, and a failed transfer's CloseStream leaves no
// temporary behind. The files are written in a scratch folder that becomes
// the current directory, so give the fuzzer absolute corpus paths.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "forms/controls.h"
#include "forms/stringlist.h"
#include "platform/files.h"
#include "platform/mainthread.h"
#include "platform/strings.h"
#include "tests/fuzz/fuzz_support.h"
#include "Units/Alprogressbar.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "Units/DownloaderThread/unpack/pool.h"
#include "Units/Imgbtn.h"

namespace fs = std::filesystem;

// Reaches the transfer state a run sets up before its requests.
class TransferTestAccess {
 public:
  static void Prepare(TDownloaderThread& run, std::vector<File>& list) {
    run.list_ = &list;
    run.current = 0;
    run.transferEnd = list.size() - 1;  // one response carries every stream
    run.received = 0;
    run.digestMismatch = false;
    run.mismatchShown = false;
    run.StartSequentialTransfer();
    run.StartPooledTransfer();
  }
  static bool Finish(TDownloaderThread& run, bool transferred) {
    const bool whole = !run.pooling || run.FinishPooledTransfer();
    run.FinishSequentialTransfer();
    const bool committed = run.CommitFinishedFiles();
    const bool atEnd = run.list_->at(run.current).IsEndMarker();
    if (!transferred || !whole || !atEnd) run.CloseStream();
    // As a run judges a transfer: a response that ends before its last
    // stream has failed, whether a worker or this thread noticed.
    return committed && transferred && whole && atEnd;
  }
  static bool Writing(const TDownloaderThread& run) { return run.outFile.IsOpen(); }
  static std::size_t Current(const TDownloaderThread& run) { return run.current; }
  static bool Mismatch(const TDownloaderThread& run) { return run.digestMismatch; }
};

namespace {

const char* const kContents[] = {"alpha\n", "", "third file, a little longer than the others"};

struct Fixture {
  Fixture() {
    MainThread::Bind();
    folder = fs::temp_directory_path() / ("stream_fuzz_" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::current_path(folder);
    for (const char16_t* text : {u"Colus|Colus", u"Checking files, please wait...", u"Checking ",
                                 u"Could not update files", u"Downloading ", u"Extracting ", u"You may start the game",
                                 u"All files are up to date", u"Downloading updates list", u"Update Failed",
                                 u"Loading..."})
      strings.Add(text);
  }
  DownloadSettings Settings() {
    return DownloadSettings{u"http://127.0.0.1:1/", u"game.exe",      false,      false,          0,
                            &lblStatus,             &downloadStatus, &speedStatus, &file_progress, &total_progress,
                            &StartBtn,              &FullCheckBtn,   &SoftCheckBtn, &strings,      {}};
  }
  std::vector<File> List() const {
    std::vector<File> list;
    const char16_t* paths[] = {u"a.txt", u"empty.bin", u"sub\\c.txt"};
    for (int i = 0; i < 3; ++i) {
      File f;
      f.path = paths[i];
      TMd5 md5;
      md5.Update(kContents[i], std::strlen(kContents[i]));
      f.hash = md5.Final();
      f.size = 100;
      list.push_back(f);
    }
    list.push_back(File());
    list.back().size = File::kUpToDate;
    return list;
  }
  fs::path folder;
  TLabel lblStatus, downloadStatus, speedStatus;
  TALProgressBar file_progress, total_progress;
  TImgBtn StartBtn, FullCheckBtn, SoftCheckBtn;
  TStringList strings;
};

}  // namespace

// What one transfer of an input left: the files in the folder, the boxes'
// captions, and where the transfer stood.
struct StreamOutcome {
  std::map<std::string, std::string> files;
  std::vector<std::u16string> captions;
  bool result = false, mismatch = false;
  std::size_t current = 0;
  bool operator==(const StreamOutcome&) const = default;
};

inline std::vector<std::u16string>& RecordedCaptions() {
  static std::vector<std::u16string> captions;
  static const bool once = [] {
    SetMessageBoxHandler([](const std::u16string&, const std::u16string& caption, unsigned) {
      RecordedCaptions().push_back(caption);
      return IDOK;
    });
    return true;
  }();
  (void)once;
  return captions;
}

inline StreamOutcome TransferOnce(Fixture& fixture, unsigned workers, const std::vector<char>& body,
                                  std::size_t piece) {
  SetUnpackWorkers(workers);
  RecordedCaptions().clear();
  fs::create_directories(fixture.folder / "sub");
  StreamOutcome outcome;
  int64_t stored = 0;
  ITaskbarList3* taskbar = nullptr;
  std::vector<File> list = fixture.List();
  {
    TDownloaderThread run(true, &stored, &taskbar, fixture.Settings());
    TransferTestAccess::Prepare(run, list);
    bool transferred = true;
    for (std::size_t at = 0; at < body.size() && transferred; at += piece) {
      const std::size_t n = std::min(piece, body.size() - at);
      transferred = TDownloaderThread::StreamWriteCallback(const_cast<char*>(body.data()) + at, 1, n, &run) == n;
    }
    outcome.result = TransferTestAccess::Finish(run, transferred);
    outcome.current = TransferTestAccess::Current(run);
    outcome.mismatch = TransferTestAccess::Mismatch(run);
    FUZZ_CHECK(!TransferTestAccess::Writing(run));
  }
  outcome.captions = RecordedCaptions();
  for (const auto& entry : fs::recursive_directory_iterator(fixture.folder)) {
    FUZZ_CHECK(!IsTemporaryName(entry.path().filename().string()));
    if (!entry.is_regular_file()) continue;
    // Every file that replaced its target is one of the three, whole.
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    FUZZ_CHECK((name == "a.txt" && bytes == kContents[0]) || (name == "empty.bin" && bytes == kContents[1]) ||
               (name == "c.txt" && bytes == kContents[2]));
    outcome.files[name] = bytes;
  }
  fs::remove_all(fixture.folder / "a.txt");
  fs::remove_all(fixture.folder / "empty.bin");
  fs::remove_all(fixture.folder / "sub");
  return outcome;
}

// Runs one input through the transfer as a response body, on the
// transfer's own thread and on the pool of workers (which cuts the response
// by the listed sizes): both must leave the same files, boxes and state.
inline int ReplayStreamInput(const uint8_t* data, std::size_t size) {
  static Fixture* fixture = new Fixture();
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] * 7;
  const std::vector<char> body(data + 1, data + size);
  const StreamOutcome alone = TransferOnce(*fixture, 1, body, piece);
  const StreamOutcome pooled = TransferOnce(*fixture, 2, body, piece);
  if (!(alone == pooled)) {
    // What differed, beside the input libFuzzer keeps.
    for (const StreamOutcome* o : {&alone, &pooled}) {
      std::fprintf(stderr, "result %d mismatch %d current %zu files", o->result, o->mismatch, o->current);
      for (const auto& [name, bytes] : o->files) std::fprintf(stderr, " %s", name.c_str());
      std::fprintf(stderr, " captions");
      for (const auto& c : o->captions) std::fprintf(stderr, " [%s]", std::string(c.begin(), c.end()).c_str());
      std::fprintf(stderr, "\n");
    }
  }
  FUZZ_CHECK(alone == pooled);
  return 0;
}
