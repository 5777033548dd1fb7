/*
 * Runs segment decodes on worker threads while the caller's thread does the writing. Decode
 * charges a segment to the budget and queues it, Work passes it to Run, and Run leaves the output
 * in its slot and the file's number in ready_. WriteReady then takes outputs in segment order, and
 * Settle compares the MD5. mutex_ guards the queue, the slots and the counters; it is released
 * before WriteReady, which locks it again. A file is added before its segments are handed over,
 * and its result is read after Finish.
 */
#include "Units/DownloaderThread/patch/patch_decode.h"

#include <new>
#include <system_error>
#include <utility>

#include "Units/DownloaderThread/patch/patch_codec.h"

namespace {

// The first bytes of a file, enough to tell a program.
constexpr std::size_t kFirstBytes = 4;

}  // namespace

TPatchDecoders::TPatchDecoders(unsigned threads, int64_t memoryBudget) : budget_(memoryBudget) {
  if (threads < 2) return;
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer decoders, or none: the caller's thread decodes
    }
  }
}

TPatchDecoders::~TPatchDecoders() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  // The threads have ended, so no lock is needed. A temporary still open here belongs to a file
  // that was never settled.
  for (const auto& target : targets_) {
    if (target->made) continue;
    if (target->out.IsOpen()) {
      target->out.Close();
      DiscardTemporary(target->temporary);
    }
  }
}

std::size_t TPatchDecoders::AddFile(const std::u16string& oldPath, std::string temporary, const Md5Digest& expected,
                                    std::size_t segments) {
  // Held by pointer: when targets_ grows the Target itself does not move, so a reference to it
  // outlives the lock.
  auto target = std::make_unique<Target>();
  target->oldPath = oldPath;
  target->temporary = std::move(temporary);
  target->expected = expected;
  target->outputs.resize(segments);
  // With no segments no last write would ever settle the file, so it starts out failed.
  target->failed = segments == 0;
  std::lock_guard lock(mutex_);
  targets_.push_back(std::move(target));
  return targets_.size() - 1;
}

int64_t TPatchDecoders::Cost(const PatchSegment& segment, std::size_t patchBytes) {
  // A 16 MiB window, 8 MiB of output and a 1 MiB patch cost 25 MiB.
  return segment.oldLength + segment.outputLength + static_cast<int64_t>(patchBytes);
}

template <typename Enough>
void TPatchDecoders::WriteAndWait(std::unique_lock<std::mutex>& lock, Enough enough) {
  while (!enough()) {
    if (!ready_.empty()) {
      lock.unlock();
      WriteReady();
      lock.lock();
    } else if (running_ == 0) {
      // Nothing is ready and nothing runs, so no decoder is left to signal progress_ and a wait
      // would never end.
      break;
    } else {
      progress_.wait(lock);
    }
  }
}

void TPatchDecoders::Decode(std::size_t file, std::size_t k, const PatchSegment& segment, std::string patch) {
  const int64_t cost = Cost(segment, patch.size());
  std::unique_lock lock(mutex_);
  Target& target = *targets_[file];
  if (target.failed || k >= target.outputs.size()) {
    target.failed = true;
    return;
  }
  // Outputs that wait for an earlier segment are freed once it is decoded;
  // with nothing running, nothing would free them, and the segment goes.
  WriteAndWait(lock, [&] { return inUse_ == 0 || inUse_ + cost <= budget_; });
  inUse_ += cost;
  // Counts queued jobs as well as started ones, so WriteAndWait does not give up while one sits in
  // the queue.
  ++running_;
  Job job{file, k, target.oldPath, segment, std::move(patch)};
  if (threads_.empty()) {
    lock.unlock();
    Run(std::move(job));
  } else {
    queue_.push_back(std::move(job));
    lock.unlock();
    work_.notify_one();
  }
  WriteReady();
}

void TPatchDecoders::Fail(std::size_t file) {
  std::lock_guard lock(mutex_);
  MarkFailed(*targets_[file]);
}

void TPatchDecoders::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // An empty queue here means stopping_ is set. Jobs still queued at that point are run first,
    // and the destructor's join waits for them.
    if (queue_.empty()) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    Run(std::move(job));
    lock.lock();
  }
}

