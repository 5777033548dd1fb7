// The console front-end: the update engine without a window, for operators
// checking a server and for machines without a display.
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/console_text.h"
#include "app/console_view.h"
#include "forms/stringlist.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/mainthread.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/list/manifest.h"
#include "Units/DownloaderThread/list/stored_timestamp.h"
#include "Units/DownloaderThread/run/self_update.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "Units/DownloaderThread/unpack/pool.h"
#include "Units/Imgbtn.h"

namespace {

constexpr char kUsage[] =
    "usage: launcher-console [options] ADDRESS [GAME_FOLDER]\n"
    "       launcher-console --read-manifest FILE [--mode N]\n"
    "\n"
    "Brings GAME_FOLDER (default: the current folder) up to date with the update\n"
    "server at ADDRESS (ending with \"/\"), as the launcher's window does; a\n"
    "GAME_FOLDER that does not exist yet is made.\n"
    "\n"
    "  --mode N         0: the critical entries (default), 1: all other entries\n"
    "  --full-check     hash every file, not only the critical ones\n"
    "  --reset-backup   empty the folder \"backup\" on a full run\n"
    "  --game-path P    the game executable, relative to the game folder; its\n"
    "                   folder holds data.dat (default: game.exe)\n"
    "  --key HEX        accept only a files.xml signed with this Ed25519 public key\n"
    "  --self-update    replace the launcher when the server publishes another\n"
    "                   one (off here: a check must not swap this program; the\n"
    "                   self entry is still checked, and downloaded when the\n"
    "                   folder's copy differs, as a launcher would)\n"
    "  --unpack-threads N  unpack on N workers (default 0: one per processor\n"
    "                   the launcher may use, at most 4); 1 unpacks on the\n"
    "                   transfer's own thread\n"
    "  --retries N      a download the connection cut is asked again: at once\n"
    "                   when it got further, up to N times in a row after pauses\n"
    "                   of 2, 4, 8... s when it did not (default 3; 0 asks once)\n"
    "\n"
    "Exit code 0 when the folder is up to date (\"You may start the game\" or\n"
    "\"All files are up to date\"), 1 otherwise (also when another launcher\n"
    "holds the game folder: one run per folder), 2 for bad usage.\n";

// Language A: the texts the window shows first.
const char16_t* const kLanguageA[] = {
    u"Colus|Colus", u"Checking files, please wait...", u"Checking ", u"Could not update files", u"Downloading ",
    u"Extracting ", u"You may start the game", u"All files are up to date", u"Downloading updates list",
    u"Update Failed", u"Loading...", u"Resuming ",
};

struct Options {
  std::string address;
  std::string gameFolder;
  std::string gamePath = "game.exe";
  std::string manifestFile;
  std::string manifestKey;
  int32_t mode = 0;
  bool fullCheck = false;
  bool resetBackup = false;
  bool selfUpdate = false;
  unsigned unpackThreads = 0;
  int retries = 3;
};

bool ParseArguments(const std::vector<std::string>& argv, Options& options) {
  std::vector<std::string> positional;
  const std::size_t argc = argv.size();
  for (std::size_t i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--mode" && hasValue) {
      char* end = nullptr;
      options.mode = static_cast<int32_t>(std::strtol(argv[++i].c_str(), &end, 10));
      if (*end != '\0') return false;
    } else if (arg == "--unpack-threads" && hasValue) {
      char* end = nullptr;
      const long count = std::strtol(argv[++i].c_str(), &end, 10);
      if (*end != '\0' || count < 0 || count > 1024) return false;
      options.unpackThreads = static_cast<unsigned>(count);
    } else if (arg == "--retries" && hasValue) {
      char* end = nullptr;
      const long count = std::strtol(argv[++i].c_str(), &end, 10);
      if (*end != '\0' || count < 0 || count > 10) return false;
      options.retries = static_cast<int>(count);
    } else if (arg == "--read-manifest" && hasValue) {
      options.manifestFile = argv[++i];
    } else if (arg == "--key" && hasValue) {
      options.manifestKey = argv[++i];
    } else if (arg == "--game-path" && hasValue) {
      options.gamePath = argv[++i];
    } else if (arg == "--full-check") {
      options.fullCheck = true;
    } else if (arg == "--reset-backup") {
      options.resetBackup = true;
    } else if (arg == "--self-update") {
      options.selfUpdate = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  if (!options.manifestFile.empty()) return positional.empty();
  if (positional.empty() || positional.size() > 2) return false;
  options.address = positional[0];
  if (positional.size() == 2) options.gameFolder = positional[1];
  return true;
}

// A box on standard error, one line, its texts escaped (a box may carry a
// server's error page). Any thread.
int PrintBox(const std::u16string& text, const std::u16string& caption, unsigned flags) {
  // The mask isolates the icon bits, which are compared as a whole: Windows' warning value 0x30
  // contains the error bit 0x10, so testing single bits would confuse the two.
  const char* kind = (flags & 0xF0) == MB_ICONERROR     ? "error"
                     : (flags & 0xF0) == MB_ICONWARNING ? "warning"
                                                        : "message";
  std::fprintf(stderr, "[%s] %s: %s\n", kind, TerminalText(Utf16ToUtf8(caption)).c_str(),
               TerminalText(Utf16ToUtf8(text)).c_str());
  std::fflush(stderr);
  // Nobody can answer a box here, so the caller goes on as if OK had been pressed.
  return IDOK;
}

// Lists what a files.xml holds without starting a run. Returns 0 only when the entries of the
// chosen mode would be accepted; the other outcomes are explained on standard error.
int ReadManifest(const Options& options) {
  std::string body;
  if (!ReadWholeFile(FromNativePath(options.manifestFile), body)) {
    std::fprintf(stderr, "cannot read %s: %s\n", TerminalText(options.manifestFile).c_str(), ErrorText(errno).c_str());
    return 1;
  }
  Manifest manifest;
  // A parse error is shown but does not end the function; the exit code is decided by the steps
  // below.
  if (const std::string error = manifest.Parse(std::move(body)); !error.empty())
    MessageBox(Utf8ToUtf16(error), u"Error in XML file!", MB_ICONERROR);
  try {
    const int64_t timestamp = manifest.ReadTimestamp();
    std::printf("timestamp: %" PRId64 " (0x%016" PRIx64 ")\n", timestamp, static_cast<uint64_t>(timestamp));
  } catch (const EConvertError& e) {
    std::fprintf(stderr, "%s\n", TerminalText(e.what()).c_str());
    return 1;
  }
  if (manifest.HasSelf()) {
    const SelfEntry self = manifest.ReadSelf();
    std::printf("self: %s hash %s size %" PRId64 "\n", TerminalText(self.path).c_str(), TerminalText(self.hash).c_str(),
                self.size);
  } else {
    std::printf("self: none\n");
  }
  std::vector<File> files;
  const EntriesResult result = manifest.ReadEntries(options.mode, files);
  bool caseClash = false;
  if (result == EntriesResult::Ok) {
    // DropRepeatedPaths may change its list, so it gets a copy and the listing below still shows
    // the entries as ReadEntries gave them.
    std::vector<File> kept = files;
    caseClash = DropRepeatedPaths(kept) != EntriesResult::Ok;
  }
  // Printed even when ReadEntries refused something, so the operator sees the entries gathered
  // along with the reason.
  std::printf("entries of mode %d: %zu\n", options.mode, files.size());
  for (const File& file : files)
    std::printf("  %s%s %12" PRId64 " %s %s\n", file.critical ? "critical" : "file    ", file.once ? " once" : "     ",
                file.size, DigestToHex(file.hash).c_str(), TerminalText(Utf16ToUtf8(file.path)).c_str());
  if (result == EntriesResult::RejectedPath)
    std::fprintf(stderr,
                 "a selected entry's path leaves the game folder or names what Windows cannot hold; a run would fail\n");
  if (caseClash)
    std::fprintf(stderr, "two selected entries name one file when case is ignored; a run would fail\n");
  if (result == EntriesResult::BadHash)
    std::fprintf(stderr, "a selected entry's hash is not 32 hexadecimal digits; a run would fail\n");
  if (result == EntriesResult::NegativeSize)
    std::fprintf(stderr, "a selected entry's size is negative; a run would fail\n");
  return result == EntriesResult::Ok && !caseClash ? 0 : 1;
}

int Run(const Options& options) {
  if (!options.gameFolder.empty()) {
    const std::u16string gameFolder = FromNativePath(options.gameFolder);
    // A first install names a folder that does not exist yet: it is made, as
    // a launcher's own folder always exists.
    if (!DirectoryExists(gameFolder) && !FileExists(gameFolder)) {
      if (const int error = ForceDirectories(gameFolder)) {
        std::fprintf(stderr, "cannot create %s: %s\n", TerminalText(options.gameFolder).c_str(),
                     ErrorText(error).c_str());
        return 1;
      }
    }
    if (const int error = EnterFolder(gameFolder)) {
      std::fprintf(stderr, "cannot enter %s: %s\n", TerminalText(options.gameFolder).c_str(),
                   ErrorText(error).c_str());
      return 1;
    }
  }
  // The game folder stands where the launcher's own folder would.
  const std::u16string folder = CurrentFolder();
  if (folder.empty()) return 1;
  SetLauncherFolder(folder);
  // One run per game folder, taken before anything in it is touched.
  const FolderLockResult lock = LockGameFolder(LauncherFolder());
  if (lock.hold == FolderHold::HeldElsewhere) {
    const std::string holder = lock.holder != 0 ? " (process " + std::to_string(lock.holder) + ")" : std::string();
    std::fprintf(stderr, "another run holds the game folder %s%s; nothing was changed\n",
                 TerminalText(Utf16ToUtf8(DisplayPath(LauncherFolder()))).c_str(), holder.c_str());
    return 1;
  }
  // A folder where no lock can be taken (a read-only one, a share without
  // locks) is updated as before: the run itself says what fails there.
  if (lock.hold == FolderHold::Unavailable)
    std::fprintf(stderr, "cannot lock the game folder (%s): %s; going on without the lock\n",
                 TerminalText(Utf16ToUtf8(lock.lockPath)).c_str(), ErrorText(lock.error).c_str());
  SetSelfUpdateEnabled(options.selfUpdate);
  SetUnpackWorkers(options.unpackThreads);
  SetTransferRetries(options.retries, std::chrono::milliseconds(2000));

  TLabel lblStatus, downloadStatus, speedStatus;
  TALProgressBar file_progress, total_progress;
  TImgBtn StartBtn, FullCheckBtn, SoftCheckBtn;
  TStringList strings;
  for (const char16_t* text : kLanguageA) strings.Add(text);
  TConsoleView view(lblStatus, downloadStatus, speedStatus, file_progress, total_progress);

  const std::u16string gamePath = FromNativePath(options.gamePath);
  int64_t storedTimestamp = 0;
  try {
    storedTimestamp = ReadStoredTimestamp(ExtractFilePath(LauncherFolder() + gamePath) + u"data.dat");
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", TerminalText(e.what()).c_str());
  }
  bool replacing = false;
  SetTerminateHandler([&] { replacing = true; });

  const DownloadSettings settings{Utf8ToUtf16(options.address),
                                  gamePath,
                                  options.resetBackup,
                                  options.fullCheck,
                                  options.mode,
                                  &lblStatus,
                                  &downloadStatus,
                                  &speedStatus,
                                  &file_progress,
                                  &total_progress,
                                  &StartBtn,
                                  &FullCheckBtn,
                                  &SoftCheckBtn,
                                  &strings,
                                  Utf8ToUtf16(options.manifestKey)};
  ITaskbarList3* noTaskbar = nullptr;
  TDownloaderThread run(true, &storedTimestamp, &noTaskbar, settings);
  run.Start();
  run.WaitFor();  // serves the run's synchronised steps meanwhile
  MainThread::ServePending();
  view.Refresh(true);
  view.Finish();

  if (replacing) {
    std::printf("The launcher is being replaced by the server's version.\n");
    return 0;
  }
  const bool upToDate = StartBtn.EnabledCopy() && (lblStatus.Tag == stMayStartGame || lblStatus.Tag == stUpToDate);
  // A failed run says why: each cause the engine recorded, on one line.
  if (!upToDate)
    for (const std::string& cause : run.Failures().Lines())
      std::fprintf(stderr, "launcher-console: %s\n", TerminalText(cause).c_str());
  return upToDate ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArguments(ProgramArguments(argc, argv), options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Installed before either mode starts, since both can show boxes. Bind likewise has to come
  // before a run hands its synchronised steps to this thread.
  SetMessageBoxHandler(PrintBox);
  MainThread::Bind();
  return options.manifestFile.empty() ? Run(options) : ReadManifest(options);
}
