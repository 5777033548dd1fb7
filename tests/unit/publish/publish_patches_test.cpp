// Patches as the publish tool writes them, applied as a launcher would:
// the header's index, checked by the digest in its name, each segment's
// object checked by its SHA-256, decoded against the old version's window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "Units/DownloaderThread/list/manifest.h"
#include "Units/DownloaderThread/patch/patch_codec.h"
#include "Units/DownloaderThread/patch/patch_index.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_folder.h"
#include "tools/publish/publish.h"
#include "tools/publish/publish_store.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own empty pair of folders. Repeated PublishVersion calls on that pair build
// up the history patches are made from, and Index, Find and Apply then read the result back from
// the server folder alone.
class PublishPatchesTest : public ::testing::Test {
 protected:
  // Files written by an earlier call stay in the game folder, so a later call lists only what
  // changes. An empty list republishes the folder as it is.
  PublishSummary PublishVersion(const std::vector<GameFile>& files, std::size_t versions = 3) {
    WriteGameFolder(game, files);
    PublishOptions options;
    options.patchVersions = versions;
    options.rehashAll = true;  // the tests rewrite files within one second
    return PublishGameFolder(game, server, options);
  }

  // The index files.xml names, or nothing; fails the test when its digest
  // does not match its name or its length the listed one.
  std::vector<PatchEntry> Index() {
    Manifest manifest;
    // The helpers use EXPECT, not ASSERT, because gtest's ASSERT macros return without a value and
    // so compile only in void functions.
    EXPECT_EQ(manifest.Parse(ReadFileBytes(server / "files.xml")), "");
    const std::string name = manifest.PatchIndexName();
    if (name.empty()) return {};
    Sha256Digest digest;
    EXPECT_TRUE(ParsePatchIndexName(name, digest)) << name;
    const std::string text = ReadFileBytes(server / name);
    EXPECT_EQ(Sha256Of(text), digest);
    EXPECT_EQ(manifest.PatchIndexSize(), static_cast<int64_t>(text.size()));
    std::vector<PatchEntry> entries;
    EXPECT_EQ(ReadPatchIndex(text, entries), "");
    return entries;
  }

  // The pointer leads into the caller's vector, so keep the result of Index() in a variable while
  // using it. The path is in the manifest's form, with backslashes.
  const PatchEntry* Find(const std::vector<PatchEntry>& index, const std::string& path, const std::string& old) {
    for (const PatchEntry& entry : index)
      if (entry.path == path && DigestToHex(entry.oldHash) == Md5Hex(old)) return &entry;
    return nullptr;
  }

  // What a launcher holding `old` makes of the patch.
  std::string Apply(const PatchEntry& entry, const std::string& old) {
    // The outputs are joined in index order, so the result equals the new file only if the
    // segments cover it in order, without gaps or overlaps.
    std::string result;
    for (std::size_t k = 0; k < entry.segments.size(); ++k) {
      const PatchSegment& segment = entry.segments[k];
      const std::string patch = ReadFileBytes(server / PatchObjectName(entry, k));
      EXPECT_EQ(static_cast<int64_t>(patch.size()), segment.patchSize);
      EXPECT_EQ(Sha256Of(patch), segment.digest);
      std::string output(static_cast<std::size_t>(segment.outputLength), '\0');
      // substr throws when its start lies past the end, so the offset is capped at the old size,
      // which gives an empty window. A length that runs over the end is cut by substr itself.
      const std::string window = old.substr(static_cast<std::size_t>(std::min<int64_t>(segment.oldOffset, old.size())),
                                            static_cast<std::size_t>(segment.oldLength));
      EXPECT_EQ(ApplyPatch(window, patch, output.data(), segment.outputLength), "");
      result += output;
    }
    return result;
  }

