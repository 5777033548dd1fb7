// TDownloaderThread: one update run on its own worker thread. The run never
// touches a control: it stages changes in `ui` and hands them to the main
// thread through SyncUi and SyncButtons, run with Synchronize.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/proxy.h"
#include "platform/thread.h"
#include "Units/DownloaderThread/commit/commit.h"
#include "Units/DownloaderThread/list/entry.h"
#include "Units/DownloaderThread/list/received_text.h"
#include "Units/DownloaderThread/patch/patch_index.h"
#include "Units/DownloaderThread/run/budget.h"
#include "Units/DownloaderThread/run/failure_log.h"
#include "Units/DownloaderThread/run/settings.h"
#include "Units/DownloaderThread/run/status.h"
#include "Units/DownloaderThread/run/support_log.h"
#include "Units/DownloaderThread/run/ui_state.h"

class ITaskbarList3;
class Manifest;
class TPatchIndexReader;
class TUnpackPool;
struct UnpackJob;
struct ResumePoint;
struct SelfEntry;
enum class SelfUpdateOutcome;
enum class SignatureCheck;
typedef void CURL;

class TDownloaderThread : public TThread {
 public:
  // Ends the process with exit code 1, after its message box, when the
  // address is empty or does not end with "/".
  TDownloaderThread(bool createSuspended, int64_t* storedTimestamp, ITaskbarList3** taskbar,
                    const DownloadSettings& settings);
  ~TDownloaderThread() override;

  // Stages a status index; the argument counts only for a negative index.
  void SetStatus(int32_t index, const std::u16string& argument = {});

  // Main thread only, always through Synchronize from the run's thread.
  void SyncUi();
  void SyncButtons();
  // The entry of the window's string list; main thread only.
  const std::u16string& StatusString(int32_t index) const;

  UiState& Ui() { return ui; }
  bool ButtonsEnabled() const { return buttonsEnabled; }
  void SetButtonsEnabled(bool value) { buttonsEnabled = value; }
  bool DigestMismatch() const { return digestMismatch; }
  int64_t TotalBytes() const { return totalBytes; }
  // Why the run failed, one line per cause; read once the run has ended.
  const TFailureLog& Failures() const { return failures; }
  // The support log the run adds its requests, answers, retries, causes and
  // outcome to; main thread, before Start. Without one nothing is written.
  void SetSupportLog(TSupportLog* log) { supportLog = log; }
  static constexpr std::size_t kCurlErrorSize = 256;

  // The steps of a run, on the run's thread. Public so that a test can drive
  // one step from its own Execute.
  //
  // Checks the local files on the budget's checker threads and
  // leaves in `list` only the entries to fetch, then the end marker (or
  // nothing); sets totalBytes (plan/verify.cpp).
  void VerifyFiles(std::vector<File>& list, bool fullCheck);
  // Brings up to date from their patches the files of a verified list whose
  // local copy a patch of the list's index starts from (the manifest's
  // header names the index and gives its length), and puts them in place;
  // they leave `list` and totalBytes. Whatever has no patch or fails on the
  // way stays in `list`, to be fetched whole. Returns how many files were
  // patched; one that could not take its place leaves the list too, with
  // its box, and sets notPlaced, so the rest is fetched and the run then
  // fails (patch/patch_run.cpp).
  [[nodiscard]] int ApplyPatches(const Manifest& manifest, std::vector<File>& list);
  // Fetches a verified, large-first list; sets status 6, 7 or 3 itself
  // (transfer/download_loop.cpp).
  [[nodiscard]] bool DownloadFiles(std::vector<File>& list);
  // Clears the way for each entry's temporary and note; an entry whose way
  // stays blocked (a folder with something in it) fails alone: its box is
  // shown and it leaves `list` and totalBytes. False when one did
  // (transfer/make_way.cpp).
  [[nodiscard]] bool MakeWayForTemporaries(std::vector<File>& list);

  // Replaces the launcher when the self entry's digest differs from the
  // running executable's; `list` is the run's (empty) list
  // (run/self_update.cpp).
  [[nodiscard]] SelfUpdateOutcome SelfUpdate(const SelfEntry& self, std::vector<File>& list);

  // The number of checker threads VerifyFiles starts (the budget's).
  void SetCheckerCount(unsigned count) { budget.checkers = count; }

  // libcurl's callbacks; run on the update worker inside curl_easy_perform
  // (transfer/curl_callbacks.cpp).
  [[nodiscard]] static size_t HeaderCallback(char* data, size_t size, size_t count, void* thread);
  [[nodiscard]] static size_t ManifestWriteCallback(char* data, size_t size, size_t count, void* thread);
  [[nodiscard]] static size_t StreamWriteCallback(char* data, size_t size, size_t count, void* thread);
  // From libcurl's progress callback, on the update worker: false when the
  // transfer must end (the run is asked to stop, or a file failed it;
  // transfer/pooled_response.cpp).
  [[nodiscard]] bool KeepTransferring();

