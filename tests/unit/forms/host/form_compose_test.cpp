// Composing a form's picture as every host does: the form's colour, the
// visible controls' surfaces in child order, only inside the damage, and
// which controls paint themselves again.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "forms/host/form_compose.h"

namespace {

TEST(FormCompose, IntersectsWhenTheRectanglesOverlap) {
  struct Case {
    TRect b;
    bool overlap;
  } cases[] = {
      {{2, 2, 6, 6}, true},     // across a corner
      {{1, 1, 2, 2}, true},     // inside
      {{-1, -1, 5, 5}, true},   // around
      {{3, 3, 9, 9}, true},     // by one pixel
      {{4, 0, 8, 4}, false},    // touching the right edge
      {{0, 4, 4, 8}, false},    // touching the bottom edge
      {{-2, -2, 0, 0}, false},  // touching the top-left corner
      {{10, 10, 12, 12}, false},
  };
  const TRect a{0, 0, 4, 4};
  for (const Case& c : cases) {
    EXPECT_EQ(Intersects(a, c.b), c.overlap) << c.b.left << "," << c.b.top << "," << c.b.right << "," << c.b.bottom;
    EXPECT_EQ(Intersects(c.b, a), c.overlap) << "the other way";
  }
}

// A control of one colour that counts its paints.
class Solid final : public TGraphicControl {
 public:
  explicit Solid(TColor color) : color_(color) {}
  void Paint() override {
    ++paints;
    Canvas().FillRect(TRect{0, 0, Width(), Height()}, color_);
  }
  int paints = 0;

 private:
  TColor color_;
};

constexpr TColor kRed = 0x0000FF, kBlue = 0xFF0000, kGrey = 0x808080;
constexpr int kWidth = 8, kHeight = 2;

struct Picture {
  std::vector<uint32_t> words = std::vector<uint32_t>(kWidth * kHeight, 0x12345678);  // not composed yet
  // One letter a pixel, row by row: r red, b blue, g grey, . not composed.
  std::string Letters() const {
    std::string letters;
    for (uint32_t word : words)
      letters += word == OpaqueWord(kRed)    ? 'r'
                 : word == OpaqueWord(kBlue) ? 'b'
                 : word == OpaqueWord(kGrey) ? 'g'
                                             : '.';
    return letters;
  }
};

TEST(FormCompose, LaterControlsCoverEarlierOnesOnlyInsideTheDamage) {
  Solid red(kRed), blue(kBlue), hidden(kBlue);
  TControl plain;  // not a graphic control: nothing to compose
  red.SetBounds(0, 0, 4, 2);
  blue.SetBounds(2, 0, 3, 2);
  hidden.SetBounds(5, 0, 2, 2);
  hidden.SetVisible(false);
  plain.SetBounds(6, 0, 2, 2);
  const std::vector<TControl*> controls{&red, &blue, &hidden, &plain};
  std::set<TControl*> dirty{&red, &blue, &hidden};
  Picture picture;

  ComposeControls(picture.words.data(), kWidth, kHeight, kGrey, controls, dirty, TRect{1, 0, 7, 1});
  EXPECT_EQ(picture.Letters(), ".rbbbgg."
                               "........");
  // Each visible one painted once; the hidden one stays dirty until it shows.
  EXPECT_EQ(red.paints, 1);
  EXPECT_EQ(blue.paints, 1);
  EXPECT_EQ(hidden.paints, 0);
  EXPECT_EQ(dirty, std::set<TControl*>{&hidden});

  // Nothing dirty: the surfaces are drawn as they are.
  ComposeControls(picture.words.data(), kWidth, kHeight, kGrey, controls, dirty, TRect{0, 0, kWidth, kHeight});
  EXPECT_EQ(picture.Letters(), "rrbbbggg"
                               "rrbbbggg");
  EXPECT_EQ(red.paints, 1);
  EXPECT_EQ(blue.paints, 1);
}

TEST(FormCompose, AChangedControlPaintsAgainEvenOutsideTheDamage) {
  Solid red(kRed);
  red.SetBounds(0, 0, 2, 2);
  const std::vector<TControl*> controls{&red};
  std::set<TControl*> dirty;
  Picture picture;
  // Never painted: it paints, though the damage does not reach it.
  ComposeControls(picture.words.data(), kWidth, kHeight, kGrey, controls, dirty, TRect{4, 0, 8, 2});
  EXPECT_EQ(red.paints, 1);
  dirty.insert(&red);
  ComposeControls(picture.words.data(), kWidth, kHeight, kGrey, controls, dirty, TRect{4, 0, 8, 2});
  EXPECT_EQ(red.paints, 2);
  EXPECT_TRUE(dirty.empty());
  EXPECT_EQ(picture.Letters(), "....gggg"
                               "....gggg");
}

TEST(FormCompose, DamagePastThePictureIsCut) {
  Solid red(kRed);
  red.SetBounds(-1, 1, 3, 3);
  const std::vector<TControl*> controls{&red};
  std::set<TControl*> dirty;
  Picture picture;
  ComposeControls(picture.words.data(), kWidth, kHeight, kGrey, controls, dirty, TRect{-5, -5, 20, 20});
  EXPECT_EQ(picture.Letters(), "gggggggg"
                               "rrgggggg");
}

}  // namespace