  std::vector<std::string> PatchFiles() {
    std::vector<std::string> names;
    // With an error code the iterator does not throw on a missing folder but starts at its end, so
    // no "patches" folder reads as an empty list.
    std::error_code error;
    for (const fs::directory_entry& file : fs::directory_iterator(server / "patches", error))
      names.push_back(file.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay the first member: game and server are initialised from it, and members are
  // initialised in the order of declaration.
  TempFolder temp;
  fs::path game = temp / "game";
  fs::path server = temp / "server";
};

TEST_F(PublishPatchesTest, EveryKindOfChangeGetsAPatchThatGivesTheNewFile) {
  const std::string old = GeneratedContent(300000, 1);
  // From 300000 old bytes, the edit swaps 2000 bytes and keeps the length, the insertion gives
  // 305000 bytes, the truncation 200000 and the growth 320000.
  struct Case {
    const char* name;
    std::string changed;
  } cases[] = {
      {"an edit", old.substr(0, 1000) + GeneratedContent(2000, 2) + old.substr(3000)},
      {"an insertion", old.substr(0, 150000) + GeneratedContent(5000, 3) + old.substr(150000)},
      {"a truncation", old.substr(0, 200000)},
      {"growth", old + GeneratedContent(20000, 4)},
  };
  std::vector<GameFile> first, second;
  for (const Case& c : cases) {
    first.push_back({std::string("data/") + c.name, old});
    second.push_back({std::string("data/") + c.name, c.changed});
  }
  PublishVersion(first);
  EXPECT_TRUE(Index().empty()) << "nothing to patch from yet";
  const PublishSummary summary = PublishVersion(second);
  EXPECT_EQ(summary.patches, 4u);
  EXPECT_EQ(summary.patchesMade, 4u);
  const std::vector<PatchEntry> index = Index();
  std::map<std::string, int64_t> objectSize;
  // The sizes are keyed by the manifest path, as the index entries are. A path missing here would
  // read as size 0 below, and the size comparison would fail rather than pass unnoticed.
  for (const PublishedEntry& entry : summary.entries) objectSize[entry.path] = entry.size;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PatchEntry* entry = Find(index, std::string("data\\") + c.name, old);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(DigestToHex(entry->newHash), Md5Hex(c.changed));
    // Comparing inside EXPECT_TRUE keeps a failure from printing hundreds of kilobytes of content.
    EXPECT_TRUE(Apply(*entry, old) == c.changed);
    EXPECT_LT(entry->PatchBytes() * 4, objectSize[entry->path]) << "a small change makes a small patch";
  }
}

// With K versions kept, a player up to K versions behind gets a patch; one
// further behind fetches the whole object. The store keeps no more.
TEST_F(PublishPatchesTest, PatchesComeFromTheLastKVersionsOnly) {
  std::vector<std::string> versions;
  for (uint32_t v = 0; v < 4; ++v) {
    // The versions share their first 100000 bytes and differ only in the last digit, so each pair
    // of versions is worth a small patch.
    versions.push_back(GeneratedContent(100000, 10) + "version " + std::to_string(v));
    PublishVersion({{"a.dat", versions.back()}}, 2);
  }
  const std::vector<PatchEntry> index = Index();
  EXPECT_EQ(index.size(), 2u);
  // After the publish of version 3 with K = 2, the versions one and two behind, 2 and 1, have a
  // patch straight to version 3. None has to be applied after another.
  for (int v : {1, 2}) {
    const PatchEntry* entry = Find(index, "a.dat", versions[v]);
    ASSERT_NE(entry, nullptr) << v;
    EXPECT_TRUE(Apply(*entry, versions[v]) == versions[3]);
  }
  EXPECT_EQ(Find(index, "a.dat", versions[0]), nullptr) << "three versions behind";
  const PatchStore store = LoadStore(server);
  // The store now holds versions 2 and 3, which the next publish will patch from. Version 1 still
  // has its patch to 3 on the server, although its object has left the store.
  ASSERT_EQ(store.versions.size(), 2u);
  std::vector<std::string> kept;
  for (const fs::directory_entry& file : fs::directory_iterator(server / ".publish-store" / "objects"))
    kept.push_back(file.path().filename().string());
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> expected = {Md5Hex(versions[2]) + ".bz2", Md5Hex(versions[3]) + ".bz2"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(PatchFiles().size(), 3u) << "two patches and the index; the older ones went";
}

TEST_F(PublishPatchesTest, APatchNotClearlySmallerIsNeitherPublishedNorMadeAgain) {
  PublishVersion({{"a.dat", GeneratedContent(50000, 1)}, {"b.dat", "unchanged"}});
  // b.dat is not listed but still lies in the folder unchanged, so a.dat is the only candidate for
  // a patch.
  const PublishSummary summary = PublishVersion({{"a.dat", GeneratedContent(50000, 2)}});
  EXPECT_EQ(summary.patches, 0u);
  EXPECT_TRUE(Index().empty());
  EXPECT_FALSE(fs::exists(server / "patches"));
  EXPECT_EQ(LoadStore(server).unhelpful.size(), 1u);
  WriteGameFolder(game, {{"b.dat", "changed"}});
  // The first a.dat is still among the three versions kept, so its pair comes up again. Making
  // that patch once more would put patchesMade above patches.
  const PublishSummary next = PublishVersion({});
  EXPECT_EQ(LoadStore(server).unhelpful.size(), 1u) << "still current, still remembered";
  EXPECT_EQ(next.patchesMade, next.patches) << "only b.dat's";
}

TEST_F(PublishPatchesTest, ARepublishKeepsItsPatchesAndOneContentPairIsOneObject) {
  const std::string old = GeneratedContent(100000, 5), changed = old + "more";
  PublishVersion({{"a.dat", old}, {"copy/a.dat", old}, {"other.txt", "1"}});
  PublishVersion({{"a.dat", changed}, {"copy/a.dat", changed}});
  const std::vector<PatchEntry> index = Index();
  ASSERT_EQ(index.size(), 2u);
  // Both paths have the same old and new content. They keep an index entry each, but the entries
  // name the same object.
  EXPECT_EQ(PatchObjectName(index[0], 0), PatchObjectName(index[1], 0));
  const fs::path kept = server / PatchObjectName(index[0], 0);
  // A file replaced by a newly created one normally gets another inode, so an equal number shows
  // that the object was left in place. A failed stat gives 0.
  const auto inode = [](const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const auto before = inode(kept);

  const PublishSummary again = PublishVersion({{"other.txt", "2"}});
  EXPECT_EQ(again.patchesMade, 1u) << "other.txt's; a.dat's are still in place";
  EXPECT_EQ(inode(kept), before);
  const std::vector<PatchEntry> now = Index();
  // The check of the pointer comes first, so a missing entry fails the test instead of being
  // dereferenced.
  EXPECT_TRUE(Find(now, "a.dat", old) && Apply(*Find(now, "a.dat", old), old) == changed);
  EXPECT_TRUE(Find(now, "copy\\a.dat", old));
  EXPECT_TRUE(Find(now, "other.txt", "1"));
}

// A patch an older publish made in one larger segment (files up to 32 MiB
// against up to 48 MiB of the old file) is made again in today's segments
// at the next publish, so that a launcher decodes it in today's memory.
TEST_F(PublishPatchesTest, ARepublishRemakesPatchesInLargerSegments) {
  const std::string old = GeneratedContent(9 << 20, 3);
  std::string changed = old;
  // The replacement has the length it removes, so the file stays at 9 MiB, which today gives two
  // segments.
  changed.replace(1 << 20, 4096, GeneratedContent(4096, 4));
  PublishVersion({{"big.pak", old}, {"other.txt", "1"}});
  PublishVersion({{"big.pak", changed}, {"other.txt", "1"}});
  std::vector<PatchEntry> index = Index();
  ASSERT_EQ(index.size(), 1u);
  ASSERT_EQ(index[0].segments.size(), 2u);
  // The index as an older publish wrote it: one segment, the list naming it.
  const std::string patch = MakePatch(old, changed, 1);
  // The single segment produces the whole new file and has the whole old file as its window. It
  // must be set before the object's name is asked for, since the name is built from this entry.
  index[0].segments = {PatchSegment{0, static_cast<int64_t>(changed.size()), 0, static_cast<int64_t>(old.size()),
                                    static_cast<int64_t>(patch.size()), Sha256Of(patch)}};
  WriteGameFolder(server, {{PatchObjectName(index[0], 0), patch}});
  const std::string text = PatchIndexText(index);
  // The index's name carries the digest of its text, so the text must be final here. The list
  // below must then give both the new name and the new length, which Index() compares.
  const std::string name = PatchIndexName(Sha256Of(text));
  WriteGameFolder(server, {{name, text}});
  std::string list = ReadFileBytes(server / "files.xml");
  // 15 is the length of the searched text, blank and opening quote included, so the second search
  // starts at the first digit and stops at the closing quote. The replaced range runs from the
  // blank before patches to that quote, with patches-size following patches.
  const std::size_t from = list.find(" patches=\""), to = list.find("\"", list.find(" patches-size=\"") + 15);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  list.replace(from, to + 1 - from, " patches=\"" + name + "\" patches-size=\"" + std::to_string(text.size()) + "\"");
  WriteGameFolder(server, {{"files.xml", list}});
  ASSERT_EQ(Index()[0].segments.size(), 1u);

  // big.pak is the same as in the last publish, so only the layout of its segments can cause the
  // patch to be remade.
  PublishVersion({{"big.pak", changed}, {"other.txt", "2"}});
  const std::vector<PatchEntry> now = Index();
  const PatchEntry* remade = Find(now, "big.pak", old);
  ASSERT_TRUE(remade);
  EXPECT_EQ(remade->segments.size(), 2u);
  EXPECT_TRUE(Apply(*remade, old) == changed);
}

TEST_F(PublishPatchesTest, AGameFolderCalledPatchesIsLeftAlone) {
  // The game's own patches/readme.txt is published into the same server folder as the patch
  // objects and the index.
  PublishVersion({{"patches/readme.txt", GeneratedContent(20000, 1)}, {"a.dat", GeneratedContent(20000, 2)}});
  PublishVersion({{"a.dat", GeneratedContent(20000, 2) + "x"}});
  EXPECT_EQ(Index().size(), 1u);
  // Keeping zero versions removes the patches, the index and the store, but must spare the game's
  // file beside them.
  PublishVersion({}, 0);
  EXPECT_TRUE(Index().empty());
  EXPECT_EQ(PatchFiles(), std::vector<std::string>{"readme.txt.bz2"});
  EXPECT_FALSE(fs::exists(server / ".publish-store")) << "no versions kept";
  EXPECT_EQ(ReadFileBytes(server / "files.xml").find("patches=\""), std::string::npos);
}

// Over 8 MiB a file is patched in segments, each against its own window of
// the old file.
TEST_F(PublishPatchesTest, ALargeFileIsPatchedInSegments) {
  const std::string old = GeneratedContent(17 << 20, 7);
  std::string changed = old;
  // The insertion makes 18 MiB, hence three segments, and moves everything after 5 MiB by 1 MiB.
  // The later edit at 15 MiB therefore falls on what was at 14 MiB in the old file.
  changed.insert(5 << 20, GeneratedContent(1 << 20, 8));
  changed.replace(15 << 20, 4096, GeneratedContent(4096, 9));
  PublishVersion({{"big.pak", old}});
  PublishVersion({{"big.pak", changed}});
  const std::vector<PatchEntry> index = Index();
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].segments.size(), 3u);
  EXPECT_TRUE(Apply(index[0], old) == changed);
  // About 1 MiB is new content that no window can supply. Badly placed windows could still decode
  // correctly, but the patches would grow, and this limit is what notices it.
  EXPECT_LT(index[0].PatchBytes(), 2 << 20);
}

}  // namespace
