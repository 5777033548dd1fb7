#include "Units/DownloaderThread/run/budget.h"

#include <algorithm>

#include "platform/processors.h"
#include "Units/DownloaderThread/unpack/pool.h"

namespace {

// Threads that unpack at once, as the memory left beside the kept bytes
// allows (7): the larger half block decoders, the rest object decoders (the
// workers). A worker on a large object hands its blocks to the block
// decoders and only looks for block ends, and the block decoders are idle
// while the workers unpack small objects, so either part keeps that many
// processors busy.
constexpr unsigned kDecodingThreads =
    static_cast<unsigned>((kRunPoolMemory - kRetainedBytes) / kDecodingThreadMemory);
constexpr unsigned kMostBlockDecoders = (kDecodingThreads + 1) / 2;
static_assert(kMostInFlightBytes <= kRetainedBytes, "the bytes in flight are among those kept");

// Compressed bytes waiting per worker: a few of libcurl's 16 KiB pieces for
// every worker and enough for the transfer to run ahead by several small
// files.
constexpr std::size_t kInFlightPerWorker = std::size_t{1} << 20;

}  // namespace

RunBudget MakeRunBudget(unsigned processors, unsigned unpackWorkers) {
  RunBudget budget;
  budget.processors = std::max(1u, processors);
  budget.blockDecoders = std::min(budget.processors, kMostBlockDecoders);
  // Hashing holds 64 KiB a thread: the processors bound it, not the memory.
  budget.checkers = budget.processors;
  budget.unpackWorkers =
      unpackWorkers != 0 ? unpackWorkers : std::min(budget.processors, kDecodingThreads - budget.blockDecoders);
  budget.inFlightBytes = std::min(kInFlightPerWorker * budget.unpackWorkers, kMostInFlightBytes);
  budget.retainedBytes = kRetainedBytes;
  // Every block decoder busy and one block more, for the pool as a whole.
  budget.blockTasks = budget.blockDecoders + 1;
  budget.patchDecoders = budget.unpackWorkers;
  budget.patchMemory = static_cast<int64_t>(kRunPoolMemory);
  return budget;
}

RunBudget CurrentRunBudget() { return MakeRunBudget(UsableProcessorCount(), UnpackWorkersAsked()); }