 protected:
  void Execute() override;

 private:
  friend class TransferTestAccess;

  // A file whose stream has ended, judged once what follows it is known.
  struct HeldFile {
    std::size_t entry = 0;
    bool matches = false;  // its digest is the entry's hash
    FinishedFile finished;
  };
  struct PooledFile;
  enum class Collect { Finished, ThroughTrouble, All };

  // The run's steps (run/run_steps.cpp).
  void RunSteps();
  // Fetches files.xml.sig and checks it against `body` with the settings' key.
  [[nodiscard]] SignatureCheck CheckManifestSignature();
  void EndSteps();
  void ClearBackup();
  // After a whole update of the critical entries: the files the list names
  // as removed (commit/stale_files.h).
  void RemoveFilesNoLongerListed(const Manifest& manifest);
  std::u16string DataFilePath() const;
  void ApplyUi();
  void ApplyButtons();

  // The patch step (patch/patch_run.cpp): the index, read by `reader` as it
  // arrives and refused past `length` (or the cap, without one), true when
  // it is whole, of that length and digest; the patches, fetched one GET
  // or one batch at a time and handed to the decoders as each arrives.
  [[nodiscard]] bool FetchPatchIndex(const std::string& name, const Sha256Digest& digest,
                                     std::optional<int64_t> length, TPatchIndexReader& reader);
  struct PatchFetch;
  void FetchPatches(PatchFetch& fetch, std::size_t end, bool batch);
  [[nodiscard]] int FetchPatchesOnce(PatchFetch& fetch, std::size_t end, bool batch);
  static size_t PatchWriteCallback(char* data, size_t size, size_t count, void* user);

  // The download phase (transfer/download_loop.cpp).
  void ShowFailure(int32_t status);
  [[nodiscard]] bool TransferLarge(std::vector<File>& list);
  // The GET of the large file `current` (or of the launcher's own), asked
  // again from where it stopped when the connection fails
  // (transfer/retry.cpp).
  // Without `commit` its checked file is left in finishedFiles.
  [[nodiscard]] bool TransferOneLarge(CURL* single, bool commit = true);
  [[nodiscard]] bool TransferOneLargeAttempts(CURL* single, bool commit);
  [[nodiscard]] bool TransferAlone();
  [[nodiscard]] bool TransferAlone(CURL* single);
  [[nodiscard]] std::shared_ptr<UnpackJob> KeptByAnEarlierRun(const File& entry, const std::u16string& target);
  std::u16string TargetOf(std::size_t index) const;
  // The download.php batch of the entries [begin, end), asked again for the
  // files that did not arrive whole when the connection fails.
  [[nodiscard]] bool TransferBatch(std::size_t begin, std::size_t end);
  [[nodiscard]] bool TransferWasCut(CURL* transfer);
  [[nodiscard]] bool PauseBeforeAttempt(int stuck);
  // A patch request that ended with `code` (or whose answer was `refused`),
  // `further` when it brought bytes it keeps: whether to ask again for the
  // patches not yet whole, after the pause it waits here.
  [[nodiscard]] bool AskPatchesAgain(int code, bool refused, bool further, int& stuck);
  static size_t RangeHeaderCallback(char* data, size_t size, size_t count, void* user);
  [[nodiscard]] bool TakeRetryAnswer();
  [[nodiscard]] const ResumePoint* KeptPoint() const;
  void RewindReceived(int64_t to);
  [[nodiscard]] bool TransferBatches(std::vector<File>& list);

  // The batch's entries from `current` to `end`, one GET each, when the
  // server has no download.php (transfer/retry.cpp).
  [[nodiscard]] bool TransferOneByOne(std::size_t end);

  // A failed request's cause, into the failure log (transfer/transfer_cause.cpp).
  void NoteTransferFailure(CURL* transfer, int code, std::string_view what = {});
  void NoteFailure(std::string line);
  // Any thread of the run: one line of the support log, when there is one.
  void Log(std::string_view kind, std::string_view text);
  // curl_easy_perform of `transfer` (whose address is `url`), with its
  // request and its answer in the support log; returns libcurl's code.
  [[nodiscard]] int PerformLogged(CURL* transfer, std::string_view what);
  [[nodiscard]] static long HttpStatus(CURL* transfer);
  void NoteFileTransferEnd(CURL* transfer);
  [[nodiscard]] static bool ServerMayRecover(long status);
  [[nodiscard]] static bool BatchEndpointMissing(long status);

  // One transfer (transfer/perform.cpp).
  //
  // Performs a transfer whose streams are the entries up to `end` (exclusive).
  // Without `commit` its checked files are left in finishedFiles.
  [[nodiscard]] bool PerformFileTransfer(CURL* transfer, std::size_t end, bool commit = true);
  // The stall limit, the system proxy, and the end of the transfer once the
  // run is asked to stop.
  void BoundTransfer(CURL* transfer);

