#include "tools/publish/publish.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <set>

#include "Units/DownloaderThread/list/path_rules.h"
#include "Units/DownloaderThread/run/launcher_platform.h"
#include "platform/strings.h"
#include "tools/publish/publish_compress.h"
#include "tools/publish/publish_files.h"
#include "tools/publish/publish_patches.h"
#include "tools/publish/publish_paths.h"
#include "tools/publish/publish_removals.h"
#include "tools/publish/publish_scan.h"
#include "tools/publish/publish_self.h"
#include "tools/publish/publish_signing.h"
#include "tools/publish/publish_work.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kManifestName = "files.xml";
constexpr const char* kDownloadPhpName = "download.php";
constexpr const char* kTemporaryFolderName = ".publish-tmp";
constexpr const char* kSignatureName = "files.xml.sig";
// files.xml compressed, written with it: a server that sends a client the
// compressed copy of a file when it accepts one (nginx's gzip_static) sends
// this, and the client's signature check reads what it unpacks to.
constexpr const char* kCompressedManifestName = "files.xml.gz";

struct Folders {
  fs::path game, server;
};

// Compares the paths as text, so both must be resolved beforehand. "/a/b" against "/a" gives "b"
// and is inside; "/c" gives "../c" and is not. Equal paths give "." and count as inside; paths
// with different roots give an empty result and do not.
bool IsInside(const fs::path& inner, const fs::path& outer) {
  const fs::path relative = inner.lexically_relative(outer);
  return !relative.empty() && *relative.begin() != "..";
}

// The game folder must exist, but the server folder need not: weakly_canonical resolves the part
// that exists and keeps the rest. Links are followed in both, so the containment check sees the
// real places.
Result<Folders> ResolveFolders(const PublishOptions& options) {
  std::error_code error;
  if (!fs::is_directory(options.gameFolder, error)) return Error{"no game folder " + options.gameFolder.string()};
  Folders folders{fs::canonical(options.gameFolder, error), {}};
  // Created only when there is something to write into it.
  folders.server = fs::weakly_canonical(fs::absolute(options.serverFolder), error);
  if (error) return Error{"cannot resolve " + options.serverFolder.string() + ": " + error.message()};
  // Either inside the other would publish its own output, or overwrite files.
  if (IsInside(folders.server, folders.game) || IsInside(folders.game, folders.server))
    return Error{"the game folder and the server folder must not contain each other"};
  return folders;
}

// Server-folder names that an object's folder must not take.
bool IsReserved(const std::string& folder) {
  for (const char* name :
       {kManifestName, kCompressedManifestName, kDownloadPhpName, kStateFileName, kTemporaryFolderName, kSignatureName,
        kStoreFolderName}) {
    if (folder == name || folder == std::string(name) + ".publish-tmp") return true;
  }
  return false;
}

// An object "x.bz2" and a folder "x.bz2" (from a game folder of that name)
// cannot both exist on the server.
Status CheckCollisions(const std::vector<WorkItem>& items) {
  // Gathers both sets before comparing them, since a clash may involve any two items.
  // "data/maps/a.txt" adds the object "data/maps/a.txt.bz2" and the folders "data" and
  // "data/maps".
  std::set<std::string> objects, folders;
  for (const WorkItem& item : items) {
    const std::string path = ToSlashPath(item.source.path);
    objects.insert(path + ".bz2");
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      folders.insert(path.substr(0, slash));
  }
  std::string refusals;
  for (const std::string& folder : folders) {
    // Reserved names lie directly in the server folder, so only a top-level folder can clash with
    // them; "data/files.xml" is allowed as a folder.
    if (objects.count(folder) || (folder.find('/') == std::string::npos && IsReserved(folder)))
      refusals += "refused \"" + PrintablePath(folder) + "\": the folder's name is taken on the server by a file\n";
  }
  if (refusals.empty()) return Done{};
  // Drops the last line break. All clashes are reported in one error, so they can be resolved
  // together.
  refusals.pop_back();
  return Error{refusals};
}

