// TALProgressBar: the skinned progress bar with 64-bit Min, Max and Position.
// Every setter stores its value and paints at once.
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

  void SetMin(int64_t value);
  void SetMax(int64_t value);
  void SetPosition(int64_t value);
  void SetProgressDirection(TProgressDirection value);

  void Paint() override;

 private:
  int64_t position_ = 0;
  int64_t min_ = 0;
  int64_t max_ = 100;
  TProgressDirection direction_ = pdLeftToRight;
};
