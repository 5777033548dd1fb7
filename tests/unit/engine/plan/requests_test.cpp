/*
 * These tests fix how a list of files becomes download requests: large files move to the front,
 * the small ones after them are grouped into batches, and each request gets its URL or body.
 * ListOf builds most of the lists, each closed by the end marker. Batches are half-open index
 * ranges into that list, and BatchNameList takes the same ranges, so a planned batch can be turned
 * into its real body. A batch ends at whichever of three limits comes first: bytes to download,
 * number of names, or size of the request body.
 */
#include "Units/DownloaderThread/plan/requests.h"

#include <bzlib.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "platform/strings.h"

namespace {

// One hash serves every entry, since the results checked here depend on paths and sizes.
constexpr const char* kHash = "00112233445566778899aabbccddeeff";
constexpr int64_t MiB = 1048576;

// The end marker is added here, so the cases list real files only. Ordering must leave it last and
// no batch may include it.
std::vector<File> ListOf(const std::vector<std::pair<const char16_t*, int64_t>>& entries) {
  std::vector<File> list;
  for (const auto& [path, size] : entries) list.emplace_back(true, false, path, kHash, size);
  list.push_back(File::EndMarker());
  return list;
}

// The end marker appears as "<end>", so a test also sees where it ended up.
std::vector<std::u16string> Paths(const std::vector<File>& list) {
  std::vector<std::u16string> paths;
  for (const File& f : list) paths.push_back(f.IsEndMarker() ? u"<end>" : f.path);
  return paths;
}

TEST(OrderLargeFirst, SwapWalk) {
  // The expected orders are those of a walk that swaps each large file with the first place not
  // yet taken by one. In the example B swaps with A, giving B A C D, then D swaps with A, giving B
  // D C A. This is why small files may change their order among themselves.
  struct Case {
    const char* name;
    std::vector<std::pair<const char16_t*, int64_t>> entries;
    std::vector<std::u16string> expected;
  } cases[] = {
      {"the example",
       {{u"A", 5 * MiB}, {u"B", 20 * MiB}, {u"C", 1 * MiB}, {u"D", 30 * MiB}},
       {u"B", u"D", u"C", u"A", u"<end>"}},
      {"not a stable sort",
       {{u"a", 1}, {u"b", 2}, {u"L", 11 * MiB}, {u"c", 3}},
       {u"L", u"b", u"a", u"c", u"<end>"}},
      {"10 MiB exactly is small", {{u"s", 10 * MiB}, {u"L", 10 * MiB + 1}}, {u"L", u"s", u"<end>"}},
      {"only large", {{u"L1", 11 * MiB}, {u"L2", 12 * MiB}}, {u"L1", u"L2", u"<end>"}},
      {"none large", {{u"a", 1}, {u"b", 2}}, {u"a", u"b", u"<end>"}},
  };
  for (auto& c : cases) {
    std::vector<File> list = ListOf(c.entries);
    OrderLargeFirst(list);
    EXPECT_EQ(Paths(list), c.expected) << c.name;
  }
  // A list without even an end marker must pass through unchanged.
  std::vector<File> empty;
  OrderLargeFirst(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(PlanBatches, BudgetRules) {
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  // A batch closes once its sizes add up to more than 20 MiB, and the file that passes the limit
  // stays in it: 8 + 8 + 8 is 24, so the third file is still in the first batch. `first` skips the
  // large files at the front; when it points at the end marker there is nothing to batch.
  struct Case {
    const char* name;
    std::vector<std::pair<const char16_t*, int64_t>> entries;
    std::size_t first;
    Ranges expected;
  } cases[] = {
      {"three of 8 MiB: the third passes the budget inside the batch",
       {{u"a", 8 * MiB}, {u"b", 8 * MiB}, {u"c", 8 * MiB}}, 0, {{0, 3}}},
      {"four of 8 MiB", {{u"a", 8 * MiB}, {u"b", 8 * MiB}, {u"c", 8 * MiB}, {u"d", 8 * MiB}}, 0, {{0, 3}, {3, 4}}},
      {"two of 10 MiB: 20 MiB is not over", {{u"a", 10 * MiB}, {u"b", 10 * MiB}}, 0, {{0, 2}}},
      {"just over", {{u"a", 10 * MiB}, {u"b", 10 * MiB + 1}, {u"c", 1}}, 0, {{0, 2}, {2, 3}}},
      {"from the first small entry", {{u"L", 11 * MiB}, {u"a", 1}, {u"b", 2}}, 1, {{1, 3}}},
      {"only large: no batch", {{u"L", 11 * MiB}}, 1, {}},
      {"many small in one", {{u"a", 1}, {u"b", 1}, {u"c", 1}}, 0, {{0, 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(PlanBatches(ListOf(c.entries), c.first), c.expected) << c.name;
}

// A game of many small files: the byte budget alone would put them all in one
// request, which download.php refuses above its name cap.
TEST(PlanBatches, NameCountCap) {
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  // Files of one byte with a one-letter path, so neither the byte budget nor the body size can end
  // a batch before the name count does.
  const auto smallFiles = [](std::size_t count) {
    std::vector<File> list(count, File(true, false, u"f", kHash, 1));
    list.push_back(File::EndMarker());
    return list;
  };
  const std::size_t cap = kBatchMaxNames;
  // With 4,000 names of up to 4,100 bytes the list is 16,400,000 bytes, under 16 MiB, which is
  // 16,777,216. Raising the name cap far enough breaks the build here.
  static_assert(kBatchMaxNames * 4100 < 16 * MiB, "the longest names must fit download.php's list cap");
  EXPECT_EQ(PlanBatches(smallFiles(cap), 0), (Ranges{{0, cap}}));
  EXPECT_EQ(PlanBatches(smallFiles(cap + 1), 0), (Ranges{{0, cap}, {cap, cap + 1}}));
  const Ranges many = PlanBatches(smallFiles(120000), 0);
  // The division rounds up, so a last batch that is not full would count as well.
  ASSERT_EQ(many.size(), (120000 + cap - 1) / cap);
  for (std::size_t i = 0; i < many.size(); ++i) {
    EXPECT_EQ(many[i].first, i * cap);
    EXPECT_EQ(many[i].second, std::min((i + 1) * cap, std::size_t{120000}));
  }
  // The count starts again with each batch, also one closed by the budget.
  std::vector<File> mixed = smallFiles(cap + 2);
  // The first two files pass 20 MiB by one byte and close a batch of two. Exactly `cap` names
  // remain and must fit in one batch; a count carried over would split them.
  mixed[0].size = 10 * MiB;
  mixed[1].size = 10 * MiB + 1;
  EXPECT_EQ(PlanBatches(mixed, 0), (Ranges{{0, 2}, {2, cap + 2}}));
}

// Paths long enough that a batch's request body, not its sizes or its name
// count, ends it: PHP drops a body over post_max_size (8 MiB by default).
TEST(PlanBatches, BodySizeCap) {
  // The longest name list whose body bound stays under the cap.
  constexpr std::size_t kMaxList = 2421856;
  // Pins kMaxList from both sides: this length fits and one byte more does not. The cases below
  // are worked out from it, so a change to the bound or the cap stops here first.
  static_assert(BatchBodyBound(kMaxList) <= kBatchMaxBody && BatchBodyBound(kMaxList + 1) > kBatchMaxBody);
  static_assert(kBatchMaxBody < 8 * MiB);
  // With ".bz2" and separators, 4,000 paths of 600 bytes make a list of 2,419,999 bytes, which
  // fits. At 601 bytes it would be 2,423,999, which does not.
  static_assert(LongestPathOfAFullBatch() == 600);
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  // A stretch of `count` equal entries, since the cases need thousands of files.
  struct Run {
    std::size_t count;
    std::u16string path;
    int64_t size;
  };
  // Each name in the list is four bytes longer than its path, for ".bz2". The path of 1,007 bytes
  // therefore takes 1,011 and its separator one more, exactly the 1,012 left; 1,008 is one too
  // many.
  const std::u16string p1200(1200, u'p'), p1007(1007, u'p'), p1008(1008, u'p');
  // 2,009 names of 1,204 bytes and their separators fill 2,420,844 bytes:
  // 1,012 short of kMaxList, one separator and a path of 1,007 bytes.
  struct Case {
    // In the case where the budget starts again, two files of 10 MiB open the second batch. They
    // make 20 MiB exactly, which is not over, so the next file of one byte joins and closes it at
    // 2012. Bytes carried over from the first batch would have closed it one file earlier.
    const char* name;
    std::vector<Run> runs;
    std::size_t first;
    Ranges expected;
  } cases[] = {
      {"4,000 paths of 1,200 bytes", {{4000, p1200, 1}}, 0, {{0, 2009}, {2009, 4000}}},
      {"a name that fills the list exactly stays", {{2009, p1200, 1}, {1, p1007, 1}, {1, u"x", 1}}, 0,
       {{0, 2010}, {2010, 2011}}},
      {"one byte more goes to the next batch", {{2009, p1200, 1}, {1, p1008, 1}}, 0, {{0, 2009}, {2009, 2010}}},
      {"bytes of UTF-8, not units of UTF-16", {{4000, std::u16string(600, u'\u00e9'), 1}}, 0,
       {{0, 2009}, {2009, 4000}}},
      {"600-byte paths: the name count ends the batch", {{4001, std::u16string(600, u'p'), 1}}, 0,
       {{0, 4000}, {4000, 4001}}},
      {"601-byte paths: the body does", {{4001, std::u16string(601, u'p'), 1}}, 0, {{0, 3996}, {3996, 4001}}},
      {"the budget starts again after a batch the body ended",
       {{2009, p1200, 1}, {2, p1200, 10 * MiB}, {2, u"x", 1}}, 0, {{0, 2009}, {2009, 2012}, {2012, 2013}}},
      {"from the first small entry", {{1, u"L", 11 * MiB}, {4000, p1200, 1}}, 1, {{1, 2010}, {2010, 4001}}},
  };
  for (const auto& c : cases) {
    std::vector<File> list;
    for (const Run& run : c.runs)
      for (std::size_t i = 0; i < run.count; ++i) list.emplace_back(true, false, run.path, kHash, run.size);
    list.push_back(File::EndMarker());
    EXPECT_EQ(PlanBatches(list, c.first), c.expected) << c.name;
  }
}

// The bound is only a bound: the bodies BatchBody really makes for a game of
// long names that bzip2 cannot shrink stay under the cap, where one batch of
// them all would pass PHP's default.
TEST(PlanBatches, EveryPlannedBodyStaysUnderTheCap) {
  const char16_t kAlphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ()+,-=[]_~!";
  // A fixed start gives the same names on every run. The arithmetic is unsigned, so it wraps at 32
  // bits by definition.
  uint32_t random = 12345;
  std::vector<File> list;
  for (int i = 0; i < 4000; ++i) {
    std::u16string path;
    for (int k = 0; k < 1200; ++k) {
      random = random * 1664525u + 1013904223u;
      // The upper bits are used because the low bits of such a generator repeat after few steps.
      // The size less one leaves out the string's closing zero. A backslash at each 240th
      // character keeps every part of the path to 239 characters.
      path += (k % 240 == 239) ? u'\\' : kAlphabet[(random >> 16) % (std::size(kAlphabet) - 1)];
    }
    list.emplace_back(true, false, path, kHash, 1);
  }
  list.push_back(File::EndMarker());
  // The test means something only if one batch of all the names would really be too large, so this
  // is asserted first.
  ASSERT_GT(BatchBody(BatchNameList(list, 0, 4000)).size(), 8 * MiB);
  const auto batches = PlanBatches(list, 0);
  EXPECT_EQ(batches.size(), 2u);
  // Measures the finished body, compressed and escaped, and not the bound the planner worked with.
  for (const auto& [begin, end] : batches) EXPECT_LE(BatchBody(BatchNameList(list, begin, end)).size(), kBatchMaxBody);
}

TEST(SingleFileUrl, EncodesAndKeepsFolders) {
  // Backslashes become slashes one for one, so a double one stays double. A percent sign in a name
  // is escaped first, so "%2F" becomes "%252F" and is not taken for a slash afterwards.
  struct Case {
    const char16_t* path;
    const char* url;
  } cases[] = {
      {u"data\\My Maps\\a.txt", "http://h/x/data/My%20Maps/a.txt.bz2"},
      {u"caf\u00e9.txt", "http://h/x/caf%C3%A9.txt.bz2"},
      {u"a;b+c&d=e#f?.txt", "http://h/x/a%3Bb%2Bc%26d%3De%23f%3F.txt.bz2"},
      {u"dir/already-slashed~_.x", "http://h/x/dir/already-slashed~_.x.bz2"},
      {u"a%2Fb\\\\c", "http://h/x/a%252Fb//c.bz2"},  // a name's own "%2F" stays escaped
      {u"\\", "http://h/x//.bz2"},
  };
  for (const auto& c : cases) EXPECT_EQ(SingleFileUrl(u"http://h/x/", c.path), c.url);
  // The address's own "%2F" turns into "/" as well: the whole URL is read.
  EXPECT_EQ(SingleFileUrl(u"http://h/a%2Fb%2F/", u"c\\d"), "http://h/a/b//c/d.bz2");
}

TEST(Batch, NameListKeepsBackslashesAndSemicolons) {
  const std::vector<File> list = ListOf({{u"a.txt", 1}, {u"dir\\b c.txt", 1}, {u"odd;name", 1}, {u"x", 1}});
  // ".bz2" follows each name and a semicolon stands between names, with none at the end. A
  // semicolon within a name is not escaped, and the range's end is left out, so "x" is missing
  // here.
  EXPECT_EQ(BatchNameList(list, 0, 3), "a.txt.bz2;dir\\b c.txt.bz2;odd;name.bz2");
  EXPECT_EQ(BatchNameList(list, 3, 4), "x.bz2");
}

TEST(Batch, BodyIsEscapedBzip2OfTheNames) {
  const std::string names = "a.txt.bz2;dir\\b c.txt.bz2";
  // The test undoes the steps in reverse: drop "files=", unescape, then decompress.
  const std::string body = BatchBody(names);
  ASSERT_EQ(body.substr(0, 6), "files=");
  for (char c : body.substr(6))
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~%", c)) << c;
  int length = 0;
  // A length of 0 makes curl measure the input itself. The output's length must come from
  // `length`, because packed data may contain zero bytes. The buffer belongs to curl, so it is
  // copied before curl_free.
  char* raw = curl_easy_unescape(nullptr, body.c_str() + 6, 0, &length);
  std::string packed(raw, static_cast<std::size_t>(length));
  curl_free(raw);
  char out[256];
  // Goes in as the buffer's capacity and comes back as the number of bytes unpacked.
  unsigned int outLength = sizeof out;
  ASSERT_EQ(BZ2_bzBuffToBuffDecompress(out, &outLength, packed.data(), static_cast<unsigned>(packed.size()), 0, 0),
            BZ_OK);
  EXPECT_EQ(std::string(out, outLength), names);
}

TEST(FoldersToCreate, ParentsFirstEachOnce) {
  const std::vector<File> list =
      ListOf({{u"a\\b\\c.txt", 1}, {u"a\\d.txt", 1}, {u"top.txt", 1}, {u"z\\y\\x\\w.txt", 1}, {u"a\\b\\e.txt", 1}});
  // Folders come in the order the files first need them, each after its parent. "top.txt" needs
  // none, and the last file adds nothing because "a\b" is already there.
  EXPECT_EQ(FoldersToCreate(list),
            (std::vector<std::u16string>{u"a", u"a\\b", u"z", u"z\\y", u"z\\y\\x"}));
}

}  // namespace