// The result is greater than the previous manifest's timestamp, whether the caller chose it or the
// clock did. Without a previous manifest, the smallest int64_t stands in for it.
Result<int64_t> ChooseTimestamp(const PublishOptions& options, const std::optional<PreviousManifest>& previous) {
  const int64_t last = previous ? previous->timestamp : std::numeric_limits<int64_t>::min();
  if (options.timestamp) {
    if (*options.timestamp <= last)
      return Error{"the timestamp " + TimestampText(*options.timestamp) +
                   " is not greater than the previous manifest's " + TimestampText(last) +
                   "; launchers would not see the update as newer"};
    return *options.timestamp;
  }
  // Guards the `last + 1` below against overflow.
  if (last == std::numeric_limits<int64_t>::max()) return Error{"the previous manifest's timestamp is the largest there is"};
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock that was set back does not stop the timestamps from rising: with the clock at 1000 and
  // the last timestamp at 1005, the result is 1006.
  return std::max(now, last + 1);
}

// A launcher to publish, and the platform its file is for.
struct LauncherItem {
  WorkItem item;
  std::string given;     // as --self named it
  std::string platform;  // "windows-x86_64", ...; empty when its file is no program
};

std::string PlatformOfFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string header(kProgramHeaderBytes, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header.size()));
  header.resize(static_cast<std::size_t>(in.gcount()));
  return ProgramPlatform(std::span(reinterpret_cast<const uint8_t*>(header.data()), header.size()));
}

// Moves the launchers' files out of the list, in the order given: one per
// platform, since a launcher takes the entry of its own.
Result<std::vector<LauncherItem>> TakeLaunchers(const PublishOptions& options, std::vector<WorkItem>& items) {
  std::vector<LauncherItem> launchers;
  for (const std::string& given : options.selfPaths) {
    const std::string path = ToManifestPath(ToSlashPath(given));
    const auto it = std::find_if(items.begin(), items.end(), [&](const WorkItem& i) { return i.source.path == path; });
    if (it == items.end()) return Error{"the launcher's executable " + given + " is not a file of the game folder"};
    std::string platform = PlatformOfFile(it->source.file);
    launchers.push_back({std::move(*it), given, std::move(platform)});
    items.erase(it);
    for (std::size_t k = 0; k + 1 < launchers.size(); ++k)
      if (!launchers.back().platform.empty() && launchers[k].platform == launchers.back().platform)
        return Error{"--self " + launchers[k].given + " and --self " + given + " are both launchers for " +
                     launchers.back().platform + ": give one launcher per platform"};
  }
  return launchers;
}

// Which launcher the self element carries; the others become its children.
// Launchers already shipped read only the self element, so it keeps the
// platform it served so far (in a list made before lists named platforms,
// the launcher published under the same path); a new list gives it to the
// Windows launcher, as the launchers of the original system expect.
Result<std::size_t> ChooseSelfElement(const std::vector<LauncherItem>& launchers,
                                      const std::optional<PreviousManifest>& previous) {
  const auto find = [&](auto matches) -> std::optional<std::size_t> {
    for (std::size_t k = 0; k < launchers.size(); ++k)
      if (matches(launchers[k])) return k;
    return std::nullopt;
  };
  if (previous && previous->self && launchers.size() > 1) {
    const PublishedEntry& old = *previous->self;
    const std::optional<std::size_t> same =
        old.platform.empty() ? find([&](const LauncherItem& l) { return l.item.source.path == old.path; })
                             : find([&](const LauncherItem& l) { return l.platform == old.platform; });
    if (same) return *same;
    if (!old.platform.empty())
      return Error{"the list's self element has served " + old.platform +
                   " launchers, which read only it: publish a " + old.platform + " launcher with --self as well"};
    return Error{"the list's self element (" + PrintablePath(old.path) +
                 ", from before lists named platforms) is read by every launcher shipped so far: publish that "
                 "launcher with --self as well"};
  }
  if (previous && previous->self && !previous->self->platform.empty() && launchers.size() == 1 &&
      launchers[0].platform != previous->self->platform)
    return Error{"the list's self element has served " + previous->self->platform +
                 " launchers, which read only it: publish a " + previous->self->platform +
                 " launcher with --self as well (--self " + launchers[0].given + " is for " +
                 launchers[0].platform + ")"};
  for (const char* platform : {"windows-x86_64", "windows-i686"})
    if (const auto k = find([&](const LauncherItem& l) { return l.platform == platform; })) return *k;
  return 0;
}

