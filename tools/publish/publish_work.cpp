/*
 * Decides which published files can keep their .bz2 objects and compresses the others on several
 * threads. PlanWork goes first: it settles an item, or leaves in `known` what its object should
 * hold. RunWork then queues the unsettled items and hands each to Work through ParallelFor. A
 * non-empty `hash` marks an item as settled, and both steps rely on it. New objects stay in the
 * temporary folder, named by the item's `temporary`; none is moved into the server folder here.
 */
#include "tools/publish/publish_work.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/processors.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "tools/publish/publish_compress.h"
#include "tools/publish/publish_paths.h"

namespace fs = std::filesystem;

fs::path ObjectPath(const fs::path& server, const std::string& manifestPath) {
  return server / (ToSlashPath(manifestPath) + ".bz2");
}

namespace {

// Size is the only evidence here; the object is not read. `error` is tested last because file_size
// may set it too, so a missing or unreadable object gives false, not an exception.
bool ObjectHasSize(const fs::path& object, int64_t size) {
  std::error_code error;
  return fs::is_regular_file(object, error) && static_cast<int64_t>(fs::file_size(object, error)) == size && !error;
}

bool Settled(const WorkItem& item) { return !item.hash.empty(); }

// In Work, `stat` comes with the digest and not from the earlier scan, so the record describes the
// bytes that were really read.
void Settle(WorkItem& item, const std::string& hash, int64_t objectSize, const SourceStat& stat) {
  item.hash = hash;
  item.objectSize = objectSize;
  item.record = StateRecord{stat.size, stat.mtime, hash, objectSize};
}

// Runs on a worker thread: one item, hashing first when an object may
// already hold the file.
Status Work(WorkItem& item, const fs::path& temporary) {
  if (item.known) {
    const Result<HashedFile> hashed = HashFile(item.source.file);
    if (!hashed) return Error{hashed.error()};
    // Same content, whatever its time: the object is kept and only the record is renewed.
    // Otherwise CompressFile reads the file again from the start.
    if (DigestToHex(hashed.value().digest) == item.known->hash) {
      Settle(item, item.known->hash, item.known->objectSize, hashed.value().source);
      return Done{};
    }
  }
  const Result<CompressedFile> compressed = CompressFile(item.source.file, temporary);
  if (!compressed) return Error{compressed.error()};
  Settle(item, DigestToHex(compressed.value().digest), compressed.value().objectSize, compressed.value().source);
  item.temporary = temporary;
  return Done{};
}

std::string Megabytes(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

void PlanWork(std::vector<WorkItem>& items, const fs::path& server, const PublishState& state,
              const std::optional<PreviousManifest>& previous, bool rehashAll) {
  for (WorkItem& item : items) {
    const fs::path object = ObjectPath(server, item.source.path);
    const auto recorded = state.find(item.source.path);
    if (recorded != state.end() && ObjectHasSize(object, recorded->second.objectSize)) {
      const StateRecord& record = recorded->second;
      if (!rehashAll && record.size == item.source.size && record.mtime == item.source.mtime) {
        Settle(item, record.hash, record.objectSize, SourceStat{record.size, record.mtime});
      } else {
        item.known = record;
      }
      // A state entry whose object is in place wins; the previous manifest is asked only when
      // there is none.
      continue;
    }
    if (previous) {
      const auto published = previous->objects.find(item.source.path);
      // The zeros stand for an unknown size and time. Work compares only the digest, and Settle
      // writes a fresh record.
      if (published != previous->objects.end() && ObjectHasSize(object, published->second.size))
        item.known = StateRecord{0, 0, published->second.hash, published->second.size};
    }
  }
}

Status ParallelFor(std::size_t count, unsigned jobs, const std::function<void(const std::string&)>& report,
                   const std::function<std::string(std::size_t)>& progress,
                   const std::function<Status(std::size_t)>& work) {
  if (count == 0) return Done{};
  if (jobs == 0) jobs = UsableProcessorCount();
  jobs = std::min<unsigned>(jobs, static_cast<unsigned>(count));
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::condition_variable finished;
  std::size_t done = 0;
  std::string errors;
  auto worker = [&] {
    // Each index is handed out once. With a count of 3 and two threads, 0, 1 and 2 are worked on,
    // and drawing 3 and 4 ends the two loops.
    for (std::size_t index; (index = next++) < count;) {
      Status status = Done{};
      // An exception that left the thread's function would end the whole process, so running out
      // of memory becomes this item's error and the others go on.
      try {
        status = work(index);
      } catch (const std::bad_alloc&) {
        status = Error{"out of memory"};
      }
      std::lock_guard guard(lock);
      if (!status) errors += status.error() + "\n";
      ++done;
      finished.notify_one();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < jobs; ++i) threads.emplace_back(worker);
  {
    std::unique_lock guard(lock);
    while (done < count) {
      // False means a second passed with work left. The report runs with the lock held, so workers
      // cannot count an item until it returns.
      if (!finished.wait_for(guard, std::chrono::seconds(1), [&] { return done == count; }) && report)
        report(progress(done));
    }
  }
  // The workers use this function's locals, and `errors` is read below without the lock, so every
  // thread must have ended first.
  for (std::thread& thread : threads) thread.join();
  if (errors.empty()) return Done{};
  errors.pop_back();
  return Error{errors};
}

Status RunWork(std::vector<WorkItem>& items, const fs::path& temporaryFolder, unsigned jobs,
               const std::function<void(const std::string&)>& report) {
  std::vector<WorkItem*> queue;
  int64_t totalBytes = 0;
  for (WorkItem& item : items) {
    if (Settled(item)) continue;
    queue.push_back(&item);
    totalBytes += item.source.size;
  }
  if (queue.empty()) return Done{};
  // Largest first, so no thread is left alone with a big file at the end.
  std::stable_sort(queue.begin(), queue.end(),
                   [](const WorkItem* a, const WorkItem* b) { return a->source.size > b->source.size; });
  if (jobs == 0) jobs = UsableProcessorCount();
  jobs = std::min<unsigned>(jobs, static_cast<unsigned>(queue.size()));
  if (report)
    report("checking and compressing " + std::to_string(queue.size()) + " files (" + Megabytes(totalBytes) +
           " MB) on " + std::to_string(jobs) + " threads");
  std::atomic<int64_t> doneBytes{0};
  return ParallelFor(
      queue.size(), jobs, report,
      [&](std::size_t doneFiles) {
        return std::to_string(doneFiles) + " of " + std::to_string(queue.size()) + " files, " +
               Megabytes(doneBytes) + " of " + Megabytes(totalBytes) + " MB";
      },
      [&](std::size_t index) {
        WorkItem& item = *queue[index];
        // The queue index names the temporary file, so no two threads write to the same one.
        const Status status = Work(item, temporaryFolder / std::to_string(index));
        // Counted for a failed item too, so the bytes shown can reach the total.
        doneBytes += item.source.size;
        return status;
      });
}
