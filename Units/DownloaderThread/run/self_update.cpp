#include "Units/DownloaderThread/run/self_update.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>

#include "platform/counter.h"
#include "platform/folder_lock.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/list/manifest.h"
#include "Units/DownloaderThread/list/path_rules.h"
#include "Units/DownloaderThread/run/update_script.h"
#include "Units/DownloaderThread/unpack/codec.h"

namespace {

std::atomic<bool> selfUpdateEnabled{true};

bool HasQuoteOrPercent(std::u16string_view text) { return text.find_first_of(u"\"%") != std::u16string_view::npos; }

}  // namespace

void SetSelfUpdateEnabled(bool enabled) { selfUpdateEnabled = enabled; }
bool SelfUpdateEnabled() { return selfUpdateEnabled; }

SelfUpdateOutcome TDownloaderThread::SelfUpdate(const SelfEntry& self, std::vector<File>& list) {
  const auto fail = [this] {
    SetStatus(stCouldNotUpdate);
    ApplyUi();
    return SelfUpdateOutcome::Failed;
  };
  const std::u16string executable = ExecutablePath();
  const std::u16string path = FromUtf8(self.path);
  const std::u16string ownName = ExtractFileName(executable);
  const auto entryIsSound = [&](Md5Digest& expected) {
    return IsPathAccepted(path) && !HasQuoteOrPercent(path) && !HasQuoteOrPercent(ownName) &&
           DecodeHash(self.hash, expected) && self.size >= 0;
  };
  Md5Digest expected;
  const bool replacing = SelfUpdateEnabled();
  if (replacing) {
    Md5Digest running{};  // an unreadable executable counts as 16 zero bytes
    if (!FileMd5(executable, running)) running = Md5Digest{};
    if (LowerCaseAscii(self.hash) == DigestToHex(running)) return SelfUpdateOutcome::NothingToReplace;
    if (!entryIsSound(expected)) return fail();
  } else {
    // A run that never replaces itself (the console's) still checks the entry
    // as the launcher at `path` would: the same names, and a download that
    // must match, kept only as a temporary.
    if (!entryIsSound(expected)) return fail();
    Md5Digest local;
    const std::u16string installed = LauncherFolder() + path;
    if (FileExists(installed) && FileMd5(installed, local) && local == expected)
      return SelfUpdateOutcome::NothingToReplace;
  }

  SetStatus(stDownloadingFile, path);
  ApplyUi();
  list.emplace_back(false, true, path, self.hash, self.size).unpackedLength = self.unpackedLength;
  list.push_back(File::EndMarker());
  list_ = &list;
  current = 0;
  received = 0;
  totalBytes = self.size;

  // Unlike the single requests of the download phase, "%2F" stays encoded.
  std::string encoded = self.path;
  std::replace(encoded.begin(), encoded.end(), '\\', '/');
  encoded += ".bz2";
  char* escaped = curl_easy_escape(nullptr, encoded.data(), static_cast<int>(encoded.size()));
  url = ToUtf8(settings.address) + (escaped ? escaped : "");
  curl_free(escaped);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  startCounter = QueryPerformanceCounter();
  discardChecked = !replacing;
  // A cut is asked again, from where it stopped, as for any large file.
  const bool transferred = TransferOneLarge(handle);
  discardChecked = false;
  if (!transferred) CloseStream();
  list.clear();
  // A mismatch has shown its box and removed the download: nothing is left
  // to check again.
  if (!transferred || digestMismatch) return fail();
  if (!replacing) return SelfUpdateOutcome::NothingToReplace;
  curl_easy_cleanup(handle);
  handle = nullptr;

  const std::u16string written = path == ownName ? path + u".new" : path;
  Md5Digest digest;
  if (!FileMd5(written, digest) || digest != expected) return fail();

  const std::u16string folder = LauncherFolder();
  const bool withRename = FileExists(folder + path + u".new");
  const std::string script =
      UpdateScriptText(static_cast<int>(GetCurrentProcessId()), ToUtf8(ownName), self.path, withRename);
  const std::u16string scriptPath = folder + kUpdateScriptName;
  // Through a temporary like every file the launcher writes: a script
  // planted as a link is replaced, never written through.
  const std::string temporary = TemporaryPath(scriptPath);
  TFileHandle file = TFileHandle::CreateTemporary(temporary);
  int error = file.Error();
  if (file.IsOpen() && !file.Write(script.data(), script.size())) error = file.Error();
  file.Close();
  if (error == 0) error = RenameTemporary(temporary, scriptPath, file.Identity());
  if (error != 0) {
    DiscardTemporary(temporary);
    MessageBox(DisplayPath(scriptPath), IntToStr(error), MB_OK);
    return fail();
  }
  // The script starts the new launcher, maybe while this one is still
  // ending: the folder is its from here on.
  ReleaseGameFolder();
  StartUpdateScript(scriptPath);
  Queue([] { TerminateApplication(); });
  return SelfUpdateOutcome::Replacing;
}