// Objects first, then files.xml, so a client never reads a manifest that
// names an object not yet in place.
Status PutObjectsInPlace(const std::vector<WorkItem>& items, const fs::path& server) {
  // Synced before the renames for the objects' contents, and again after them for their new names,
  // before the caller goes on to write the manifest.
  if (Status synced = SyncFileSystem(server); !synced) return synced;
  for (const WorkItem& item : items) {
    // An item without a temporary file keeps the object that is already on the server.
    if (!item.temporary) continue;
    const fs::path object = ObjectPath(server, item.source.path);
    std::error_code error;
    fs::create_directories(object.parent_path(), error);
    if (!error) fs::rename(*item.temporary, object, error);
    if (error) return Error{"cannot place " + object.string() + ": " + error.message()};
  }
  return SyncFileSystem(server);
}

PublishedEntry EntryOf(const WorkItem& item) {
  return PublishedEntry{item.source.path, item.hash, item.objectSize, item.kind, item.record.size};
}

// After the new manifest is in place: the objects that only the previous
// publish named. Returns how many went.
Result<std::size_t> RemoveStaleObjects(const fs::path& server, const std::optional<PreviousManifest>& previous,
                                       const PublishState& oldState, const PublishState& newState) {
  // Candidates come from the old manifest and the old state, so an object that only one of them
  // knows is still found. The set keeps a path in both from being handled twice.
  std::set<std::string> stale;
  if (previous)
    for (const auto& [path, entry] : previous->objects) stale.insert(path);
  for (const auto& [path, record] : oldState) stale.insert(path);
  std::size_t removed = 0;
  for (const std::string& path : stale) {
    // A hand-edited manifest must not make us delete outside the folder.
    if (newState.count(path) || path.empty() || !IsPathAccepted(Utf8ToUtf16(path))) continue;
    const fs::path object = ObjectPath(server, path);
    std::error_code error;
    // An object that is already gone is neither an error nor part of the count.
    if (!fs::is_regular_file(object, error)) continue;
    if (Status done = RemoveWithEmptyParents(object, server); !done) return Error{done.error()};
    ++removed;
  }
  return removed;
}

// files.xml, then its compressed copy.
Status WriteManifest(const fs::path& server, const std::string& manifest) {
  if (Status written = WriteFileAtomically(server / kManifestName, manifest); !written) return written;
  const Result<std::string> packed = GzipCompress(manifest);
  if (!packed) return Error{packed.error()};
  return WriteFileAtomically(server / kCompressedManifestName, packed.value());
}

// Replaces files.xml so that files.xml.sig always holds a signature of the
// manifest a client may read: first the new signatures with the old ones,
// then the new manifest, then the new signatures alone.
Status WriteSignedManifest(const fs::path& server, const std::string& manifest,
                           const std::vector<std::shared_ptr<SigningKey>>& keys) {
  const fs::path signatureFile = server / kSignatureName;
  std::error_code error;
  if (keys.empty()) {
    if (Status written = WriteManifest(server, manifest); !written) return written;
    // A signature of an older manifest matches nothing any more.
    fs::remove(signatureFile, error);
    return error ? Status(Error{"cannot remove " + signatureFile.string() + ": " + error.message()}) : Status(Done{});
  }
  std::string signatures;
  for (const auto& key : keys) {
    const std::string signature = key->Sign(manifest);
    if (signature.empty()) return Error{"cannot sign " + (server / kManifestName).string()};
    signatures += signature;
  }
  std::string during = signatures;
  if (fs::exists(signatureFile, error)) {
    const Result<std::string> old = ReadSmallFile(signatureFile);
    if (old && old.value().size() % kSignatureSize == 0)
      during += old.value().substr(0, (kMaxSignatures - keys.size()) * kSignatureSize);
  }
  if (Status written = WriteFileAtomically(signatureFile, during); !written) return written;
  if (Status written = WriteManifest(server, manifest); !written) return written;
  return WriteFileAtomically(signatureFile, signatures);
}


