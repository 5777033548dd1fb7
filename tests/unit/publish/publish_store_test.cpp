#include "tools/publish/publish_store.h"

#include <gtest/gtest.h>

namespace {

const std::string kA(32, 'a'), kB(32, 'b'), kC(32, 'c');

TEST(PublishStore, WhatIsWrittenReadsBackTheSame) {
  PatchStore store;
  store.versions.push_back({7, {{"data\\x y.pak", kA}, {"\xc3\xa9\\line\nbreak", kB}}});
  store.versions.push_back({6, {}});
  store.unhelpful = {{kA, kB}, {kC, kA}};
  EXPECT_EQ(ParseStore(StoreText(store)), store);
}

// A damaged store is forgotten whole: the next publish makes fewer patches,
// never a patch from a version it misremembers.
TEST(PublishStore, ADamagedTextIsAnEmptyStore) {
  const std::string good = "publish-store 1\nversion 7 1\n" + kA + " 3:a.b\n";
  ASSERT_EQ(ParseStore(good).versions.size(), 1u);
  for (const std::string& damaged : {
           std::string("publish-store 2\n"),
           "publish-store 1\nversion 7 2\n" + kA + " 3:a.b\n",       // fewer paths than counted
           "publish-store 1\nversion 7 1\n" + kA + " 4:a.b\n",       // a path past its line
           "publish-store 1\nversion 7 1\n" + kA.substr(1) + " 3:a.b\n",
           "publish-store 1\nversion 7 1\n" + std::string(32, 'G') + " 3:a.b\n",
           "publish-store 1\nunhelpful " + kA + "\n",
           good + "something else\n",
       })
    EXPECT_EQ(ParseStore(damaged), PatchStore{}) << damaged;
}

}  // namespace
