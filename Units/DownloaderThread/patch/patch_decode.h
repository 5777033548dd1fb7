// Files made from their patches: each segment decoded on a thread of its
// own against a window of the local copy, several at once within a memory
// budget, and written in order into the file's temporary, which the whole
// file's MD5 then judges. The caller hands over verified patches as they
// arrive and never waits for more memory than the budget.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/pages.h"
#include "Units/DownloaderThread/list/entry.h"
#include "Units/DownloaderThread/patch/patch_index.h"
#include "Units/DownloaderThread/unpack/codec.h"

// What the segments being decoded or waiting to be written may hold at once
// (old windows, outputs, patches), for a caller without a run's budget (a
// run passes its own, RunBudget::patchMemory). A segment larger on its own
// still runs, alone: with the largest the index allows (a 48 MiB window,
// 32 MiB of output, its patch) a run stays far under 192 MiB.
inline constexpr int64_t kPatchMemoryBudget = int64_t{96} << 20;

class TPatchDecoders {
 public:
  // `threads` decoders; with one or none every segment is decoded on the
  // caller's thread as it is handed over.
  TPatchDecoders(unsigned threads, int64_t memoryBudget = kPatchMemoryBudget);
  ~TPatchDecoders();
  TPatchDecoders(const TPatchDecoders&) = delete;
  TPatchDecoders& operator=(const TPatchDecoders&) = delete;

  // A file to make: its local copy (read only, never written), its
  // temporary, the MD5 it must have and how many segments make it.
  std::size_t AddFile(const std::u16string& oldPath, std::string temporary, const Md5Digest& expected,
                      std::size_t segments);
  // Segment k of a file, its patch already checked against its digest.
  // Waits while the budget is spent, writing finished segments meanwhile.
  void Decode(std::size_t file, std::size_t k, const PatchSegment& segment, std::string patch);
  // A segment of the file will never come: the file is not made.
  void Fail(std::size_t file);
  // Waits for every segment handed over and writes what is left. A file
  // not made loses its temporary.
  void Finish();

  // After Finish: whether the file's temporary holds all of it with the
  // expected MD5, and its first bytes (to tell a program).
  bool Made(std::size_t file) const;
  const std::string& FirstBytes(std::size_t file) const;
  // The file a made file's temporary handle wrote.
  const FileIdentity& Written(std::size_t file) const;

 private:
  struct Job {
    std::size_t file, k;
    std::u16string oldPath;
    PatchSegment segment;
    std::string patch;
  };
  struct Target {
    std::u16string oldPath;
    std::string temporary;
    Md5Digest expected;
    std::vector<std::optional<TPages>> outputs;  // decoded, not yet written
    std::size_t claimed = 0;  // outputs taken for writing, in order
    std::size_t written = 0;
    bool failed = false, made = false;
    TFileHandle out;
    TMd5 md5;
    std::string firstBytes;
  };

  static int64_t Cost(const PatchSegment& segment, std::size_t patchBytes);
  void Work();
  // Decodes one job; its window and patch leave the budget once it is done.
  void Run(Job job);
  // With the lock held, on the caller's thread: writes what is decoded and
  // waits for the decoders until `enough` holds or none is running.
  template <typename Enough>
  void WriteAndWait(std::unique_lock<std::mutex>& lock, Enough enough);
  // Writes every output that is next in its file (caller's thread only).
  void WriteReady();
  void WriteOutput(Target& target, TPages output);
  // Drops what the file holds in memory; with the lock held.
  void MarkFailed(Target& target);
  // Closes a temporary whose writing has ended and judges it; a temporary
  // not made is removed.
  void Settle(Target& target);

  const int64_t budget_;
  mutable std::mutex mutex_;
  std::condition_variable work_, progress_;
  std::deque<Job> queue_;
  std::vector<std::size_t> ready_;  // files with a decoded output waiting
  std::vector<std::unique_ptr<Target>> targets_;
  int64_t inUse_ = 0;
  std::size_t running_ = 0;  // handed over, not yet decoded
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
