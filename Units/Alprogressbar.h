// TALProgressBar: the skinned progress bar with 64-bit Min, Max and Position,
// composed from a background, a bar revealed in proportion to the progress, a
// peak on the moving end and a decoration over everything. Every setter
// stores its value and paints into Buffer at once. Main thread only.
#pragma once

#include <cstdint>

#include "forms/controls.h"

enum TProgressDirection { pdLeftToRight = 0, pdRightToLeft = 1, pdBottomToTop = 2, pdTopToBottom = 3 };

class TALProgressBar : public TGraphicControl {
 public:
  TALProgressBar();

  int64_t Min() const { return min_; }
  int64_t Max() const { return max_; }
  int64_t Position() const { return position_; }
  TProgressDirection Direction() const { return direction_; }
  int PeakOffsetX() const { return peakOffsetX_; }
  int PeakOffsetY() const { return peakOffsetY_; }
  int DecorationOffsetX() const { return decorationOffsetX_; }
  int DecorationOffsetY() const { return decorationOffsetY_; }

  // The images as the form stores them: writing these directly keeps their
  // transparency and leaves the control's size alone.
  TPngImage Bar, Background, Peak, Decoration;
  // The off-screen picture of the last paint, 24 bits per pixel.
  TBitmap Buffer{pf24bit};

  // Drop the image's transparency; SetBackground also takes its size.
  void SetBackground(const TPngImage& image);
  void SetBar(const TPngImage& image);
  void SetPeak(const TPngImage& image);
  void SetDecoration(const TPngImage& image);
  void SetDecorX(int value);
  void SetDecorY(int value);
  void SetPeakX(int value);
  void SetPeakY(int value);
  void SetMin(int64_t value);
  void SetMax(int64_t value);
  void SetPosition(int64_t value);
  void SetProgressDirection(TProgressDirection value);

  // Composes Buffer from the properties and copies it onto the control.
  void Paint() override;

 private:
  // Each setter paints, then tells the host once.
  void Repaint();
  void DrawProgress(int width, int height);

  int peakOffsetX_ = 0, peakOffsetY_ = 0, decorationOffsetX_ = 0, decorationOffsetY_ = 0;
  int64_t position_ = 0;
  int64_t min_ = 0;
  int64_t max_ = 100;
  TProgressDirection direction_ = pdLeftToRight;
};
