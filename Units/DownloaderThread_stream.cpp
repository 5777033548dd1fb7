/*
 * Clears a file-local bzip2 stream's allocator hooks; null selects bzip2's default allocators.
 */
#include "Units/DownloaderThread_stream.h"

#include <bzlib.h>

namespace {
bz_stream decompressor{};
}  // namespace

void ResetDecompressionAllocators() {
  decompressor.bzalloc = nullptr;
  decompressor.bzfree = nullptr;
  decompressor.opaque = nullptr;
}
