/*
 * Checks the operator's signing keys and what publishing does with them. GenerateSigningKey writes
 * a private key file and returns the public key; SigningKey::Load reads the file back for signing.
 * A publish with keys puts files.xml.sig beside files.xml, and VerifyManifestSignature checks the
 * two against a public key. The fixture makes two keys, so that a change from one to the other can
 * be played through.
 */
#include "tools/publish/publish_signing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/game_folder.h"
#include "tests/support/temp_folder.h"
#include "tools/publish/publish.h"
#include "Units/DownloaderThread/list/signature.h"

namespace fs = std::filesystem;

namespace {

TEST(SigningKey, GeneratedKeyIsPrivateAndNeverReplaced) {
  TempFolder temp;
  const Result<ManifestKey> made = GenerateSigningKey(temp / "operator.key");
  ASSERT_TRUE(made) << made.error();
  struct stat info {};
  ASSERT_EQ(stat((temp / "operator.key").c_str(), &info), 0);
  // The mask drops the file type and keeps the permission bits: the owner may read and write,
  // others nothing.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const Result<std::shared_ptr<SigningKey>> loaded = SigningKey::Load(temp / "operator.key");
  ASSERT_TRUE(loaded) << loaded.error();
  // The public key returned at generation has to match the one derived from the file, since
  // launchers verify with the former what the latter signs.
  EXPECT_EQ(loaded.value()->PublicKey(), made.value());
  EXPECT_TRUE(VerifyManifestSignature(made.value(), "text", loaded.value()->Sign("text")));

  const std::string before = ReadFileBytes(temp / "operator.key");
  EXPECT_FALSE(GenerateSigningKey(temp / "operator.key")) << "an existing key is never overwritten";
  // A failed call must also leave the file's bytes alone; a truncated key could no longer sign for
  // launchers that hold its public half.
  EXPECT_EQ(ReadFileBytes(temp / "operator.key"), before);
}

TEST(SigningKey, UnfitKeyFilesAreRefused) {
  TempFolder temp;
  ASSERT_TRUE(GenerateSigningKey(temp / "open.key"));
  // The key itself is good here, so the group's read permission is the one reason to refuse it.
  fs::permissions(temp / "open.key", fs::perms::owner_read | fs::perms::group_read);
  std::ofstream(temp / "junk.key") << "not a key";
  // Closed to others so that the refusal comes from the content and not from the permissions.
  fs::permissions(temp / "junk.key", fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* name;
    fs::path file;
    const char* reason;
  } cases[] = {
      {"readable by others", temp / "open.key", "can be read by others"},
      {"not a key", temp / "junk.key", "is not an Ed25519 private key"},
      {"missing", temp / "missing.key", "cannot read"},
  };
  for (const auto& c : cases) {
    const Result<std::shared_ptr<SigningKey>> loaded = SigningKey::Load(c.file);
    ASSERT_FALSE(loaded) << c.name;
    // Looks for the reason within the message, as the rest of the text is not fixed by this test.
    EXPECT_NE(loaded.error().find(c.reason), std::string::npos) << c.name << ": " << loaded.error();
  }
}

// The keys lie beside the game folder and not in it, so they are not among the files published.
class SignedPublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteGameFolder(temp / "game", {{"a.txt", "a"}, {"b/c.txt", "c"}});
    oldKey = GenerateSigningKey(temp / "old.key").value();
    newKey = GenerateSigningKey(temp / "new.key").value();
  }
  PublishSummary PublishWith(std::vector<fs::path> keys) {
    PublishOptions options;
    options.signingKeys = std::move(keys);
    return PublishGameFolder(temp / "game", temp / "server", options);
  }
  // Reads both files from the server folder again at each call, so the answer is about the latest
  // publish.
  bool Verifies(const ManifestKey& key) {
    return VerifyManifestSignature(key, ReadFileBytes(temp / "server" / "files.xml"),
                                   ReadFileBytes(temp / "server" / "files.xml.sig"));
  }
  TempFolder temp;
  ManifestKey oldKey{}, newKey{};
};

TEST_F(SignedPublishTest, SignaturesFollowTheManifest) {
  PublishWith({temp / "old.key"});
  EXPECT_TRUE(Verifies(oldKey));
  EXPECT_FALSE(Verifies(newKey));
  // The size of exactly one signature shows that one key left one signature; after the republish
  // the same check shows that the old one was replaced and not added to.
  EXPECT_EQ(fs::file_size(temp / "server" / "files.xml.sig"), kSignatureSize);

  // A republish signs the new manifest; only its signature stays.
  WriteGameFolder(temp / "game", {{"a.txt", "changed"}});
  PublishWith({temp / "old.key"});
  EXPECT_TRUE(Verifies(oldKey));
  EXPECT_EQ(fs::file_size(temp / "server" / "files.xml.sig"), kSignatureSize);

  // During a key change both keys sign, so old and new launchers accept it.
  PublishWith({temp / "old.key", temp / "new.key"});
  EXPECT_TRUE(Verifies(oldKey));
  // One signature file satisfies either key, so a launcher needs to know just one of them.
  EXPECT_TRUE(Verifies(newKey));

  // Publishing without a key leaves no stale signature behind.
  PublishWith({});
  EXPECT_FALSE(fs::exists(temp / "server" / "files.xml.sig"));
}

TEST_F(SignedPublishTest, AnUnfitKeyStopsThePublishBeforeAnyWork) {
  PublishOptions options;
  options.gameFolder = temp / "game";
  options.serverFolder = temp / "server";
  options.signingKeys = {temp / "missing.key"};
  // Publish returns the failure as a result, and the missing manifest shows that the key was
  // needed before files.xml was written.
  EXPECT_FALSE(Publish(options));
  EXPECT_FALSE(fs::exists(temp / "server" / "files.xml"));
}

}  // namespace