// The previous publish's patch index, when its name and digest check out.
std::vector<PatchEntry> ReadPreviousIndex(const fs::path& server, const std::optional<PreviousManifest>& previous) {
  Sha256Digest digest;
  // Each failure here gives an empty list, not an error. The index's name carries the digest of
  // its text, so a file changed since it was written is not used.
  if (!previous || !ParsePatchIndexName(previous->patchIndex, digest)) return {};
  const Result<std::string> text = ReadSmallFile(PatchFile(server, previous->patchIndex));
  std::vector<PatchEntry> entries;
  if (!text || Sha256Of(text.value()) != digest || !ReadPatchIndex(text.value(), entries).empty()) return {};
  return entries;
}

PatchRequest PatchRequestFor(const PublishOptions& options, const PatchStore& store, const std::vector<WorkItem>& items,
                             std::size_t launchers, const fs::path& server, std::vector<PatchEntry> previous) {
  PatchRequest request;
  request.store = &store;
  request.previous = std::move(previous);
  request.level = options.patchLevel;
  request.jobs = options.jobs;
  request.report = options.report;
  for (std::size_t i = launchers; i < items.size(); ++i)
    request.entries.emplace_back(EntryOf(items[i]), items[i].temporary ? *items[i].temporary
                                                                       : ObjectPath(server, items[i].source.path));
  return request;
}

// The patches and their index into patches/; returns the index's name and
// length, or no name when there are no patches.
Result<ListedIndex> PutPatchesInPlace(const PatchOutcome& patches, const fs::path& server) {
  if (patches.index.empty()) return ListedIndex{};
  std::error_code error;
  for (const auto& [name, file] : patches.made) {
    const fs::path target = PatchFile(server, name);
    fs::create_directories(target.parent_path(), error);
    if (!error) fs::rename(file, target, error);
    if (error) return Error{"cannot place " + target.string() + ": " + error.message()};
  }
  const std::string text = PatchIndexText(patches.index);
  const std::string name = PatchIndexName(Sha256Of(text));
  fs::create_directories(PatchFile(server, name).parent_path(), error);
  if (Status written = WriteFileAtomically(PatchFile(server, name), text); !written) return Error{written.error()};
  return ListedIndex{name, static_cast<int64_t>(text.size())};
}

// After the new manifest is in place: the patches and indexes it no longer
// names. Only files of this tool's own names go.
void RemoveStalePatches(const fs::path& server, const PatchOutcome& patches, const std::string& indexName) {
  // Collects the file names still in use: the index and every segment of every patch in it.
  // Comparing bare names is enough, because only the one folder is searched.
  std::set<std::string> named;
  if (!indexName.empty()) named.insert(PatchFile(server, indexName).filename().string());
  for (const PatchEntry& entry : patches.index)
    for (std::size_t k = 0; k < entry.segments.size(); ++k)
      named.insert(PatchFile(server, PatchObjectName(entry, k)).filename().string());
  // The digest does not matter here; the name is built only to learn which folder holds the
  // indexes.
  const fs::path folder = PatchFile(server, PatchIndexName({})).parent_path();
  std::error_code error;
  // A link in place of the folder is left alone, so nothing is deleted at the place it points to.
  if (fs::is_symlink(folder, error) || !fs::is_directory(folder, error)) return;
  for (const fs::directory_entry& file : fs::directory_iterator(folder, error)) {
    const std::string name = file.path().filename().string();
    if (IsPatchFileName(name) && !named.count(name) && file.is_regular_file(error)) fs::remove(file.path(), error);
  }
  fs::remove(folder, error);  // only when empty
}