void TPatchDecoders::Run(Job job) {
  // Worked out while the patch is still whole: it is emptied below, and the sum taken off must
  // match what Decode charged.
  const int64_t cost = Cost(job.segment, job.patch.size());
  // The window and the output come from the system's pages and go back to
  // it, whichever decoder thread had them (platform/pages.h).
  TPages output;
  bool decoded = false;
  {
    std::unique_lock lock(mutex_);
    const bool wanted = !targets_[job.file]->failed;
    lock.unlock();
    // The old window: a local copy shorter than the index says is another
    // version than its digest claimed, and fails here.
    if (wanted) try {
        TFileHandle old = TFileHandle::OpenRead(job.oldPath);
        const TPages window(static_cast<std::size_t>(job.segment.oldLength));
        decoded = old.IsOpen() && old.Seek(job.segment.oldOffset) &&
                  (window.size() == 0 || old.Read(window.data(), window.size()) == job.segment.oldLength);
        if (decoded) {
          output = TPages(static_cast<std::size_t>(job.segment.outputLength));
          decoded = ApplyPatch(std::string_view(window.data(), window.size()), job.patch, output.data(),
                               job.segment.outputLength)
                        .empty();
        }
      } catch (const std::bad_alloc&) {
        decoded = false;
      }
  }
  // The window went with its block above and the patch goes here, both before inUse_ is lowered,
  // so the budget does not offer memory they still hold.
  std::string().swap(job.patch);
  std::lock_guard lock(mutex_);
  Target& target = *targets_[job.file];
  if (decoded && !target.failed) {
    // The output stays charged until it is written: of the 25 MiB in the example at Cost, 17 come
    // back now and 8 later.
    inUse_ -= cost - job.segment.outputLength;
    target.outputs[job.k] = std::move(output);
    ready_.push_back(job.file);
  } else {
    inUse_ -= cost;
    target.failed = true;
  }
  --running_;
  progress_.notify_all();
}

void TPatchDecoders::WriteReady() {
  std::vector<std::pair<Target*, TPages>> next;
  {
    std::lock_guard lock(mutex_);
    for (const std::size_t file : std::exchange(ready_, {})) {
      Target& target = *targets_[file];
      // With segments 0 and 2 decoded this takes 0 and stops; once 1 arrives, 1 and 2 go in one
      // pass. A file listed twice in ready_ does no harm, as its second turn finds nothing left to
      // claim.
      while (!target.failed && target.claimed < target.outputs.size() && target.outputs[target.claimed]) {
        next.emplace_back(&target, std::move(*target.outputs[target.claimed]));
        // The slot is emptied because this pass now owes the budget those bytes; MarkFailed gives
        // back what it finds in the slots.
        target.outputs[target.claimed].reset();
        ++target.claimed;
      }
    }
  }
  for (auto& [target, output] : next) {
    const int64_t size = static_cast<int64_t>(output.size());
    WriteOutput(*target, std::move(output));
    std::lock_guard lock(mutex_);
    inUse_ -= size;
    progress_.notify_all();
  }
}

// On the caller's thread: the temporary, its MD5 and its first bytes are
// only ever touched here.
void TPatchDecoders::WriteOutput(Target& target, TPages output) {
  bool failed;
  {
    std::lock_guard lock(mutex_);
    failed = target.failed;
  }
  if (!failed && !target.out.IsOpen()) {
    // Created with the first output, so a file whose first segment never decodes leaves no
    // temporary behind.
    target.out = TFileHandle::CreateTemporary(target.temporary);
    failed = !target.out.IsOpen();
  }
  if (!failed) failed = !target.out.Write(output.data(), output.size());
  if (failed) {
    std::lock_guard lock(mutex_);
    MarkFailed(target);
    return;
  }
  // Outputs arrive in file order through claimed, which the running MD5 depends on.
  target.md5.Update(output.data(), output.size());
  if (target.firstBytes.size() < kFirstBytes)
    target.firstBytes += std::string_view(output.data(), output.size()).substr(0, kFirstBytes - target.firstBytes.size());
  ++target.written;
  if (target.written == target.outputs.size()) Settle(target);
}

void TPatchDecoders::MarkFailed(Target& target) {
  target.failed = true;
  for (auto& output : target.outputs) {
    if (!output) continue;
    inUse_ -= static_cast<int64_t>(output->size());
    output.reset();
  }
  progress_.notify_all();
}

void TPatchDecoders::Settle(Target& target) {
  bool failed;
  {
    std::lock_guard lock(mutex_);
    failed = target.failed;
  }
  const bool opened = target.out.IsOpen();
  target.out.Close();
  // The digest is finished just for a file written whole; the earlier conditions stop the test
  // before Final otherwise.
  target.made = opened && !failed && target.written == target.outputs.size() && target.md5.Final() == target.expected;
  if (opened && !target.made) DiscardTemporary(target.temporary);
}

void TPatchDecoders::Finish() {
  {
    std::unique_lock lock(mutex_);
    // The condition never holds, so the loop ends when nothing is ready and nothing runs.
    WriteAndWait(lock, [] { return false; });
  }
  // Whatever is not whole by now never will be.
  for (const auto& target : targets_)
    if (!target->made && target->out.IsOpen()) Settle(*target);
}

bool TPatchDecoders::Made(std::size_t file) const { return targets_[file]->made; }

const std::string& TPatchDecoders::FirstBytes(std::size_t file) const { return targets_[file]->firstBytes; }

const FileIdentity& TPatchDecoders::Written(std::size_t file) const { return targets_[file]->out.Identity(); }
