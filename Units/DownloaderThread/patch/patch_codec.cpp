/*
 * Makes and applies binary patches with zstd, using the old bytes as a prefix the new ones can
 * refer back to. Both sides must be given the same old window, and both are bound by
 * kPatchWindowLog. Failures while making a patch raise std::bad_alloc; a patch that does not fit
 * or decode comes back from ApplyPatch as a text, and an empty text means success.
 */
#include "Units/DownloaderThread/patch/patch_codec.h"

#include <zstd.h>

#include <memory>
#include <new>

namespace {

struct FreeCompressor {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct FreeDecompressor {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// The smallest window log that holds the old window and the output, so that
// every match into the old bytes stays reachable.
int WindowLogFor(std::size_t bytes) {
  // For 3000 bytes the log stops at 12, as 2048 is too small and 4096 is enough. Past the cap the
  // window no longer covers everything.
  int log = 10;  // zstd's smallest
  while (log < kPatchWindowLog && (std::size_t{1} << log) < bytes) ++log;
  return log;
}

void Check(std::size_t result) {
  if (ZSTD_isError(result)) throw std::bad_alloc();
}

}  // namespace

std::string MakePatch(std::string_view oldWindow, std::string_view newBytes, int level) {
  std::unique_ptr<ZSTD_CCtx, FreeCompressor> context(ZSTD_createCCtx());
  if (!context) throw std::bad_alloc();
  ZSTD_CCtx* cctx = context.get();
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level));
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, WindowLogFor(oldWindow.size() + newBytes.size())));
  // Long-distance matching finds the old bytes far back in a large window.
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1));
  // The file's MD5 and the patch's SHA-256 already check everything.
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 0));
  // zstd refers to the old bytes without copying them, and only for the next frame, so they must
  // stay alive until ZSTD_compress2 returns.
  if (!oldWindow.empty()) Check(ZSTD_CCtx_refPrefix(cctx, oldWindow.data(), oldWindow.size()));
  std::string patch(ZSTD_compressBound(newBytes.size()), '\0');
  const std::size_t size = ZSTD_compress2(cctx, patch.data(), patch.size(), newBytes.data(), newBytes.size());
  Check(size);
  patch.resize(size);
  return patch;
}

std::string ApplyPatch(std::string_view oldWindow, std::string_view patch, char* output, int64_t outputLength) {
  // An error code is a huge value that cannot equal the patch's size, so this one comparison
  // refuses damaged frames as well as trailing bytes.
  if (ZSTD_findFrameCompressedSize(patch.data(), patch.size()) != patch.size()) return "the patch is not one frame";
  const unsigned long long promised = ZSTD_getFrameContentSize(patch.data(), patch.size());
  if (promised != static_cast<unsigned long long>(outputLength)) return "the patch makes another length";
  std::unique_ptr<ZSTD_DCtx, FreeDecompressor> context(ZSTD_createDCtx());
  if (!context) throw std::bad_alloc();
  ZSTD_DCtx* dctx = context.get();
  if (ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, kPatchWindowLog)) ||
      (!oldWindow.empty() && ZSTD_isError(ZSTD_DCtx_refPrefix(dctx, oldWindow.data(), oldWindow.size()))))
    throw std::bad_alloc();
  const std::size_t made =
      ZSTD_decompressDCtx(dctx, output, static_cast<std::size_t>(outputLength), patch.data(), patch.size());
  // The output may be partly written by now, so its contents count only when the returned text is
  // empty.
  if (ZSTD_isError(made)) return std::string("the patch does not decode: ") + ZSTD_getErrorName(made);
  if (made != static_cast<std::size_t>(outputLength)) return "the patch makes another length";
  return {};
}