// The version just published joins the store; the store only saves bytes
// later, so its failure is a warning.
void KeepVersion(const fs::path& server, const PublishOptions& options, PatchStore& store,
                 const PatchOutcome& patches, PublishSummary& summary) {
  std::error_code error;
  // Turning patches off also deletes the versions kept for them, so a later publish with patches
  // starts with an empty store.
  if (options.patchVersions == 0) {
    fs::remove_all(server / kStoreFolderName, error);
    return;
  }
  // Built from summary.entries, which leaves out the self entry, so the launcher's own file is not
  // kept for patches. Entries with the same hash share one object, the first one's, since emplace
  // does not replace it.
  StoredVersion newest{summary.timestamp, {}};
  std::map<std::string, fs::path> objects;
  for (const PublishedEntry& entry : summary.entries) {
    newest.hashes[entry.path] = entry.hash;
    objects.emplace(entry.hash, ObjectPath(server, entry.path));
  }
  store.unhelpful.insert(patches.unhelpful.begin(), patches.unhelpful.end());
  if (Status kept = RecordVersion(server, store, std::move(newest), options.patchVersions, objects); !kept)
    summary.warnings.push_back("the next publish makes no patches from this version: " + kept.error());
}
}  // namespace

Result<PublishSummary> Publish(const PublishOptions& options) {
  const auto report = [&](const std::string& line) {
    if (options.report) options.report(line);
  };
  const Result<Folders> folders = ResolveFolders(options);
  if (!folders) return Error{folders.error()};
  const fs::path& server = folders.value().server;

  if (options.signingKeys.size() > kMaxSignatures - 1) return Error{"too many signing keys"};
  std::vector<std::shared_ptr<SigningKey>> keys;
  for (const fs::path& file : options.signingKeys) {
    Result<std::shared_ptr<SigningKey>> key = SigningKey::Load(file);
    if (!key) return Error{key.error()};
    keys.push_back(key.value());
  }

  Rules rules;
  if (options.rulesFile) {
    Result<Rules> loaded = Rules::Load(*options.rulesFile);
    if (!loaded) return Error{loaded.error()};
    rules = std::move(loaded.value());
  }
  report("scanning " + folders.value().game.string());
  const Result<std::vector<SourceFile>> scanned = ScanGameFolder(folders.value().game, options.followLinks);
  if (!scanned) return Error{scanned.error()};
  std::vector<WorkItem> items;
  for (const SourceFile& source : scanned.value()) {
    items.emplace_back();
    items.back().source = source;
    items.back().kind = rules.KindOf(source.path);
  }
  Result<std::vector<LauncherItem>> launchers = TakeLaunchers(options, items);
  if (!launchers) return Error{launchers.error()};
  std::vector<std::string> selfWarnings;
  for (const LauncherItem& launcher : launchers.value()) {
    SelfCheck check;
    for (const auto& key : keys) check.signingKeys.push_back(key->PublicKey());
    check.unstamped = options.selfUnstamped;
    Result<std::vector<std::string>> checked = CheckSelfFile(launcher.item.source.file, launcher.given, check);
    if (!checked) return Error{checked.error()};
    selfWarnings.insert(selfWarnings.end(), checked.value().begin(), checked.value().end());
  }

  const Result<std::optional<PreviousManifest>> previous = ReadPreviousManifest(server / kManifestName);
  if (!previous) return Error{previous.error()};
  const Result<int64_t> timestamp = ChooseTimestamp(options, previous.value());
  if (!timestamp) return Error{timestamp.error()};
  PublishState state;
  if (fs::exists(server / kStateFileName)) {
    const Result<std::string> text = ReadSmallFile(server / kStateFileName);
    if (text) state = ParseState(text.value());
  }

  // One list for the work, the launchers first, the self element's first of them.
  const Result<std::size_t> element =
      launchers.value().empty() ? Result<std::size_t>(std::size_t{0}) : ChooseSelfElement(launchers.value(), previous.value());
  if (!element) return Error{element.error()};
  std::vector<LauncherItem>& launcherItems = launchers.value();
  if (!launcherItems.empty()) std::rotate(launcherItems.begin(), launcherItems.begin() + element.value(),
                                          launcherItems.begin() + element.value() + 1);
  const std::size_t launcherCount = launcherItems.size();
  std::vector<WorkItem> flat;
  for (LauncherItem& launcher : launcherItems) flat.push_back(std::move(launcher.item));
  for (WorkItem& item : items) flat.push_back(std::move(item));
  if (Status collisions = CheckCollisions(flat); !collisions) return Error{collisions.error()};
  PlanWork(flat, server, state, previous.value(), options.rehashAll);

  const fs::path temporary = server / kTemporaryFolderName;
  std::error_code error;
  fs::remove_all(temporary, error);  // left by an interrupted publish
  fs::create_directories(temporary, error);  // and the server folder with it
  if (error) return Error{"cannot create " + temporary.string() + ": " + error.message()};
  Status written = RunWork(flat, temporary, options.jobs, report);
  // Patches are made while the new objects are still in the temporary folder.
  PatchStore store;
  PatchOutcome patches;
  if (written && options.patchVersions > 0) {
    store = LoadStore(server);
    const PatchRequest request =
        PatchRequestFor(options, store, flat, launcherCount, server, ReadPreviousIndex(server, previous.value()));
    Result<PatchOutcome> made = MakePatches(server, temporary / "patching", request);
    if (made) {
      patches = std::move(made.value());
    } else {
      written = Status(Error{made.error()});
    }
  }
  ListedIndex index;
  if (written) {
    Result<ListedIndex> placed = PutPatchesInPlace(patches, server);
    if (placed) {
      index = placed.value();
    } else {
      written = Status(Error{placed.error()});
    }
  }
  if (written) written = PutObjectsInPlace(flat, server);
  fs::remove_all(temporary, error);
  if (!written) return Error{written.error()};

  PublishSummary summary;
  summary.timestamp = timestamp.value();
  PublishState newState;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    if (i < launcherCount) {
      PublishedEntry launcher = EntryOf(flat[i]);
      launcher.platform = launcherItems[i].platform;
      if (i == 0) {
        summary.self = std::move(launcher);
      } else {
        summary.launchers.push_back(std::move(launcher));
      }
    } else {
      summary.entries.push_back(EntryOf(flat[i]));
    }
    newState[flat[i].source.path] = flat[i].record;
    (flat[i].temporary ? summary.compressed : summary.kept)++;
  }
  // The self entry is fetched on its own, never in a batch.
  summary.warnings = std::move(selfWarnings);
  std::vector<std::string> batchedPaths;
  for (const PublishedEntry& entry : summary.entries) batchedPaths.push_back(entry.path);
  if (std::string warning = LongPathWarning(batchedPaths); !warning.empty())
    summary.warnings.push_back(std::move(warning));
  summary.warnings.insert(summary.warnings.end(), patches.warnings.begin(), patches.warnings.end());
  summary.patches = patches.index.size();
  summary.patchesMade = patches.made.size();

  std::vector<StoredVersion> history;
  std::vector<RemovedEntry> removals;
  if (options.removalVersions > 0) {
    history = LoadHistory(server, previous.value());
    std::vector<PublishedEntry> everyLauncher = summary.launchers;
    if (summary.self) everyLauncher.push_back(*summary.self);
    removals = RemovedEntries(history, options.removalVersions, everyLauncher, summary.entries);
  }
  std::set<std::string> removedPaths;
  for (const RemovedEntry& entry : removals) removedPaths.insert(entry.path);
  summary.removals = removedPaths.size();

  report("writing " + (server / kManifestName).string());
  if (Status php = WriteFileAtomically(server / kDownloadPhpName, DownloadPhpSource()); !php) return Error{php.error()};
  if (Status manifest = WriteSignedManifest(
          server, ManifestText(summary.timestamp, summary.self, summary.entries, index, removals, summary.launchers), keys);
      !manifest)
    return Error{manifest.error()};
  // The state only saves work next time; a publish without it still stands.
  const Status stateWritten = WriteFileAtomically(server / kStateFileName, StateText(newState));

  const Result<std::size_t> removed = RemoveStaleObjects(server, previous.value(), state, newState);
  if (!removed) return Error{removed.error()};
  summary.removed = removed.value();
  RemoveStalePatches(server, patches, index.name);
  KeepVersion(server, options, store, patches, summary);
  StoredVersion published{summary.timestamp, {}};
  for (const PublishedEntry& entry : summary.entries) published.hashes[entry.path] = entry.hash;
  if (Status kept = KeepHistory(server, std::move(history), std::move(published), options.removalVersions); !kept)
    summary.warnings.push_back("the next publish removes no file of this version from players' folders: " +
                               kept.error());
  if (!stateWritten) return Error{"published, but " + stateWritten.error()};
  return summary;
}
