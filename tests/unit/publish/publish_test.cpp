/*
 * Publishes a small game folder to a server folder and checks what lands there: the manifest, the
 * bzip2 objects and the summary that comes back. The fixture writes the game and its rules before
 * a test body runs; the tests then publish with fixed timestamps, edit the game and often publish
 * again. PublishAt hands back the summary directly, while TryPublish and Publish give a Result
 * whose error text can be compared. Publishes that follow one another to the same server need
 * growing timestamps, so the order of the numbers inside a test matters.
 */
#include "tools/publish/publish.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "Units/DownloaderThread/list/manifest.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "platform/strings.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_folder.h"
#include "tests/unit/publish/self_launcher.h"

namespace fs = std::filesystem;

namespace {

// A game folder with what trips path handling: spaces, non-ASCII names,
// nested folders, one file of each kind and the launcher itself.
const std::string kLauncher = self_launcher::StampedElf("http://updates.example.org/");
// Counts in several tests follow from these six files. The launcher is reported as the manifest's
// self entry, so a publish of this folder lists five ordinary entries. The .bin content needs its
// explicit length of 3, because as a plain C string it would end at its first byte, a NUL.
const std::vector<GameFile> kGame = {
    {"a.txt", "hello\n"},
    {"data/My Maps/\xC5\xBC b.txt", "map\n"},  // ż
    {"data/deep/er/x & 'y'.bin", std::string("\0\1\2", 3)},
    {"config/game.cfg", "volume=5\n"},
    {"music/theme.ogg", "la la la\n"},
    {"launcher", kLauncher},
};
constexpr const char* kRules = "once config/*.cfg\nother music/**\n";

// Decompresses an object in one call. The buffer holds 1 MiB, far more than the files here need; a
// larger result or damaged data returns the marker text, so the caller's comparison fails with a
// readable value.
std::string Unpacked(const std::string& object) {
  std::string out(1 << 20, '\0');
  unsigned length = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffDecompress(out.data(), &length, const_cast<char*>(object.data()),
                                 static_cast<unsigned>(object.size()), 0, 0) != BZ_OK)
    return "<not one bzip2 stream>";
  // The call has replaced the capacity in length with the number of bytes written. Without this
  // cut the result would keep its zero padding and equal no file.
  out.resize(length);
  return out;
}

// The members are public because the lambdas in BadSetUpsAreRefused reach Options and game through
// a PublishTest reference, which protected access would not allow from a derived test class.
class PublishTest : public ::testing::Test {
 public:
  // The rules file lies beside the game folder, not in it, so it is not published. The server
  // folder is deliberately not created here: EveryRefusedFileIsListed checks that a refusal leaves
  // it absent.
  void SetUp() override {
    WriteGameFolder(game, kGame);
    WriteGameFolder(temp.Path(), {{"rules.txt", kRules}});
  }
  // Leaves gameFolder and serverFolder empty. TryPublish fills them in, PublishGameFolder takes
  // them as arguments, and BadSetUpsAreRefused fills only those a case has left empty.
  PublishOptions Options(int64_t timestamp) {
    PublishOptions options;
    options.rulesFile = temp / "rules.txt";
    options.selfPaths = {"launcher"};
    options.timestamp = timestamp;
    return options;
  }
  PublishSummary PublishAt(int64_t timestamp) { return PublishGameFolder(game, server, Options(timestamp)); }
  // Takes the options by value, so a caller can change one field and try again with its own copy,
  // as LinksOutOfTheGameFolderWhenAsked does.
  Result<PublishSummary> TryPublish(PublishOptions options) {
    options.gameFolder = game;
    options.serverFolder = server;
    return Publish(options);
  }

  // Must stay declared before game and server, whose initializers use it; members are initialized
  // in order of declaration.
  TempFolder temp;
  fs::path game = temp / "game";
  fs::path server = temp / "server";
};

