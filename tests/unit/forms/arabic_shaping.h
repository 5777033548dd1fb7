// Arabic letters join: the platform's text shaping gives each letter its
// form by its neighbours, so a label shows a word as the same word spelled
// in those contextual presentation forms, which need no shaping, and not as
// its letters' isolated forms. Checked on both platforms' text paths, in
// the font a test names.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/controls.h"

inline std::vector<TRgba> PaintedLabelPixels(const std::u16string& font, const std::u16string& caption) {
  TLabel label;
  label.SetBounds(0, 0, 120, 16);
  label.FontName = font;
  label.FontColor = 0x000000;
  label.Color = clWhite;
  label.SetCaption(caption);
  label.Paint();
  std::vector<TRgba> pixels;
  for (int y = 0; y < label.Height(); ++y)
    for (int x = 0; x < label.Width(); ++x) pixels.push_back(label.Surface().Pixel(x, y));
  return pixels;
}

inline void ExpectArabicWordsJoined(const std::u16string& font) {
  struct Case {
    const char* what;
    std::u16string word, joined, isolated;
  } cases[] = {
      {"teh hah meem yeh lam", u"\u062a\u062d\u0645\u064a\u0644", u"\ufe97\ufea4\ufee4\ufef4\ufede",
       u"\ufe95\ufea1\ufee1\ufef1\ufedd"},
      {"feh hah sad", u"\u0641\u062d\u0635", u"\ufed3\ufea4\ufeba", u"\ufed1\ufea1\ufeb9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TRgba> word = PaintedLabelPixels(font, c.word);
    EXPECT_TRUE(word == PaintedLabelPixels(font, c.joined)) << "the word is not shown in its joined forms";
    EXPECT_FALSE(word == PaintedLabelPixels(font, c.isolated)) << "the word is shown in its letters' isolated forms";
  }
}
