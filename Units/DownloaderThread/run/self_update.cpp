#include "Units/DownloaderThread/run/self_update.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>

#include "platform/counter.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/list/manifest.h"
#include "Units/DownloaderThread/list/path_rules.h"
#include "Units/DownloaderThread/run/launcher_platform.h"
#include "Units/DownloaderThread/run/update_script.h"
#include "Units/DownloaderThread/unpack/codec.h"

namespace {

std::atomic<bool> selfUpdateEnabled{true};

bool HasQuoteOrPercent(std::u16string_view text) { return text.find_first_of(u"\"%") != std::u16string_view::npos; }

// The server's launcher must run here: anything else would replace this one
// with a file the player cannot start. Says why in a box when it cannot.
bool IsProgramOfThisPlatform(const std::u16string& written) {
  std::string header(kProgramHeaderBytes, '\0');
  TFileHandle file = TFileHandle::OpenRead(written);
  const long long count = file.IsOpen() ? file.Read(header.data(), header.size()) : -1;
  header.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  const std::string platform = ProgramPlatform(std::span(reinterpret_cast<const uint8_t*>(header.data()), header.size()));
  if (platform == ExecutablePlatform()) return true;
  MessageBox(u"The server's launcher " + DisplayPath(written) + u" is " +
                 (platform.empty() ? u"not a program" : u"a program for " + Utf8ToUtf16(platform)) +
                 u", not one for " + Utf8ToUtf16(ExecutablePlatform()) +
                 u": this launcher stays as it is. (The server must offer a launcher for each platform.)",
             u"Error", MB_ICONERROR);
  return false;
}

// Whether the file the self-update installs is there already with the
// listed digest.
bool HoldsListedVersion(const std::u16string& file, const Md5Digest& expected) {
  Md5Digest digest;
  return FileExists(file) && FileMd5(file, digest) && digest == expected;
}

// The listed launcher waits beside the old one as its ".new" while the old
// one runs: an earlier run downloaded it and its script could not delete or
// rename over the old launcher (a read-only file, a folder that forbids it,
// another program holding it). Fetching it again would end the same way,
// the script starting the old launcher again, for ever. Shown once by the
// run that finds it; the run then goes on with the game files.
void ShowSwapDidNotHappen(const std::u16string& old, const std::u16string& beside) {
  MessageBox(u"The launcher could not replace itself: \"" + DisplayPath(old) +
                 u"\" could not be removed or replaced (it is read-only, or in use by another program). Its new "
                 u"version waits beside it as \"" +
                 ExtractFileName(beside) + u"\": delete the old file and give the new one its name.",
             kSelfUpdateCaption, MB_ICONWARNING);
}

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
  bool alreadyHere = false;  // the listed launcher, under its new name
  if (replacing) {
    Md5Digest running{};  // an unreadable executable counts as 16 zero bytes
    if (!FileMd5(executable, running)) running = Md5Digest{};
    if (LowerCaseAscii(self.hash) == DigestToHex(running)) return SelfUpdateOutcome::NothingToReplace;
    if (!entryIsSound(expected)) return fail();
    // A listed launcher for another platform, kept by an earlier run, is
    // not fetched again either: its box says why nothing changes.
    if (path == ownName && HoldsListedVersion(path + u".new", expected)) {
      if (IsProgramOfThisPlatform(path + u".new")) ShowSwapDidNotHappen(executable, path + u".new");
      return SelfUpdateOutcome::NothingToReplace;
    }
    // Renamed, the launcher swaps by starting the new name; one already there
    // (an earlier script started it but could not delete this one) is not
    // fetched again.
    alreadyHere = path != ownName && HoldsListedVersion(path, expected);
    if (alreadyHere && !IsProgramOfThisPlatform(path)) return SelfUpdateOutcome::NothingToReplace;
  } else {
    // A run that never replaces itself (the console's) still checks the entry
    // as the launcher at `path` would: the same names, and a download that
    // must match, kept only as a temporary.
    if (!entryIsSound(expected)) return fail();
    Md5Digest local;
    const std::u16string installed = LauncherFolder() + path;
    if (FileExists(installed) && FileMd5(installed, local) && local == expected)
      return SelfUpdateOutcome::NothingToReplace;
    // The launcher at `path` downloaded this very version as its ".new" and
    // could not put it in place: the entry was checked then; tell it as that
    // launcher would.
    if (path == ExtractFileName(path) && HoldsListedVersion(installed + u".new", expected)) {
      ShowSwapDidNotHappen(installed, installed + u".new");
      return SelfUpdateOutcome::NothingToReplace;
    }
  }
  if (!alreadyHere) {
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
  }
  if (!replacing) return SelfUpdateOutcome::NothingToReplace;

  const std::u16string written = path == ownName ? path + u".new" : path;
  Md5Digest digest;
  if (!FileMd5(written, digest) || digest != expected) return fail();
  // Kept where it arrived, so that the next start fetches it no more; the
  // run goes on with the game files on its handle.
  if (!IsProgramOfThisPlatform(written)) return SelfUpdateOutcome::NothingToReplace;
  curl_easy_cleanup(handle);
  handle = nullptr;

  const std::u16string folder = LauncherFolder();
  // A read-only launcher would refuse the script's delete and rename on
  // Windows; the running program's attribute may be cleared.
  if (const int error = AllowReplacing(executable); error != 0) {
    MessageBox(DisplayPath(executable), IntToStr(error), MB_OK);
    return fail();
  }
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