TEST_F(PublishTest, TheLaunchersReaderGetsEveryFileBack) {
  PublishAt(0x1234abcd);
  Manifest manifest;
  ASSERT_EQ(manifest.Parse(ReadFileBytes(server / "files.xml")), "");
  EXPECT_EQ(manifest.ReadTimestamp(), 0x1234abcd);
  ASSERT_TRUE(manifest.HasSelf());
  const SelfEntry self = manifest.ReadSelf();
  EXPECT_EQ(self.path, "launcher");
  EXPECT_EQ(self.hash, Md5Hex(kLauncher));
  // The size is that of the compressed object on the server, while the hash and the unpacked
  // length describe the program itself. The ordinary entries below follow the same split.
  EXPECT_EQ(self.size, static_cast<int64_t>(fs::file_size(server / "launcher.bz2")));
  EXPECT_EQ(self.unpackedLength, static_cast<int64_t>(kLauncher.size()));

  struct Expected {
    bool critical, once;
  };
  // The launcher is left out on purpose: if it were also listed as an ordinary entry, the size
  // check below would see six entries instead of five.
  const std::map<std::string, Expected> kinds = {
      {"a.txt", {true, false}},           {"data/My Maps/\xC5\xBC b.txt", {true, false}},
      {"data/deep/er/x & 'y'.bin", {true, false}}, {"config/game.cfg", {true, true}},
      {"music/theme.ogg", {false, false}},
  };
  std::vector<File> entries;
  // Both calls fill the same vector and the total is checked only after the second, so that one
  // must keep what the first has read.
  ASSERT_EQ(manifest.ReadEntries(0, entries), EntriesResult::Ok);
  ASSERT_EQ(manifest.ReadEntries(1, entries), EntriesResult::Ok);
  ASSERT_EQ(entries.size(), kinds.size());
  for (const File& entry : entries) {
    std::string path = Utf16ToUtf8(entry.path);
    // The manifest's paths come back with backslashes, but the map and the disk here use slashes.
    // Replacing byte by byte is sound in UTF-8, where no byte of a multi-byte character equals a
    // backslash.
    for (char& c : path)
      if (c == '\\') c = '/';
    SCOPED_TRACE(path);
    // Has to stop the test here, since kinds.at would throw for an unknown path.
    ASSERT_TRUE(kinds.count(path));
    EXPECT_EQ(entry.critical, kinds.at(path).critical);
    EXPECT_EQ(entry.once, kinds.at(path).once);
    const std::string content = ReadFileBytes(game / path);
    const std::string object = ReadFileBytes(server / (path + ".bz2"));
    EXPECT_EQ(DigestToHex(entry.hash), Md5Hex(content));
    EXPECT_EQ(entry.size, static_cast<int64_t>(object.size()));
    EXPECT_EQ(entry.unpackedLength, static_cast<int64_t>(content.size()));
    EXPECT_EQ(Unpacked(object), content);
  }
  EXPECT_EQ(ReadFileBytes(server / "download.php"), DownloadPhpSource());
}

// The stored files.xml depends on kGame, kRules, the launcher's bytes and the timestamp, so a
// change to one of them needs a new expected file.
TEST_F(PublishTest, FixedTimestampGivesTheStoredTextByteForByte) {
  PublishAt(0x1234abcd);
  EXPECT_EQ(ReadFileBytes(server / "files.xml"), ReadFileBytes(fs::path(LAUNCHER_PUBLISH_EXPECTED) / "files.xml"));
  // The objects too: a second server folder gets the same bytes.
  PublishGameFolder(game, temp / "again", Options(0x1234abcd));
  // The second folder starts empty and has no objects to keep, so its objects are compressed anew;
  // equal bytes show that compression does not vary between runs.
  for (const GameFile& file : kGame)
    EXPECT_EQ(ReadFileBytes(server / (file.path + ".bz2")), ReadFileBytes(temp / "again" / (file.path + ".bz2")));
}

// Tells whether an object was touched at all, even with equal bytes: a new file renamed over the
// old one changes the inode, and a write in place changes the time.
struct ObjectIdentity {
  ino_t inode;
  int64_t mtime;
};

