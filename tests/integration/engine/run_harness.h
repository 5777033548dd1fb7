// Runs real update runs in-process against loopback servers: a game folder
// that is the current directory and the launcher's folder, the window's
// headless controls, and recorded message boxes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "forms/controls.h"
#include "forms/stringlist.h"
#include "tests/support/fault_server.h"
#include "tests/support/messagebox_recorder.h"
#include "tests/support/temp_folder.h"
#include "Units/Alprogressbar.h"
#include "Units/DownloaderThread.h"
#include "Units/Imgbtn.h"

// One file as the server publishes it.
struct ServedFile {
  std::string path;     // as in the manifest: UTF-8, backslashes
  std::string content;  // the unpacked bytes
  std::string hash;     // of `content`, unless a test lies
  std::string stream;   // the bzip2 object
  int64_t size = 0;     // in the manifest: the object's length unless a test claims more
  bool critical = true;
  bool once = false;
  int64_t unpacked = -1;  // the `unpacked` attribute; -1 leaves it out

  static ServedFile Make(const std::string& path, const std::string& content, bool critical = true,
                         bool once = false);
};

// files.xml for these entries, the header first, then `self` when given.
std::string ManifestXml(int64_t timestamp, const std::vector<ServedFile>& files, const std::string& selfElement = "");

// The names a batch request asked for, unpacked from its "files=" body.
std::string BatchNames(const RecordedRequest& request);
// The same, one name each.
std::vector<std::string> BatchNameList(const RecordedRequest& request);
// download.php's answer from the published folder `root`: the named objects
// back to back.
std::string BatchFromFolder(const std::filesystem::path& root, const RecordedRequest& request);
// The published folder `root` behind a fault server: its list, its patch
// index, and download.php's answers in order (their bodies made from the
// folder), the last answering every further batch. `onFirstBatch` runs as
// the first batch is answered, before its bytes.
void ServeFolder(FaultServer& server, const std::filesystem::path& root, std::vector<FaultResponse> batches,
                 std::function<void()> onFirstBatch = {});

// The streams of these files back to back: a batch response.
std::string Streams(const std::vector<ServedFile>& files);

// Writes these files into `game` (their paths in the file system's form) and
// publishes them into `server`, as an operator would.
void PublishServedFiles(const std::vector<ServedFile>& files, const std::filesystem::path& game,
                        const std::filesystem::path& server);

// The URL path of a file's object as the launcher requests it.
std::string ObjectPath(const ServedFile& file);

struct RunOutcome {
  int tag = 0;
  std::u16string status;
  bool buttonsEnabled = false;
  bool detailsVisible = true;
  int64_t filePos = 0, fileMax = 0, totalPos = 0, totalMax = 0;
  std::vector<RecordedBox> boxes;
  int64_t storedTimestamp = 0;
  std::vector<std::string> causes;  // the run's failure log
  // Whether a cause line holds `text`.
  bool HasCause(std::string_view text) const;
};

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The settings of a run with this harness's controls, as the window gives them.
  DownloadSettings Settings(const std::string& address, int32_t mode = 0, bool forceFullCheck = false,
                            bool resetBackup = false);
  // One whole run, as the window starts it, waited for.
  RunOutcome Run(const std::string& address, int32_t mode = 0, bool forceFullCheck = false, bool resetBackup = false);

  void WriteLocal(const std::string& path, const std::string& content);
  std::string ReadLocal(const std::string& path) const;
  bool LocalExists(const std::string& path) const;
  // Temporaries left in the game folder.
  std::vector<std::string> Temporaries() const;
  std::filesystem::path Local(const std::string& path) const;

  TempFolder temp_{"run-test"};
  std::filesystem::path game_, previous_;
  int64_t storedTimestamp_ = 0;
  std::u16string manifestKey_;  // the settings' key; empty: none
  TSupportLog* supportLog_ = nullptr;  // given to each run when set

  TLabel lblStatus_, downloadStatus_, speedStatus_;
  TALProgressBar file_progress_, total_progress_;
  TImgBtn StartBtn_, FullCheckBtn_, SoftCheckBtn_;
  TStringList strings_;
};
