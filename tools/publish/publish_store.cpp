/*
 * Keeps the last published versions as a text file of digests plus a folder of objects named by
 * digest. LoadStore reads the text into a PatchStore, and after a publish RecordVersion adds the
 * newest version, trims the old ones and writes the text back. The Take functions each consume one
 * piece from the front of a shared view, and a piece that does not fit makes ParseStore drop
 * everything. A digest is the link between the two halves: an object stays as long as a kept
 * version names it.
 */
#include "tools/publish/publish_store.h"

#include <charconv>

#include "tools/publish/publish_files.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFirstLine = "publish-store 1\n";
constexpr const char* kVersionsName = "versions";
constexpr const char* kObjectsName = "objects";

// Leaves the text untouched when the word is not there, so ParseStore can try the next kind of
// record on the same line.
bool TakeWord(std::string_view& text, std::string_view word) {
  if (text.substr(0, word.size()) != word) return false;
  text.remove_prefix(word.size());
  return true;
}

bool TakeNumber(std::string_view& text, int64_t& value, char separator) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data() + text.size() || *end != separator) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
  return true;
}

// Lower-case hex only. StoredObject later builds a file name from such a digest, so one read from
// the text can bring no dot or separator into it.
bool IsHash(std::string_view text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool TakeHash(std::string_view& text, std::string& hash, char separator) {
  // 33 is the digest and its separator; the size test must come first, as it makes index 32 valid.
  if (text.size() < 33 || text[32] != separator || !IsHash(text.substr(0, 32))) return false;
  hash = std::string(text.substr(0, 32));
  text.remove_prefix(33);
  return true;
}

bool TakePath(std::string_view& text, std::string& path) {
  int64_t length = 0;
  // The negative test comes before the cast to unsigned, and the strict limit leaves a byte for
  // the newline.
  if (!TakeNumber(text, length, ':') || length < 0 || static_cast<uint64_t>(length) >= text.size() ||
      text[static_cast<std::size_t>(length)] != '\n')
    return false;
  path = std::string(text.substr(0, static_cast<std::size_t>(length)));
  text.remove_prefix(static_cast<std::size_t>(length) + 1);
  return true;
}

bool TakeVersion(std::string_view& text, StoredVersion& version) {
  int64_t count = 0;
  // The count decides where the version ends. If it is too high, TakeHash fails on whatever
  // follows the last path; if too low, ParseStore meets a digest where a record word should be.
  if (!TakeNumber(text, version.timestamp, ' ') || !TakeNumber(text, count, '\n') || count < 0) return false;
  for (int64_t k = 0; k < count; ++k) {
    std::string hash, path;
    if (!TakeHash(text, hash, ' ') || !TakePath(text, path)) return false;
    version.hashes[path] = hash;
  }
  return true;
}

// A hard link costs no space and keeps the object when the server folder's
// copy is replaced; where links are not possible, a copy.
Status LinkOrCopy(const fs::path& from, const fs::path& to) {
  std::error_code error;
  // Objects are named by digest, so one already there is taken to hold the same content.
  if (fs::exists(to, error)) return Done{};
  const fs::path partial = to.string() + ".partial";
  // A partial file left by an interrupted run would make the hard link fail.
  fs::remove(partial, error);
  fs::create_hard_link(from, partial, error);
  if (error) {
    // Linking fails across file systems, for example; the error is cleared so that only the copy's
    // result counts.
    error.clear();
    fs::copy_file(from, partial, error);
  }
  // The final name appears only once the content is complete.
  if (!error) fs::rename(partial, to, error);
  if (error) return Error{"cannot keep " + from.string() + " in the store: " + error.message()};
  return Done{};
}

}  // namespace

std::string StoreText(const PatchStore& store) {
  std::string text(kFirstLine);
  for (const StoredVersion& version : store.versions) {
    text += "version " + std::to_string(version.timestamp) + " " + std::to_string(version.hashes.size()) + "\n";
    for (const auto& [path, hash] : version.hashes)
      text += hash + " " + std::to_string(path.size()) + ":" + path + "\n";
  }
  for (const auto& [newHash, oldHash] : store.unhelpful) text += "unhelpful " + newHash + " " + oldHash + "\n";
  return text;
}

PatchStore ParseStore(std::string_view text) {
  if (!TakeWord(text, kFirstLine)) return {};
  PatchStore store;
  while (!text.empty()) {
    if (TakeWord(text, "version ")) {
      if (!TakeVersion(text, store.versions.emplace_back())) return {};
    } else if (TakeWord(text, "unhelpful ")) {
      std::string newHash, oldHash;
      if (!TakeHash(text, newHash, ' ') || !TakeHash(text, oldHash, '\n')) return {};
      store.unhelpful.emplace(newHash, oldHash);
    } else {
      return {};
    }
  }
  return store;
}

// A missing, unreadable or damaged file all come out as an empty store, so callers need not tell
// them apart.
PatchStore LoadStore(const fs::path& server) {
  const fs::path file = server / kStoreFolderName / kVersionsName;
  std::error_code error;
  if (!fs::exists(file, error)) return {};
  const Result<std::string> text = ReadSmallFile(file);
  return text ? ParseStore(text.value()) : PatchStore{};
}

fs::path StoredObject(const fs::path& server, const std::string& hash) {
  return server / kStoreFolderName / kObjectsName / (hash + ".bz2");
}

// The objects are secured before anything else changes: if one cannot be kept, `store` and the
// versions file stay as they were.
Status RecordVersion(const fs::path& server, PatchStore& store, StoredVersion newest, std::size_t keep,
                     const std::map<std::string, fs::path>& objects) {
  const fs::path folder = server / kStoreFolderName / kObjectsName;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return Error{"cannot create " + folder.string() + ": " + error.message()};
  for (const auto& [hash, object] : objects)
    if (Status kept = LinkOrCopy(object, StoredObject(server, hash)); !kept) return kept;

  store.versions.insert(store.versions.begin(), std::move(newest));
  // `keep` includes the newest: with 3 kept and keep at 3, the oldest of the four goes.
  if (store.versions.size() > keep) store.versions.resize(keep);
  // Gathered after the trim, so a digest shared by several versions counts until the last of them
  // is gone.
  std::set<std::string> named;
  for (const StoredVersion& version : store.versions)
    for (const auto& [path, hash] : version.hashes) named.insert(hash);
  std::erase_if(store.unhelpful, [&](const auto& pair) { return !named.count(pair.first); });
  // The versions first: a store that names a missing object only makes
  // fewer patches, one with an unnamed object only wastes space.
  if (Status written = WriteFileAtomically(server / kStoreFolderName / kVersionsName, StoreText(store)); !written)
    return written;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // 36 is 32 digits plus ".bz2"; files with names of another shape are left alone.
    if (name.size() == 36 && name.ends_with(".bz2") && !named.count(name.substr(0, 32)))
      fs::remove(entry.path(), error);
  }
  return Done{};
}
