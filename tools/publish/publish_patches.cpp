/*
 * Makes the binary patches from older stored versions of each file to the one published now. Each
 * path first yields the pairs of old and new content it needs; patches of the previous publish are
 * reused where possible, and paths with the same pair share one patch. The versions involved are
 * then unpacked and checked in parallel, cut into segments, and each segment is patched in
 * parallel. Finally a pair's patch is accepted or dropped by its total size, and accepted ones are
 * listed once for each path that wants them. Threads write only to slots set aside for them, so no
 * locks are needed here.
 */
#include "tools/publish/publish_patches.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <tuple>

#include "Units/DownloaderThread/patch/patch_codec.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "tools/publish/publish_compress.h"
#include "tools/publish/publish_files.h"
#include "tools/publish/publish_work.h"

namespace fs = std::filesystem;

namespace {

// One patch to make: from one content to another, for every path that
// needs it.
struct Pair {
  // Contents are named by the hexadecimal MD5 of the unpacked file, never by path, which is what
  // lets several paths share one pair.
  std::string oldHash, newHash;
  fs::path newObject;
  int64_t objectSize = 0;  // the new object's: the patch must be well under it
  // `layout`, `segments` and `patchFiles` have the same length, and index k means the same segment
  // in all three.
  std::vector<SegmentRange> layout;
  std::vector<PatchSegment> segments;
  std::vector<fs::path> patchFiles;
  bool failed = false;
};

// Captures by value, since the function returned outlives the arguments. With "making patches" and
// 12 it gives "making patches: 3 of 12" for 3.
std::function<std::string(std::size_t)> CountedProgress(const std::string& what, std::size_t count) {
  return [what, count](std::size_t done) { return what + ": " + std::to_string(done) + " of " + std::to_string(count); };
}

// Throws instead of returning a Result; the patch job catches it and turns it into an Error. A
// file shorter than the range reads short and is refused, so a truncated version never reaches
// MakePatch.
std::string ReadRange(const fs::path& file, int64_t offset, int64_t length) {
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::ifstream in(file, std::ios::binary);
  in.seekg(offset);
  in.read(bytes.data(), length);
  if (in.gcount() != length) throw std::runtime_error("cannot read " + file.string());
  return bytes;
}

bool HasSize(const fs::path& file, int64_t size) {
  std::error_code error;
  // The final test of `error` is needed because file_size reports failure through it, for instance
  // when the file vanishes after the first check.
  return fs::is_regular_file(file, error) && static_cast<int64_t>(fs::file_size(file, error)) == size && !error;
}

// A previous patch still in place, byte count for byte count.
bool StillInPlace(const fs::path& server, const PatchEntry& entry) {
  // Compares sizes only and reads no patch, which keeps the check cheap for many entries. One
  // missing segment rejects the whole patch.
  for (std::size_t k = 0; k < entry.segments.size(); ++k)
    if (!HasSize(PatchFile(server, PatchObjectName(entry, k)), entry.segments[k].patchSize)) return false;
  return true;
}

// A previous patch made in segments larger than today's: made again, so that
// a launcher decodes its segments in today's memory.
bool InTodaysLayout(const PatchEntry& entry) {
  for (const PatchSegment& segment : entry.segments)
    if (segment.outputLength > kPatchSegmentBytes || segment.oldLength > kPatchSegmentWindowBytes) return false;
  return true;
}

Md5Digest Digest(const std::string& hex) {
  Md5Digest digest{};
  static_cast<void>(DecodeHash(hex, digest));
  return digest;
}

}  // namespace

fs::path PatchFile(const fs::path& server, const std::string& name) { return server / name; }

// Expects the bare file name without its folder. regex_match must cover the whole name, so a name
// with a suffix after .zpatch or .index does not count. The expressions are static because
// building a regex is costly.
bool IsPatchFileName(const std::string& fileName) {
  static const std::regex kPatch("[0-9a-f]{32}-[0-9a-f]{32}-[0-9]+-[0-9a-f]{64}\\.zpatch");
  static const std::regex kIndex("[0-9a-f]{64}\\.index");
  return std::regex_match(fileName, kPatch) || std::regex_match(fileName, kIndex);
}