ObjectIdentity IdentityOf(const fs::path& object) {
  // Zeroed, so a failed stat returns zeros after the failure is recorded. An ASSERT cannot be used
  // here, because it returns without a value.
  struct stat info {};
  EXPECT_EQ(::stat(object.c_str(), &info), 0) << object;
  // Joins seconds and nanoseconds into one number: 2 s and 5 ns give 2000000005. Whole seconds
  // would miss a rewrite within the same second.
  return {info.st_ino, static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

TEST_F(PublishTest, RepublishRewritesOnlyWhatChanged) {
  PublishAt(1);
  // Taken before the edits and the second publish, as the old inodes and times cannot be read
  // afterwards.
  std::map<std::string, ObjectIdentity> before;
  for (const GameFile& file : kGame) before[file.path] = IdentityOf(server / (file.path + ".bz2"));

  WriteGameFolder(game, {{"a.txt", "changed\n"},              // new content
                         {"music/theme.ogg", "la la la\n"},   // rewritten, same content: a new time only
                         {"new/added.txt", "added\n"}});
  fs::remove(game / "data/deep/er/x & 'y'.bin");
  const PublishSummary summary = PublishAt(2);

  EXPECT_EQ(summary.compressed, 2u) << "a.txt and new/added.txt";
  // The four are the map, the config file, the music and the launcher. The music file has a new
  // time but the same content, so it must not be compressed again.
  EXPECT_EQ(summary.kept, 4u);
  EXPECT_EQ(summary.removed, 1u);
  for (const char* unchanged : {"data/My Maps/\xC5\xBC b.txt", "config/game.cfg", "music/theme.ogg", "launcher"}) {
    const ObjectIdentity now = IdentityOf(server / (std::string(unchanged) + ".bz2"));
    EXPECT_EQ(now.inode, before[unchanged].inode) << unchanged;
    EXPECT_EQ(now.mtime, before[unchanged].mtime) << unchanged;
  }
  EXPECT_EQ(Unpacked(ReadFileBytes(server / "a.txt.bz2")), "changed\n");
  EXPECT_EQ(Unpacked(ReadFileBytes(server / "new/added.txt.bz2")), "added\n");
  EXPECT_FALSE(fs::exists(server / "data/deep")) << "the removed file's object and its emptied folders go";
  EXPECT_TRUE(fs::exists(server / "data/My Maps"));
  EXPECT_FALSE(fs::exists(server / ".publish-tmp"));

  // Without the state every file is read again, but digests still match.
  fs::remove(server / ".publish-state");
  const PublishSummary again = PublishAt(3);
  EXPECT_EQ(again.compressed, 0u);
  // Six again: one of the original files was removed and one was added.
  EXPECT_EQ(again.kept, 6u);
}

// An edit that keeps size and time is invisible without --rehash.
TEST_F(PublishTest, RehashFindsEditsThatKeepSizeAndTime) {
  PublishAt(1);
  // Saved before the write and put back after it. The new text has six bytes like the old one, so
  // neither size nor time shows the edit.
  const auto time = fs::last_write_time(game / "a.txt");
  WriteGameFolder(game, {{"a.txt", "jello\n"}});
  fs::last_write_time(game / "a.txt", time);

  // Pins the ordinary behaviour: the edit is not noticed and the old object stays, which proves
  // that the later result comes from rehashAll.
  EXPECT_EQ(PublishAt(2).compressed, 0u);
  EXPECT_EQ(Unpacked(ReadFileBytes(server / "a.txt.bz2")), "hello\n");
  PublishOptions rehash = Options(3);
  rehash.rehashAll = true;
  EXPECT_EQ(PublishGameFolder(game, server, rehash).compressed, 1u);
  EXPECT_EQ(Unpacked(ReadFileBytes(server / "a.txt.bz2")), "jello\n");
}

// A file that fails mid-publish: nothing the previous manifest names changes.
TEST_F(PublishTest, AFailedPublishLeavesThePreviousOneServable) {
  PublishAt(1);
  const std::string manifest = ReadFileBytes(server / "files.xml");
  const std::string object = ReadFileBytes(server / "a.txt.bz2");
  WriteGameFolder(game, {{"a.txt", "changed\n"}});
  fs::create_symlink("/proc/self/mem", game / "unreadable");  // opens, but reading at 0 fails

  // The link leads out of the game folder, so without followLinks it would be refused as a link
  // and the failing read would never be reached.
  PublishOptions following = Options(2);
  following.followLinks = true;
  const Result<PublishSummary> result = TryPublish(following);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cannot read " + (game / "unreadable").string() + ": Input/output error");
  EXPECT_EQ(ReadFileBytes(server / "files.xml"), manifest);
  EXPECT_EQ(ReadFileBytes(server / "a.txt.bz2"), object) << "new objects wait until every one is made";
  EXPECT_FALSE(fs::exists(server / ".publish-tmp"));
}

TEST_F(PublishTest, TimestampsOnlyGrow) {
  PublishAt(0x100);
  // Equality is refused too, not only a smaller number. The message prints timestamps in
  // hexadecimal without a prefix, so 0x100 appears as 100.
  Result<PublishSummary> same = TryPublish(Options(0x100));
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(),
            "the timestamp 100 is not greater than the previous manifest's 100; "
            "launchers would not see the update as newer");

  // A previous timestamp in the future: the next one still follows it.
  PublishAt(0x7000000000000000);
  // Options needs a number, so the zero is a filler that the reset removes. With no timestamp
  // given, the publish chooses one itself, and it must be one above the previous manifest's.
  PublishOptions unfixed = Options(0);
  unfixed.timestamp.reset();
  const Result<PublishSummary> next = TryPublish(unfixed);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next.value().timestamp, 0x7000000000000001);
}

