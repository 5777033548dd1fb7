// What one run's pools may take at once: threads by the processors the
// process may use, memory by a bound of its own that no machine raises. The
// run makes it once (TDownloaderThread::budget) and hands it to each pool;
// no pool counts processors itself. The steps that use pools run one after
// another (the check, the patches, the downloads), so each may use all of it.
#pragma once

#include <cstddef>
#include <cstdint>

// What the pools may hold in memory beyond the run's own (the libraries,
// the handle, the list: about 20 MiB), so that a run stays under 64 MiB.
inline constexpr std::size_t kRunPoolMemory = std::size_t{40} << 20;
// What one thread that unpacks bzip2 holds while it works: libbz2's table
// for a block of the largest size (3.6 MB) and its output waiting to be
// written (1 MiB).
inline constexpr std::size_t kDecodingThreadMemory = std::size_t{9} << 19;
// The compressed bytes handed to the pool and not yet unpacked, at most.
inline constexpr std::size_t kMostInFlightBytes = std::size_t{4} << 20;
// A response's bytes kept for a resync from the oldest object whose end is
// not yet confirmed (those in flight among them); past it the transfer
// waits for that object.
inline constexpr std::size_t kRetainedBytes = std::size_t{8} << 20;

struct RunBudget {
  unsigned processors = 1;     // the processors the process may use
  unsigned checkers = 1;       // threads that hash local files
  unsigned unpackWorkers = 1;  // each a decoder and a writer thread; 1: no pool
  unsigned blockDecoders = 1;  // the pool's threads for the blocks of a large object
  std::size_t inFlightBytes = 0;  // compressed bytes handed to the pool, not yet unpacked
  std::size_t retainedBytes = 0;  // a response's bytes kept for a resync
  std::size_t blockTasks = 0;     // blocks handed to the block decoders and not yet unpacked
  unsigned patchDecoders = 1;     // 1: on the run's own thread
  int64_t patchMemory = 0;        // old windows, outputs and patches held at once
};

// The budget for `processors` usable processors. `unpackWorkers` is what
// --unpack-threads asks (0: by the processors and the memory), which sets
// the number of workers (and of patch decoders), not the rest. Up to 3
// processors every pool takes one thread per processor; from 4 on the
// memory bounds the decoders: 4 block decoders and 3 workers.
RunBudget MakeRunBudget(unsigned processors, unsigned unpackWorkers = 0);
// A run's budget: the processors the process may use now, and the workers
// SetUnpackWorkers asked.
RunBudget CurrentRunBudget();
