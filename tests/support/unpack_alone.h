// One object unpacked on an unpacking pool of its own, its bytes handed over
// in pieces as the transfer hands them: what the pool made of it, to compare
// the block decoders with one decompressor on the same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Units/DownloaderThread/unpack/codec.h"
#include "Units/DownloaderThread/unpack/pool.h"

struct UnpackAloneResult {
  UnpackOutcome outcome = UnpackOutcome::Pending;
  int code = 0;
  bool trailing = false;
  std::string errorPiece;
  std::string file;  // the temporary's bytes, when it was kept
  std::size_t blocksApart = 0;
  int64_t streamEnd = -1;
  std::string after;  // what followed the stream in a sized object
  // Everything but how the blocks were unpacked.
  bool SameOutcome(const UnpackAloneResult& other) const {
    return outcome == other.outcome && code == other.code && trailing == other.trailing &&
           errorPiece == other.errorPiece && file == other.file && streamEnd == other.streamEnd &&
           after == other.after;
  }
};

struct UnpackAloneJob {
  std::string bytes;
  std::vector<std::size_t> pieces;  // sizes, taken in turn
  bool sized = false;
  int64_t listed = -1;  // unpacked length; -1: the list gives none
  Md5Digest hash{};
};

inline Md5Digest Md5Of(const std::string& bytes) {
  TMd5 md5;
  md5.Update(bytes.data(), bytes.size());
  return md5.Final();
}

inline UnpackAloneResult UnpackAlone(const UnpackAloneJob& what, bool blocks, const std::filesystem::path& folder,
                                     unsigned workers = 2) {
  SetUnpackBlocks(blocks);
  const std::filesystem::path temporary = folder / ".object.part";
  auto job = std::make_shared<UnpackJob>();
  job->temporary = temporary.string();
  job->hash = what.hash;
  job->unpackedLength = what.listed < 0 ? File::kUnknownLength : what.listed;
  job->sized = what.sized;
  {
    TUnpackPool pool(workers);
    pool.Add(job);
    std::size_t at = 0;
    for (std::size_t i = 0; at < what.bytes.size(); ++i) {
      const std::size_t size = std::min(what.pieces[i % what.pieces.size()], what.bytes.size() - at);
      pool.Feed(*job, {std::make_shared<const std::string>(what.bytes, at, size), 0, size});
      at += size;
    }
    pool.EndInput(*job, true);
    pool.WaitDone(*job);
  }
  SetUnpackBlocks(true);
  UnpackAloneResult result;
  result.outcome = job->outcome;
  result.code = job->code;
  result.trailing = job->trailing;
  if (job->errorPiece) result.errorPiece = *job->errorPiece;
  result.blocksApart = job->blocksApart;
  result.streamEnd = job->streamEnd;
  result.after = job->after;
  std::ifstream in(temporary, std::ios::binary);
  if (in) result.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  return result;
}
