// The update run: from the fetch of files.xml to the moment the action
// buttons come back.
#include <curl/curl.h>

#include <utility>

#include "platform/counter.h"
#include "platform/exceptions.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/commit/stale_files.h"
#include "Units/DownloaderThread/list/manifest.h"
#include "Units/DownloaderThread/list/signature.h"
#include "Units/DownloaderThread/list/stored_timestamp.h"
#include "Units/DownloaderThread/plan/requests.h"
#include "Units/DownloaderThread/run/self_update.h"
#include "Units/DownloaderThread/unpack/pool.h"

void TDownloaderThread::ApplyUi() {
  Synchronize([this] { SyncUi(); });
}

void TDownloaderThread::ApplyButtons() {
  Synchronize([this] { SyncButtons(); });
}

std::u16string TDownloaderThread::DataFilePath() const {
  return ExtractFilePath(LauncherFolder() + settings.gamePath) + u"data.dat";
}

void TDownloaderThread::Execute() {
  try {
    RunSteps();
  } catch (const Exception& e) {
    // The exception path: its message in the standard box, on the main
    // thread; the end steps are not run, so the buttons stay disabled.
    const std::u16string message = e.Message();
    Log("outcome", "the run ended on an error: " + ToUtf8(message));
    Synchronize([&] { ShowException(message); });
  }
  if (handle) {
    curl_easy_cleanup(handle);
    handle = nullptr;
  }
  pool.reset();
}

void TDownloaderThread::RunSteps() {
  Manifest manifest;
  std::vector<File> list;
  int64_t manifestTimestamp = 0;

  handle = curl_easy_init();
  if (!handle) {
    SetStatus(stCouldNotUpdate);
    ApplyUi();
    return EndSteps();
  }
  ui.SetDetailsVisible(true);
  buttonsEnabled = false;
  ApplyButtons();
  SetStatus(stDownloadingList);
  ApplyUi();

  url = ToUtf8(settings.address) + "files.xml";
  listText = {};
  listEncoded = false;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // A server that keeps the list's compressed copy (files.xml.gz) sends it
  // when asked; what is checked and read is the text it unpacks to, under
  // the same cap. A libcurl built without zlib does not ask.
  if (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_LIBZ)
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &TDownloaderThread::ManifestWriteCallback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &TDownloaderThread::HeaderCallback);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
  BoundTransfer(handle);
  ui.SetSpeedText(u"");
  ApplyUi();
  startCounter = QueryPerformanceCounter();
  const auto fetched = static_cast<CURLcode>(PerformLogged(handle, "the update list"));
  // An error status ends the transfer (BoundTransfer): its page is no list.
  // A list refused for its size has its box; a run asked to stop needs no cause.
  if (fetched != CURLE_OK && fetched != CURLE_WRITE_ERROR) NoteTransferFailure(handle, fetched, "the update list");
  curl_easy_reset(handle);
  body = listText.Take();
  if (fetched != CURLE_OK) {
    SetStatus(stCouldNotUpdate);
    ApplyUi();
    return EndSteps();
  }
  if (!settings.manifestKey.empty()) {
    if (const SignatureCheck check = CheckManifestSignature(); check != SignatureCheck::Verified) {
      MessageBox(check == SignatureCheck::NotFetched ? kSignatureNotFetchedMessage : kNotSignedMessage, u"Error",
                 MB_ICONERROR);
      if (check == SignatureCheck::NotSigned) NoteFailure(AddressForLog(url) + ": " + ToUtf8(kNotSignedMessage));
      SetStatus(stCouldNotUpdate);
      ApplyUi();
      return EndSteps();
    }
  }
  ui.SetStatusText(u"").SetSpeedText(u"").SetDetailsVisible(false);
  ApplyUi();

  if (const std::string error = manifest.Parse(std::move(body)); !error.empty())
    MessageBox(Utf8ToUtf16(error), u"Error in XML file!", MB_ICONERROR);
  manifestTimestamp = manifest.ReadTimestamp();
  // A signature proves who made a list, not that it is the current one: with
  // a key, a list older than the one data.dat records is a replay. An equal
  // one is the same list again (a re-run, a check) and stays accepted.
  if (!settings.manifestKey.empty() && manifestTimestamp < *storedTimestamp) {
    MessageBox(kOlderListMessage, u"Error", MB_ICONERROR);
    SetStatus(stCouldNotUpdate);
    ApplyUi();
    return EndSteps();
  }

  // A list may offer a launcher for each platform; this one takes its own.
  if (const std::optional<SelfEntry> self = manifest.ReadSelfFor(ExecutablePlatform())) {
    switch (SelfUpdate(*self, list)) {
      case SelfUpdateOutcome::Replacing:
        Log("outcome", "the launcher is replacing itself");
        return;
      case SelfUpdateOutcome::Failed:
        return EndSteps();
      case SelfUpdateOutcome::NothingToReplace:
        break;
    }
  }
  if (manifest.ReadEntries(settings.mode, list) != EntriesResult::Ok ||
      DropRepeatedPaths(list) != EntriesResult::Ok) {
    SetStatus(stCouldNotUpdate);
    ApplyUi();
    return EndSteps();
  }

  const bool newer = IsNewer(manifestTimestamp, *storedTimestamp);
  const bool full = settings.forceFullCheck || newer;
  if (full && settings.resetBackup) ClearBackup();
  VerifyFiles(list, full);
  // A run asked to stop (its window is closing) skips the check and must not
  // download an unchecked list that lacks its end marker.
  if (Terminated()) return EndSteps();
  const int patched = ApplyPatches(manifest, list);
  if (Terminated()) return EndSteps();
  bool ok = !notPlaced;
  if (patched > 0 && list.empty()) {
    // Every changed file came from its patches: the game was updated,
    // unless one of them could not take its place.
    SetStatus(ok ? stMayStartGame : stCouldNotUpdate);
    ApplyUi();
  } else {
    OrderLargeFirst(list);
    ok = DownloadFiles(list);
  }
  if (ok && full && settings.mode == 0) RemoveFilesNoLongerListed(manifest);
  if (ok && newer) {
    WriteStoredTimestamp(DataFilePath(), manifestTimestamp);
    *storedTimestamp = manifestTimestamp;
  }
  EndSteps();
}