  // What libcurl's callbacks stage (transfer/curl_callbacks.cpp).
  [[nodiscard]] size_t RefuseLargeManifest();
  void StageSizeAndSpeed();

  // A response on the transfer's own thread (transfer/one_thread_response.cpp).
  [[nodiscard]] size_t ReceivePiece(const char* data, size_t length);
  void StartSequentialTransfer();
  void FinishSequentialTransfer();
  void AdvanceCurrent();
  [[nodiscard]] bool TakeSequential(const char* data, size_t length, std::string_view piece);
  void EndOfStream();
  [[nodiscard]] bool DecideNextStart(bool stream, std::string_view piece);

  // Its unpacking (unpack/one_thread.cpp).
  static constexpr size_t kUnpackFailed = static_cast<size_t>(-1);
  [[nodiscard]] bool OpenTarget(const File& entry, bool firstOfRun);
  [[nodiscard]] bool StartStream();
  [[nodiscard]] size_t Unpack(const char* data, size_t length, std::string_view piece);
  [[nodiscard]] size_t UnpackTracked(const char* data, size_t length, std::string_view piece);
  [[nodiscard]] size_t UnpackBytes(const char* data, size_t length, std::string_view piece);
  // After a cut inside the object being unpacked: its temporary kept up to
  // its last block end, to go on from there; false when it has none (then
  // everything is closed, as by CloseStream).
  [[nodiscard]] bool KeepForResume();
  // The same after the last attempt: the temporary closed and kept, with its
  // state for the next run; false when there was nothing to keep.
  bool CloseKeeping();
  void AdoptKept(UnpackJob& kept, const std::u16string& target);
  [[nodiscard]] bool WithinListedLength(const File& entry, size_t produced);
  // Closes the file being written (removing its unfinished temporary) and
  // ends the decompression stream, after a failed file transfer.
  void CloseStream();

  // A response on the unpacking pool: cut and handed over
  // (transfer/pooled_response.cpp), its outcomes collected
  // (transfer/pooled_outcomes.cpp), taken again on this thread where a cut
  // was wrong (transfer/pooled_resync.cpp).
  void StartPooledTransfer();
  [[nodiscard]] bool StartPooledFile(int64_t start, char first);
  [[nodiscard]] bool GoOnFromKept(UnpackJob& job, char first, std::string& madeUp);
  // The temporary an unfinished pooled object kept is given up (removed).
  void DropResumedJob();
  void EndPooledCut();
  [[nodiscard]] size_t ReceivePooledPiece(const char* data, size_t length);
  void ShowPooledFile(const PooledFile& file);
  [[nodiscard]] bool FinishPooledTransfer();
  [[nodiscard]] bool SettlePooled();
  void CollectPooled(Collect which);
  void TakePooledOutcome(const PooledFile& file);
  void ShowBzip2Error(const UnpackJob& job);
  void FailPooledTransfer();
  void StartResync(std::size_t entry, int64_t listed, const HeldFile* ended, int64_t from);
  [[nodiscard]] bool Resync();
  void DropRetained();
  [[nodiscard]] bool BoundRetained();

  // Finished files on their way to their places (commit/settle.cpp).
  void SettleFile(const HeldFile& file, bool whole);
  [[nodiscard]] bool CommitFinishedFiles();
  // Shows a failed commit's box; false when there was one.
  [[nodiscard]] bool ReportCommit(const CommitFailure& failure);

