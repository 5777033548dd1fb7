// Whether the next batch may name a file whose rename is still under way:
// such a batch waits, so that the two copies never share a temporary.
#include "Units/DownloaderThread/commit/commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "platform/strings.h"

namespace {

constexpr const char* kHash = "00112233445566778899aabbccddeeff";

TEST(MayShareAFile, ErrsTowardsTheSameFile) {
  struct Case {
    const char16_t* committing;  // a target of the batch being put in place
    const char16_t* next;        // an entry of the next batch
    bool shared;
  } cases[] = {
      {u"dir\\a.dat", u"dir\\b.dat", false},
      {u"dir\\a.dat", u"dir\\sub\\a.dat", false},
      {u"dir\\a.dat", u"dir\\a.dat", true},
      {u"dir\\a.dat", u"dir/a.dat", true},
      {u"dir\\a.dat", u"dir\\\\.\\a.dat", true},
      {u"Dir\\A.DAT", u"dir\\a.dat", true},           // Windows ignores case
      {u"dir\\a.dat", u"dir.\\a.dat. ", true},         // and trailing dots and spaces
      {u"launcher.exe.new", u"launcher.exe", false},   // the launcher's own copy
      {u"dir\\longname.dat", u"dir\\LONGNA~1.DAT", true},  // a short name may be another's
      {u"dir\\\u00e9t\u00e9.dat", u"dir\\b.dat", true},     // non-ASCII: Windows folds some onto ASCII
      {u"dir\\a.dat", u"\u0441\u0435\u0442\u044c.dat", true},
  };
  for (const auto& c : cases) {
    const std::vector<FinishedFile> committing = {{"x", u"other.dat", false, {}}, {"y", c.committing, false, {}}};
    const std::vector<File> list = {File(true, false, c.next, kHash, 1), File(true, false, u"last.dat", kHash, 1),
                                    File::EndMarker()};
    const std::string name = ToUtf8(c.committing) + " / " + ToUtf8(c.next);
    EXPECT_EQ(MayShareAFile(committing, list, 0, 2), c.shared) << name;
    // Only the batch's own entries count, unless a target cannot be pinned down.
    const std::u16string_view target = c.committing;
    const bool pinned = std::all_of(target.begin(), target.end(), [](char16_t u) { return u < 0x80 && u != u'~'; });
    EXPECT_EQ(MayShareAFile(committing, list, 1, 2), !pinned) << name;
    EXPECT_FALSE(MayShareAFile({}, list, 0, 2)) << name;
  }
}

}  // namespace