TEST_F(PublishTest, RefusalsNameEveryFileAndChangeNothing) {
  PublishAt(1);
  const std::string manifest = ReadFileBytes(server / "files.xml");
  // Here make adds the offending files to a folder that already holds a good one, and message is
  // the whole error text, so the order of its lines counts. The three spellings come out in byte
  // order: README, Readme, readme.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string message;
  } cases[] = {
      {"semicolon", [](const fs::path& g) { WriteGameFolder(g, {{"a;b.txt", "x"}}); },
       "refused \"a;b.txt\": the path contains \";\", the separator of download.php's name list, which has no escape"},
      {"not UTF-8", [](const fs::path& g) { WriteGameFolder(g, {{"bad\xFF.txt", "x"}}); },
       "refused \"bad\\xFF.txt\": the path is not valid UTF-8"},
      {"backslash", [](const fs::path& g) { WriteGameFolder(g, {{"dir/a\\b.txt", "x"}}); },
       "refused \"dir/a\\b.txt\": a name contains a backslash, which the launcher reads as a folder separator"},
      {"drive", [](const fs::path& g) { WriteGameFolder(g, {{"c:x.txt", "x"}}); },
       "refused \"c:x.txt\": a name contains \":\", which Windows does not allow in names"},
      {"device name in a folder", [](const fs::path& g) { WriteGameFolder(g, {{"data/NUL/x.txt", "x"}}); },
       "refused \"data/NUL/x.txt\": \"NUL\" is a device name on Windows (CON, PRN, AUX, NUL, COM or LPT and a "
       "digit), with or without an extension"},
      {"names equal but for case",
       [](const fs::path& g) { WriteGameFolder(g, {{"Readme.txt", "a"}, {"README.txt", "b"}, {"readme.txt", "c"}}); },
       "refused \"README.txt\": the same name as \"Readme.txt\" when case is ignored, one file on Windows\n"
       "refused \"Readme.txt\": the same name as \"README.txt\" when case is ignored, one file on Windows\n"
       "refused \"readme.txt\": the same name as \"README.txt\" when case is ignored, one file on Windows"},
      {"folders equal but for case beyond ASCII",
       [](const fs::path& g) { WriteGameFolder(g, {{"\xC3\xA9t\xC3\xA9/a", "a"}, {"\xC3\x89T\xC3\x89/a", "b"}}); },
       "refused \"\xC3\x89T\xC3\x89/a\": the same name as \"\xC3\xA9t\xC3\xA9/a\" when case is ignored, one file on "
       "Windows\nrefused \"\xC3\xA9t\xC3\xA9/a\": the same name as \"\xC3\x89T\xC3\x89/a\" when case is ignored, one "
       "file on Windows"},
      {"link to a folder", [](const fs::path& g) { fs::create_directory_symlink("/tmp", g / "tmp"); },
       "refused \"tmp\": a link to a folder is not followed"},
      {"fifo", [](const fs::path& g) { ::mkfifo((g / "pipe").c_str(), 0600); }, "refused \"pipe\": not a regular file"},
      {"link to a file outside",
       [](const fs::path& g) {
         WriteGameFolder(g.parent_path(), {{"secret.key", "private"}});
         fs::create_symlink(g.parent_path() / "secret.key", g / "key.txt");
       },
       "refused \"key.txt\": a link to a file outside the game folder (publish it with --follow-links)"},
      {"relative link that climbs out",
       [](const fs::path& g) {
         // The link's text is resolved from the folder that holds it: from sub, the first step up
         // reaches the game folder and the second its parent, where secret.key lies.
         WriteGameFolder(g.parent_path(), {{"secret.key", "private"}});
         fs::create_directory(g / "sub");
         fs::create_symlink("../../secret.key", g / "sub" / "key.txt");
       },
       "refused \"sub/key.txt\": a link to a file outside the game folder (publish it with --follow-links)"},
      {"dangling link", [](const fs::path& g) { fs::create_symlink("nowhere", g / "gone.txt"); },
       "refused \"gone.txt\": a link to \"nowhere\", which does not exist"},
      {"dangling link into a missing folder",
       [](const fs::path& g) { fs::create_symlink("../assets/gone/a.png", g / "a.png"); },
       "refused \"a.png\": a link to \"../assets/gone/a.png\", which does not exist"},
      {"link in a loop", [](const fs::path& g) { fs::create_symlink("loop.txt", g / "loop.txt"); },
       "refused \"loop.txt\": a link to \"loop.txt\", which cannot be read: Too many levels of symbolic links"},
      {"object over folder", [](const fs::path& g) { WriteGameFolder(g, {{"x", "1"}, {"x.bz2/y", "2"}}); },
       "refused \"x.bz2\": the folder's name is taken on the server by a file"},
      {"reserved folder", [](const fs::path& g) { WriteGameFolder(g, {{"files.xml/y", "2"}}); },
       "refused \"files.xml\": the folder's name is taken on the server by a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case keeps one case's bad names out of the next, while the server
    // stays the one published at the start.
    TempFolder bad;
    WriteGameFolder(bad / "game", {{"fine.txt", "fine"}});
    c.make(bad / "game");
    // Built by hand because Options names a launcher that these folders lack, which would be an
    // error of its own. Timestamp 2 follows the first publish's 1, so the timestamp is no ground
    // for refusal either.
    PublishOptions options;
    options.gameFolder = bad / "game";
    options.serverFolder = server;
    options.timestamp = 2;
    const Result<PublishSummary> result = Publish(options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    EXPECT_EQ(ReadFileBytes(server / "files.xml"), manifest);
  }
}

// One error reports both bad names, joined by a line break, so an operator can correct them in one
// go. The valid files of kGame are not mentioned.
TEST_F(PublishTest, EveryRefusedFileIsListed) {
  WriteGameFolder(game, {{"a;1", "x"}, {"b;2", "x"}});
  const Result<PublishSummary> result = TryPublish(Options(1));
  ASSERT_FALSE(result);
  const std::string reason = "the path contains \";\", the separator of download.php's name list, which has no escape";
  EXPECT_EQ(result.error(), "refused \"a;1\": " + reason + "\nrefused \"b;2\": " + reason);
  EXPECT_FALSE(fs::exists(server)) << "a refused publish creates nothing";
}

TEST_F(PublishTest, SymbolicLinksToFilesArePublishedAsTheirContent) {
  // One link is absolute and the other relative to data, but both end at a.txt inside the game
  // folder, so no option is needed.
  fs::create_symlink(game / "a.txt", game / "link.txt");
  fs::create_symlink("../a.txt", game / "data" / "relative.txt");
  const PublishSummary summary = PublishAt(1);
  EXPECT_EQ(Unpacked(ReadFileBytes(server / "link.txt.bz2")), "hello\n");
  EXPECT_EQ(Unpacked(ReadFileBytes(server / "data" / "relative.txt.bz2")), "hello\n");
  // Six files and two links make eight, less the launcher, which is not counted among the entries.
  EXPECT_EQ(summary.entries.size(), 7u);
}

// Links out of the game folder only when the operator asks for them.
TEST_F(PublishTest, LinksOutOfTheGameFolderWhenAsked) {
  TempFolder outside;
  WriteGameFolder(outside.Path(), {{"shared.pak", "shared data\n"}});
  fs::create_symlink(outside / "shared.pak", game / "shared.pak");
  PublishOptions options = Options(1);
  ASSERT_FALSE(TryPublish(options));
  options.followLinks = true;
  // Uses timestamp 1 again, which works only because the refused attempt left no manifest carrying
  // it.
  const Result<PublishSummary> result = TryPublish(options);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(Unpacked(ReadFileBytes(server / "shared.pak.bz2")), "shared data\n");
}

TEST_F(PublishTest, BadSetUpsAreRefused) {
  struct Case {
    const char* what;
    std::function<PublishOptions(PublishTest&)> options;
    std::string message;
  } cases[] = {
      {"server inside game",
       [](PublishTest& t) {
         PublishOptions o = t.Options(1);
         o.serverFolder = t.game / "out";
         return o;
       },
       "the game folder and the server folder must not contain each other"},
      {"missing self",
       [](PublishTest& t) {
         PublishOptions o = t.Options(1);
         o.selfPaths = {"nope.exe"};
         return o;
       },
       "the launcher's executable nope.exe is not a file of the game folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PublishOptions options = c.options(*this);
    // A case sets only the folder it means to break; the usual ones fill the gaps, so the message
    // can come from the intended mistake alone.
    if (options.gameFolder.empty()) options.gameFolder = game;
    if (options.serverFolder.empty()) options.serverFolder = server;
    const Result<PublishSummary> result = Publish(options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
  }
}

}  // namespace