  // The settings, copied.
  DownloadSettings settings;
  ITaskbarList3** taskbar;
  int64_t* storedTimestamp;
  int64_t startCounter = 0, nowCounter = 0, counterFrequency = 0;
  bool buttonsEnabled = false;
  std::vector<File>* list_ = nullptr;  // the list being fetched
  std::size_t current = 0;             // index in *list_ of the entry being received
  std::size_t transferEnd = 0;         // the entry after the last stream of this transfer
  int32_t bzStatus = 0;
  bool digestMismatch = false;
  // A file made from its patches could not replace its target (its box
  // shown): the rest of the run goes on, and it ends "Could not update".
  bool notPlaced = false;
  bool mismatchShown = false;   // in this transfer
  bool discardChecked = false;  // a checked file is removed, not put in place
  TFileHandle outFile;
  std::u16string outTarget;  // where outFile goes once its digest matches
  std::string outTemporary;  // file-system form
  std::string outFirstBytes;  // the first bytes of outFile: is it a program?
  int64_t outWritten = 0;     // unpacked bytes of the file being received
  std::vector<FinishedFile> finishedFiles;  // checked, waiting for their rename
  // Where the one-thread transfer stands in the response.
  int64_t responseTaken = 0;  // bytes of the response taken
  int64_t listedStart = 0;    // where the list puts the object of `current`
  int64_t skipLeft = 0;       // bytes before the next object, after one that carried more than its stream
  bool deciding = false;      // a stream ended; the bytes after it tell where the next object begins
  int64_t heldEnd = 0;        // where that stream ended
  HeldFile held;              // its file
  std::string lookahead;      // the bytes after it, up to kStreamStartBytes
  // The unpacking pool, made by the run's first transfer that uses it.
  std::unique_ptr<TUnpackPool> pool;
  bool pooling = false;  // this transfer's objects go to the pool
  struct PooledFile {
    std::size_t entry;
    std::shared_ptr<UnpackJob> job;
    std::u16string target;  // where its temporary goes once checked
    int64_t handed;         // compressed bytes handed to the pool so far
    int64_t start;          // where its cut begins in the response
  };
  std::deque<PooledFile> pooled;  // the transfer's files not yet collected, in list order
  // The object that still takes bytes, held here: the outcomes at the front
  // of `pooled` may be collected (a failed transfer's cancelled files are)
  // while it is open.
  std::shared_ptr<UnpackJob> openJob;
  bool cutOpen = false;           // openJob still takes bytes
  int64_t cutLeft = 0;            // bytes still to come of that object, when it is cut by size
  bool poolFailed = false;        // a collected file failed the transfer
  std::size_t collectedThrough = 0;  // the entries before it arrived whole
  std::size_t shownEntry = 0;        // the file the per-file bar follows
  bool resyncing = false;            // the response is taken again on this thread from an earlier object
  unsigned troubleSeen = 0;          // troubled jobs collected, against TUnpackPool::Troubled
  int64_t pooledTaken = 0;           // bytes of the response received
  int64_t pooledFed = 0;             // of them, those cut into objects
  // The response's bytes from retainedStart on, for a resync.
  std::deque<std::shared_ptr<const std::string>> retained;
  int64_t retainedStart = 0;
  // A large file asked for again (transfer/retry.cpp).
  int lastTransferCode = 0;      // libcurl's result of the last transfer
  bool onlyOneThread = false;    // this transfer goes on into the one-thread path's kept temporary
  bool retryAnswer = false;      // the answer to a repeated request, still to be judged
  bool rangeAsked = false;       // that request asked for the rest from a resume point
  bool retryRefused = false;     // its answer was neither that range nor the whole object
  int64_t rangeAnswered = -1;    // where the answer's Content-Range starts
  CURL* retryTransfer = nullptr;
  bool unfinishedAtEnd = false;  // the transfer ended inside its object's stream
  bool fileFailed = false;       // a file of the transfer failed on its own (a box, a write): never asked again
  int64_t objectReceived = 0;    // `received` when the file's first request began
  bool resumableTransfer = false;  // its object keeps its temporary when cut short
  std::shared_ptr<UnpackJob> resumedJob;  // on the pool, the unfinished object that kept it
  bool statusJudged = false;     // the answer's status was looked at
  CURL* activeTransfer = nullptr;  // the transfer of files under way
  bool statusRefused = false;    // the answer's status was no success, its body not taken
  bool batchesAsGets = false;    // download.php is missing: batches come one GET a file
  TFailureLog failures;
  TSupportLog* supportLog = nullptr;
  int32_t lastStatus = 0;  // the status index last staged, for the outcome's line
  char curlError[kCurlErrorSize] = {};  // libcurl's words on the last transfer
  std::string url;
  SystemProxy proxies;     // the player's system proxy, looked up once a server
  TReceivedText listText;  // files.xml while it arrives
  bool listEncoded = false;  // sent compressed: its progress counts the bytes on the wire
  std::string body;        // then whole, until it is parsed
  int64_t received = 0, totalBytes = 0, sampleReceived = 0;
  UiState ui;
  CURL* handle = nullptr;  // the run's libcurl handle
  // The threads and memory of the run's pools, made when the run is.
  RunBudget budget;
};

// A transfer that receives less than 1 KiB in this long fails (60 s by
// default; transfer/perform.cpp).
void SetTransferStallTimeout(int seconds);
// A download cut by the connection is asked again at once when the attempt
// got further (a large file's kept point, a batch's files), and up to
// `count` times in a row, after pauses of `pause`, twice that, and so on,
// when attempts get no further (3 and 2 s by default; 0 never asks again;
// transfer/retry.cpp).
void SetTransferRetries(int count, std::chrono::milliseconds pause);

// MD5 of a local file, read 64 KiB at a time. A file that cannot be opened
// shows its path with the error number as caption and gives false. Any
// number of threads may run it at once (plan/verify.cpp).
[[nodiscard]] bool FileMd5(const std::u16string& path, Md5Digest& digest);