Result<PatchOutcome> MakePatches(const fs::path& server, const fs::path& temporary, const PatchRequest& request) {
  PatchOutcome outcome;
  // Points into request.previous, which must stay unchanged for the whole call. Hashes are keyed
  // as hexadecimal text to match those of the store and the entries.
  std::map<std::tuple<std::string, std::string, std::string>, const PatchEntry*> previous;
  for (const PatchEntry& entry : request.previous)
    previous[{entry.path, DigestToHex(entry.oldHash), DigestToHex(entry.newHash)}] = &entry;

  // What each path needs, in the entries' order; pairs of contents made once.
  struct Wanted {
    std::string path;
    std::size_t pair;
  };
  std::vector<Wanted> wanted;
  std::vector<Pair> pairs;
  std::map<std::pair<std::string, std::string>, std::size_t> pairIndex;  // (old, new)
  std::map<std::pair<std::string, std::string>, PatchEntry> kept;          // (old, new), path aside
  for (const auto& [entry, object] : request.entries) {
    // A set, because several stored versions often hold the same content for a path: with hashes
    // A, A, B and B published now, only A to B is wanted.
    std::set<std::string> olds;
    for (const StoredVersion& version : request.store->versions) {
      const auto found = version.hashes.find(entry.path);
      if (found != version.hashes.end() && found->second != entry.hash) olds.insert(found->second);
    }
    for (const std::string& old : olds) {
      const auto key = std::pair{old, entry.hash};
      const auto before = previous.find({entry.path, old, entry.hash});
      // The entry is reused as it stands, without unpacking or compressing anything. It is also
      // remembered under its contents, for another path with the same change.
      if (before != previous.end() && InTodaysLayout(*before->second) && StillInPlace(server, *before->second)) {
        kept.emplace(key, *before->second);
        outcome.index.push_back(*before->second);
        continue;
      }
      if (const auto same = kept.find(key); same != kept.end()) {
        outcome.index.push_back(same->second);
        // Same contents under another path: the patch objects are shared and only the path in the
        // index entry differs.
        outcome.index.back().path = entry.path;
        continue;
      }
      // `unhelpful` is keyed (new, old), the reverse of `pairIndex` and `kept`. Pairs found too
      // large in an earlier publish are not tried again, and without the stored object there is
      // nothing to patch from.
      if (request.store->unhelpful.count({entry.hash, old}) || !fs::exists(StoredObject(server, old))) continue;
      // pairs.size() is the index the new pair is about to get, so the push must follow at once.
      // If the key is known, `at` gives the existing pair and nothing is added.
      auto [at, added] = pairIndex.try_emplace(key, pairs.size());
      if (added) pairs.push_back(Pair{old, entry.hash, object, entry.size, {}, {}, {}, false});
      wanted.push_back({entry.path, at->second});
    }
  }
  // With nothing new to make, the reused entries are the whole result and no temporary folder is
  // created.
  if (pairs.empty()) return outcome;

  // Every version involved, unpacked once and checked against its digest.
  const fs::path rawFolder = temporary / "versions";
  const fs::path patchFolder = temporary / "patches";
  std::error_code error;
  fs::create_directories(rawFolder, error);
  fs::create_directories(patchFolder, error);
  if (error) return Error{"cannot create " + patchFolder.string() + ": " + error.message()};
  // Keyed by hash so that a version used in several pairs, as old or as new, is unpacked only
  // once.
  std::map<std::string, fs::path> sources;  // hash -> object
  for (const Pair& pair : pairs) {
    sources.emplace(pair.oldHash, StoredObject(server, pair.oldHash));
    sources.emplace(pair.newHash, pair.newObject);
  }
  std::vector<std::pair<std::string, fs::path>> toUnpack(sources.begin(), sources.end());
  // -1 marks a version that did not unpack; 0 cannot serve, since an empty file is a valid
  // version.
  std::vector<int64_t> lengths(toUnpack.size(), -1);
  std::vector<std::string> unpackErrors(toUnpack.size());
  const Status unpacked = ParallelFor(toUnpack.size(), request.jobs, request.report,
                                      CountedProgress("unpacking versions", toUnpack.size()),
                                      [&](std::size_t i) -> Status {
    const auto& [hash, object] = toUnpack[i];
    const Result<HashedFile> raw = DecompressObject(object, rawFolder / hash);
    if (!raw) {
      // Records the reason and still returns Done: whether a failure is fatal depends on which
      // object it was, and that is decided after all threads have finished.
      unpackErrors[i] = raw.error();
    } else if (DigestToHex(raw.value().digest) != hash) {
      unpackErrors[i] = object.string() + " does not hold the version " + hash;
    } else {
      lengths[i] = raw.value().source.size;
    }
    return Done{};
  });
  if (!unpacked) return Error{unpacked.error()};
  std::map<std::string, int64_t> length;
  for (std::size_t i = 0; i < toUnpack.size(); ++i) {
    if (lengths[i] >= 0) {
      length[toUnpack[i].first] = lengths[i];
      continue;
    }
    // An object of this publish that does not unpack is this publish's
    // fault; a stored one only costs its patches.
    if (toUnpack[i].second.parent_path() != StoredObject(server, toUnpack[i].first).parent_path())
      return Error{unpackErrors[i]};
    // The version gets no entry in `length`, and that absence is what marks its pairs as failed
    // below.
    outcome.warnings.push_back("no patches from a stored version: " + unpackErrors[i]);
  }

  struct Job {
    std::size_t pair, segment;
  };
  std::vector<Job> jobs;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    Pair& pair = pairs[p];
    if (!length.count(pair.oldHash)) {
      pair.failed = true;
      continue;
    }
    pair.layout = PatchLayout(length[pair.oldHash], length[pair.newHash]);
    // Sized before the threads start: each job writes to its own element, and neither these
    // vectors nor `pairs` may grow while jobs hold references into them.
    pair.segments.resize(pair.layout.size());
    pair.patchFiles.resize(pair.layout.size());
    // One job per segment, not per pair, so the segments of one large file spread over all
    // threads.
    for (std::size_t k = 0; k < pair.layout.size(); ++k) jobs.push_back({p, k});
  }
  if (request.report)
    request.report("making " + std::to_string(pairs.size()) + " patches (" + std::to_string(jobs.size()) +
                   " segments) at level " + std::to_string(request.level));
  const Status made = ParallelFor(jobs.size(), request.jobs, request.report,
                                  CountedProgress("making patches", jobs.size()), [&](std::size_t j) -> Status {
    Pair& pair = pairs[jobs[j].pair];
    const std::size_t k = jobs[j].segment;
    const SegmentRange& range = pair.layout[k];
    std::string oldWindow, newBytes;
    try {
      oldWindow = ReadRange(rawFolder / pair.oldHash, range.oldOffset, range.oldLength);
      newBytes = ReadRange(rawFolder / pair.newHash, range.outputOffset, range.outputLength);
    } catch (const std::runtime_error& e) {
      return Error{e.what()};
    }
    const std::string patch = MakePatch(oldWindow, newBytes, request.level);
    // A temporary name, such as "2-0" for the first segment of pair 2. The published name is
    // worked out later from the complete entry.
    const fs::path file = patchFolder / (std::to_string(jobs[j].pair) + "-" + std::to_string(k));
    if (Status written = WriteFileAtomically(file, patch); !written) return written;
    pair.segments[k] = PatchSegment{range.outputOffset, range.outputLength, range.oldOffset, range.oldLength,
                                    static_cast<int64_t>(patch.size()), Sha256Of(patch)};
    pair.patchFiles[k] = file;
    return Done{};
  });
  if (!made) return Error{made.error()};

  // Stays empty for pairs that failed or were not worth it; the paths that wanted them are skipped
  // below.
  std::vector<std::optional<PatchEntry>> accepted(pairs.size());
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const Pair& pair = pairs[p];
    if (pair.failed) continue;
    PatchEntry entry{{}, Digest(pair.oldHash), Digest(pair.newHash), length[pair.newHash], pair.segments};
    // Whole-number form of "at least 80%", summed over all segments: for an object of 1000 bytes,
    // 800 gives 4000 >= 4000 and is dropped, while 799 gives 3995 and is kept.
    if (entry.PatchBytes() * 5 >= pair.objectSize * 4) {
      outcome.unhelpful.emplace(pair.newHash, pair.oldHash);
      continue;
    }
    // These files still lie in the temporary folder, so the caller must take them out before
    // removing it.
    for (std::size_t k = 0; k < pair.patchFiles.size(); ++k) outcome.made[PatchObjectName(entry, k)] = pair.patchFiles[k];
    accepted[p] = std::move(entry);
  }
  for (const Wanted& want : wanted) {
    if (!accepted[want.pair]) continue;
    // Copies the entry for each path; the pair's own entry has no path.
    outcome.index.push_back(*accepted[want.pair]);
    outcome.index.back().path = want.path;
  }
  // The same index whatever order the threads finished in.
  std::sort(outcome.index.begin(), outcome.index.end(), [](const PatchEntry& a, const PatchEntry& b) {
    return std::tie(a.path, a.oldHash) < std::tie(b.path, b.oldHash);
  });
  return outcome;
}
