// tools/upload against local destination folders: after every rsync pass
// each destination is a consistent server folder (each object that any
// destination's files.xml names is there, files.xml.sig holds a signature of
// its files.xml), publish's state never travels, and the last pass leaves
// exact copies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "tests/support/game_folder.h"
#include "tests/support/shell_command.h"
#include "tests/support/temp_folder.h"
#include "tools/publish/publish_signing.h"
#include "Units/DownloaderThread/patch/patch_index.h"
#include "Units/DownloaderThread/list/signature.h"

namespace fs = std::filesystem;

namespace {

// What one destination held after one rsync call.
struct Snapshot {
  std::set<std::string> files;
  std::string manifest, signatures;
  std::string index;  // the patch index the manifest names, when there
  std::string compressed;  // what files.xml.gz unpacks to, when there
  std::string compressedIndex;  // the patch index that one names
};
// What every destination held after one rsync call.
using Moment = std::vector<Snapshot>;

std::set<std::string> FilesUnder(const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(folder).string());
  return files;
}

// The patch index's name, when the manifest's header gives one.
std::string IndexNamedBy(const std::string& manifest) {
  std::smatch match;
  return std::regex_search(manifest, match, std::regex("patches=\"([^\"]*)\"")) ? match[1].str() : "";
}

// The objects a launcher may ask for: the entries' objects, the patch index
// and every patch it names.
std::set<std::string> ObjectsNamedBy(const std::string& manifest, const std::string& index) {
  std::set<std::string> objects;
  if (const std::string name = IndexNamedBy(manifest); !name.empty()) {
    objects.insert(name);
    std::vector<PatchEntry> entries;
    EXPECT_EQ(ReadPatchIndex(index, entries), "");
    for (const PatchEntry& entry : entries)
      for (std::size_t k = 0; k < entry.segments.size(); ++k) objects.insert(PatchObjectName(entry, k));
  }
  const std::regex path("path=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(manifest.begin(), manifest.end(), path); it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[1];
    for (char& c : name)
      if (c == '\\') c = '/';
    objects.insert(name + ".bz2");
  }
  return objects;
}

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunShell("command -v rsync").exitCode != 0) GTEST_SKIP() << "rsync is not installed";
    key = GenerateSigningKey(temp / "operator.key").value();
    // An rsync that records the destinations after each call.
    std::ofstream(temp / "rsync") << "#!/bin/sh\nrsync \"$@\" || exit $?\n"
                                  << "n=$(ls '" << (temp / "snapshots").string() << "' | wc -l)\n"
                                  << "mkdir '" << (temp / "snapshots").string() << "/'$n\n"
                                  << "cp -a '" << temp.Path().string() << "'/destination* '"
                                  << (temp / "snapshots").string() << "/'$n/\n";
    fs::permissions(temp / "rsync", fs::perms::owner_all);
    fs::create_directories(temp / "snapshots");
    for (const fs::path& destination : destinations) fs::create_directories(destination);
  }
  void Publish(const std::vector<GameFile>& files) {
    fs::remove_all(temp / "game");
    WriteGameFolder(temp / "game", files);
    PublishOptions options;
    options.signingKeys = {temp / "operator.key"};
    PublishGameFolder(temp / "game", temp / "server", options);
  }
  ShellResult Upload() {
    fs::remove_all(temp / "snapshots");
    fs::create_directories(temp / "snapshots");
    std::string command = "RSYNC='" + (temp / "rsync").string() + "' '" + LAUNCHER_UPLOAD_TOOL + "' '" +
                          (temp / "server").string() + "'";
    for (const fs::path& destination : destinations) command += " '" + destination.string() + "'";
    return RunShell(command);
  }
  std::vector<Moment> Moments() {
    std::vector<Moment> moments;
    for (int n = 0; fs::exists(temp / "snapshots" / std::to_string(n)); ++n) {
      Moment moment;
      for (const fs::path& destination : destinations) {
        const fs::path folder = temp / "snapshots" / std::to_string(n) / destination.filename();
        Snapshot s{FilesUnder(folder), "", "", "", "", ""};
        if (fs::exists(folder / "files.xml")) s.manifest = ReadFileBytes(folder / "files.xml");
        if (fs::exists(folder / "files.xml.gz")) {
          const ShellResult unpacked = RunShell("gzip -dc '" + (folder / "files.xml.gz").string() + "'");
          EXPECT_EQ(unpacked.exitCode, 0);
          s.compressed = unpacked.output;
          const std::string named = IndexNamedBy(s.compressed);
          if (!named.empty() && fs::exists(folder / named)) s.compressedIndex = ReadFileBytes(folder / named);
        }
        if (fs::exists(folder / "files.xml.sig")) s.signatures = ReadFileBytes(folder / "files.xml.sig");
        const std::string index = IndexNamedBy(s.manifest);
        if (!index.empty() && fs::exists(folder / index)) s.index = ReadFileBytes(folder / index);
        moment.push_back(s);
      }
      moments.push_back(moment);
    }
    return moments;
  }
  // Every moment of the upload could be read by a launcher, from any of the
  // destinations (servers behind one address) for any of its requests, as
  // files.xml or as its compressed copy.
  void ExpectConsistentThroughout() {
    for (const Moment& moment : Moments()) {
      for (const Snapshot& s : moment) {
        for (const std::string& file : s.files) EXPECT_EQ(file.find(".publish"), std::string::npos) << file;
        for (const std::string* manifest : {&s.manifest, &s.compressed}) {
          if (manifest->empty()) continue;
          const std::string& index = manifest == &s.manifest ? s.index : s.compressedIndex;
          for (const Snapshot& other : moment)
            for (const std::string& object : ObjectsNamedBy(*manifest, index))
              EXPECT_TRUE(other.files.count(object)) << object;
          EXPECT_TRUE(VerifyManifestSignature(key, *manifest, s.signatures));
        }
      }
    }
  }
  void ExpectExactCopies() {
    std::set<std::string> published;
    for (const std::string& file : FilesUnder(temp / "server"))
      if (!file.starts_with(".publish-")) published.insert(file);
    for (const fs::path& destination : destinations) {
      EXPECT_EQ(FilesUnder(destination), published);
      for (const std::string& file : published)
        EXPECT_TRUE(ReadFileBytes(destination / file) == ReadFileBytes(temp / "server" / file)) << file;
    }
  }

  TempFolder temp{"upload"};
  std::vector<fs::path> destinations = {temp / "destination"};
  ManifestKey key{};
};

