#include "platform/resources.h"

#include <gtest/gtest.h>

#include "tests/support/sample_bundle.h"

namespace {

TEST(ResourceBundle, LookupsFollowRemovalsAndReplacements) {
  ResourceBundle bundle;
  bundle.Put({RT_RCDATA, false, 1, {}, "a"});
  bundle.Put({RT_RCDATA, true, 0, u"Font", "b"});
  bundle.Put({RT_STRING, false, 1, {}, "c"});
  EXPECT_TRUE(bundle.Remove(RT_RCDATA, u"FONT"));
  EXPECT_FALSE(bundle.Remove(RT_RCDATA, u"FONT"));
  ASSERT_NE(bundle.Find(RT_STRING, 1), nullptr) << "an entry after a removed one is still found";
  EXPECT_EQ(*bundle.Find(RT_STRING, 1), "c");
  bundle.Put({RT_RCDATA, false, 1, {}, "a2"});
  ASSERT_EQ(bundle.Entries().size(), 2u);
  EXPECT_EQ(bundle.Entries()[1].bytes, "a2") << "a replaced entry moves to the end";
  EXPECT_EQ(*bundle.Find(RT_RCDATA, 1), "a2");
  EXPECT_EQ(*bundle.Find(RT_STRING, 1), "c");

  // Assign leaves what Put one after the other would.
  ResourceBundle assigned;
  assigned.Assign({{RT_RCDATA, false, 1, {}, "a"}, {RT_RCDATA, true, 0, u"x", "x"}, {RT_STRING, false, 1, {}, "c"},
                   {RT_RCDATA, true, 0, u"X", "X"}, {RT_RCDATA, false, 1, {}, "a2"}});
  ASSERT_EQ(assigned.Entries().size(), 3u);
  EXPECT_EQ(assigned.Entries()[0].bytes, "c");
  EXPECT_EQ(assigned.Entries()[1].bytes, "X");
  EXPECT_EQ(assigned.Entries()[2].bytes, "a2");
  EXPECT_EQ(*assigned.Find(RT_RCDATA, u"x"), "X");
  EXPECT_EQ(*assigned.Find(RT_STRING, 1), "c");
}

TEST(ResourceBundle, FileWithoutBundleIsEmpty) {
  ResourceBundle read;
  EXPECT_EQ(read.LoadFromFile("/bin/sh"), "");
  EXPECT_TRUE(read.Entries().empty());
}

// The test program is stamped with nothing: it has no resources, and no
// reason to report, as a launcher never stamped.
TEST(OwnResources, AProgramWithoutABundleHasNoneAndNoReason) {
  ResourceBundle own;
  own.Put({RT_RCDATA, false, 1, {}, "left over"});
  EXPECT_EQ(LoadOwnResources(own), "");
  EXPECT_TRUE(own.Entries().empty());

  SetOwnResourcesForTesting(std::nullopt);
  EXPECT_EQ(OwnResourcesError(), "");
  EXPECT_TRUE(OwnResources().Entries().empty());
  SetOwnResourcesForTesting(SampleBundle());
  EXPECT_EQ(OwnResourcesError(), "");
  EXPECT_EQ(OwnResources().Entries().size(), 4u);
  SetOwnResourcesForTesting(std::nullopt);
}

}  // namespace
