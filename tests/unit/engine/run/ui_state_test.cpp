/*
 * Checks that the setters of UiState mark a field as pending and overwrite its earlier value.
 */
#include "Units/DownloaderThread/run/ui_state.h"

#include <gtest/gtest.h>

namespace {

TEST(UiState, SettersChainAndKeepTheLastValue) {
  UiState ui;
  ui.SetFilePos(1).SetFilePos(2).SetTotalMax(9).SetStatus(3, u"ignored for a positive index");
  EXPECT_TRUE(ui.filePos.pending);
  EXPECT_EQ(ui.filePos.value, 2);
  EXPECT_TRUE(ui.totalMax.pending);
  EXPECT_FALSE(ui.fileMax.pending);
  EXPECT_EQ(ui.status.value.index, 3);
  EXPECT_EQ(ui.status.value.argument, u"");
  // A negative index keeps its argument, while the positive 3 above dropped it.
  ui.SetStatus(-4, u"a.txt");
  EXPECT_EQ(ui.status.value.argument, u"a.txt");
}

}  // namespace