TEST_F(UploadTest, EveryPassLeavesAServableFolder) {
  Publish({{"a.txt", "one\n"}, {"dir/b.txt", GeneratedContent(5000, 1)}, {"c.txt", "gone later\n"}});
  const ShellResult first = Upload();
  ASSERT_EQ(first.exitCode, 0) << first.output;
  EXPECT_EQ(Moments().size(), 4u);
  ExpectConsistentThroughout();
  ExpectExactCopies();
  EXPECT_TRUE(fs::exists(temp / "destination" / "files.xml.gz"));

  // A second version: a file changed, one removed, one added.
  Publish({{"a.txt", "two\n"}, {"dir/b.txt", GeneratedContent(5000, 1)}, {"new/d.txt", "added\n"}});
  const ShellResult second = Upload();
  ASSERT_EQ(second.exitCode, 0) << second.output;
  ExpectConsistentThroughout();
  ExpectExactCopies();
  EXPECT_FALSE(fs::exists(temp / "destination" / "c.txt.bz2"));
  const std::string index = IndexNamedBy(ReadFileBytes(temp / "server" / "files.xml"));
  ASSERT_NE(index, "") << "a.txt has a patch from its first version";

  const std::vector<Moment> passes = Moments();
  ASSERT_GE(passes.size(), 3u);
  EXPECT_TRUE(passes[0][0].files.count("new/d.txt.bz2")) << "objects first";
  EXPECT_TRUE(passes[0][0].files.count("c.txt.bz2")) << "stale objects last";
  EXPECT_NE(passes[0][0].manifest, ReadFileBytes(temp / "server" / "files.xml")) << "files.xml after the objects";
  EXPECT_TRUE(passes[0][0].files.count(index)) << "patches with the objects";

  // A third version: a new index, and the previous one goes in the last pass.
  Publish({{"a.txt", "two\n"}, {"dir/b.txt", GeneratedContent(5000, 1) + "more"}});
  ASSERT_EQ(Upload().exitCode, 0);
  ExpectConsistentThroughout();
  ExpectExactCopies();
  EXPECT_TRUE(Moments()[0][0].files.count(index)) << "the previous index stays until the last pass";
  EXPECT_FALSE(fs::exists(temp / "destination" / index));
}

// Servers behind one address: no server offers the new list before every
// server holds its objects.
TEST_F(UploadTest, SeveralDestinationsTakeEachPassInTurn) {
  destinations = {temp / "destination-a", temp / "destination-b", temp / "destination-c"};
  for (const fs::path& destination : destinations) fs::create_directories(destination);
  Publish({{"a.txt", "one\n"}, {"c.txt", "gone later\n"}});
  ASSERT_EQ(Upload().exitCode, 0);
  Publish({{"a.txt", "two\n"}, {"new/d.txt", "added\n"}});
  const ShellResult second = Upload();
  ASSERT_EQ(second.exitCode, 0) << second.output;
  EXPECT_GE(Moments().size(), 12u);
  ExpectConsistentThroughout();
  ExpectExactCopies();
}

TEST_F(UploadTest, PublishStateLeftByAnEarlierUploadIsRemoved) {
  Publish({{"a.txt", "one\n"}});
  fs::copy_file(temp / "server" / ".publish-state", temp / "destination" / ".publish-state");
  ASSERT_EQ(Upload().exitCode, 0);
  EXPECT_FALSE(fs::exists(temp / "destination" / ".publish-state"));
  ExpectExactCopies();
}

TEST_F(UploadTest, RefusesAFolderThatIsNotPublished) {
  fs::create_directories(temp / "server");
  const ShellResult result = Upload();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.output.find("files.xml is missing: not a published folder"), std::string::npos) << result.output;
  EXPECT_TRUE(fs::is_empty(temp / "destination"));
}

}  // namespace