namespace {

// Collects a small response; anything longer than a signature can be is
// refused rather than kept.
size_t CollectSignature(char* data, size_t size, size_t count, void* user) {
  auto* collected = static_cast<std::string*>(user);
  if (collected->size() + size * count > 4096) return 0;
  collected->append(data, size * count);
  return size * count;
}

}  // namespace

SignatureCheck TDownloaderThread::CheckManifestSignature() {
  ManifestKey key;
  if (!ParseManifestKey(ToUtf8(settings.manifestKey), key)) return SignatureCheck::NotSigned;
  std::string signature;
  url = ToUtf8(settings.address) + "files.xml.sig";
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CollectSignature);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &signature);
  BoundTransfer(handle);
  const auto fetched = static_cast<CURLcode>(PerformLogged(handle, "the list's signature"));
  // One longer than a signature can be arrived and is refused as one that
  // does not verify; anything else that ends the transfer kept it away.
  const bool arrived = fetched == CURLE_OK || fetched == CURLE_WRITE_ERROR;
  if (!arrived) NoteTransferFailure(handle, fetched, "the list's signature");
  curl_easy_reset(handle);
  if (!arrived) return SignatureCheck::NotFetched;
  return fetched == CURLE_OK && VerifyManifestSignature(key, body, signature) ? SignatureCheck::Verified
                                                                                : SignatureCheck::NotSigned;
}

void TDownloaderThread::RemoveFilesNoLongerListed(const Manifest& manifest) {
  const std::vector<RemovedFile> removed = manifest.ReadRemovedFiles();
  if (removed.empty()) return;
  // Every entry of the list is kept, whatever its mode; a list that cannot
  // be read whole removes nothing.
  std::vector<File> listed;
  if (manifest.ReadEntries(0, listed) != EntriesResult::Ok || manifest.ReadEntries(1, listed) != EntriesResult::Ok)
    return;
  for (const SelfEntry& launcher : manifest.ReadLaunchers())
    listed.emplace_back(false, false, FromUtf8(launcher.path), Md5Digest{}, 0);
  static_cast<void>(RemoveStaleFiles(removed, listed, ExtractFileName(ExecutablePath())));
}

void TDownloaderThread::ClearBackup() {
  // Emptying the folder is a courtesy: what cannot be deleted or made again
  // stays as it is, and the run goes on.
  if (DirectoryExists(u"backup")) static_cast<void>(DeleteTree(u"backup"));
  static_cast<void>(CreateDirectory(u"backup"));
}

namespace {

// The end status as the support log names it, whatever language the window shows.
std::string StatusName(int32_t index) {
  switch (index) {
    case stCouldNotUpdate:
      return "could not update files";
    case stMayStartGame:
      return "updated, the game may start";
    case stUpToDate:
      return "up to date";
    default:
      return "ended at status " + std::to_string(index);
  }
}

}  // namespace

void TDownloaderThread::EndSteps() {
  Log("outcome", StatusName(lastStatus) + (Terminated() ? " (asked to stop)" : ""));
  if (handle) {
    curl_easy_cleanup(handle);
    handle = nullptr;
  }
  ui.SetDetailsVisible(false).SetFileMax(1).SetFilePos(1).SetTotalMax(1).SetTotalPos(1);
  ui.SetDownloadText(u"").SetSpeedText(u"").SetTaskbarState(0);
  ApplyUi();
  buttonsEnabled = true;
  ApplyButtons();
}
