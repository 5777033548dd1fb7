/*
 * Composes the picture layer by layer in Buffer and copies it to the control only when it is
 * complete. Each setter ends in Repaint, so changing three properties composes the picture three
 * times. Paint checks the range before it calls DrawProgress, which divides by that range and does
 * no check of its own.
 */
#include "Units/Alprogressbar.h"

TALProgressBar::TALProgressBar() { SetSize(200, 20); }

void TALProgressBar::Repaint() {
  Paint();
  Invalidate();
}

void TALProgressBar::SetBackground(const TPngImage& image) {
  Background = image;
  Background.RemoveTransparency();
  // The size must change before Repaint, because Paint takes Buffer's size and the fill's extent
  // from the control.
  SetSize(Background.Width(), Background.Height());
  Repaint();
}

void TALProgressBar::SetBar(const TPngImage& image) {
  Bar = image;
  Bar.RemoveTransparency();
  Repaint();
}

void TALProgressBar::SetPeak(const TPngImage& image) {
  Peak = image;
  Repaint();
}

void TALProgressBar::SetDecoration(const TPngImage& image) {
  Decoration = image;
  Repaint();
}

void TALProgressBar::SetDecorX(int value) {
  decorationOffsetX_ = value;
  Repaint();
}

void TALProgressBar::SetDecorY(int value) {
  decorationOffsetY_ = value;
  Repaint();
}

void TALProgressBar::SetPeakX(int value) {
  peakOffsetX_ = value;
  Repaint();
}

void TALProgressBar::SetPeakY(int value) {
  peakOffsetY_ = value;
  Repaint();
}

void TALProgressBar::SetMin(int64_t value) {
  min_ = value;
  Repaint();
}

void TALProgressBar::SetMax(int64_t value) {
  max_ = value;
  Repaint();
}

void TALProgressBar::SetPosition(int64_t value) {
  position_ = value;
  Repaint();
}

void TALProgressBar::SetProgressDirection(TProgressDirection value) {
  direction_ = value;
  Repaint();
}

void TALProgressBar::Paint() {
  const int w = Width(), h = Height();
  Buffer.SetSize(w, h);  // not cleared: what the images leave uncovered stays
  TCanvas& canvas = Buffer.Canvas();
  canvas.Draw(0, 0, Background);
  // Keeps the divisor in DrawProgress above zero; at or below the minimum the peak is left out
  // too.
  if (min_ < position_ && min_ < max_) DrawProgress(w, h);
  if (!Decoration.Empty()) canvas.Draw(decorationOffsetX_, decorationOffsetY_, Decoration);
  Canvas().CopyRect({0, 0, w, h}, Buffer, {0, 0, w, h});
}

// Integer arithmetic only, so the filled length is the same on every machine.
void TALProgressBar::DrawProgress(int w, int h) {
  const bool horizontal = direction_ == pdLeftToRight || direction_ == pdRightToLeft;
  const int extent = horizontal ? w : h;
  // With extent 200, range 0 to 100 and position 25, this gives 25 * 200 / 100 = 50, rounded down.
  int filled = static_cast<int>((position_ - min_) * extent / (max_ - min_));
  if (filled > extent) filled = extent;

  TRect bar;
  switch (direction_) {
    case pdLeftToRight: bar = {0, 0, filled, h}; break;
    case pdRightToLeft: bar = {w - filled, 0, w, h}; break;
    case pdTopToBottom: bar = {0, 0, w, filled}; break;
    case pdBottomToTop: bar = {0, h - filled, w, h}; break;
  }
  // The same rectangle is source and destination, so the bar image is uncovered in place, not
  // scaled.
  Buffer.Canvas().CopyRect(bar, Bar, bar);

  if (Peak.Empty() || position_ >= max_) return;
  const int pw = Peak.Width(), ph = Peak.Height();
  TRect peak;
  if (horizontal) {
    const int x0 = direction_ == pdLeftToRight ? filled : w - filled;
    // Centred on the moving edge: filled 50 and a peak 10 wide span 45 to 55 before the offsets.
    peak = {x0 - pw / 2 + peakOffsetX_, (h - ph) / 2 + peakOffsetY_, x0 + pw / 2 + peakOffsetX_,
            (ph + h) / 2 + peakOffsetY_};
  } else {
    const int y0 = direction_ == pdTopToBottom ? filled : h - filled;
    peak = {(w - pw) / 2 + peakOffsetX_, y0 - ph / 2 + peakOffsetY_, (pw + w) / 2 + peakOffsetX_,
            y0 + ph / 2 + peakOffsetY_};
  }
  Buffer.Canvas().StretchDraw(peak, Peak);
}
