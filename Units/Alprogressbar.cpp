#include "Units/Alprogressbar.h"

TALProgressBar::TALProgressBar() { SetSize(200, 20); }

void TALProgressBar::SetMin(int64_t value) {
  min_ = value;
  Paint();
}

void TALProgressBar::SetMax(int64_t value) {
  max_ = value;
  Paint();
}

void TALProgressBar::SetPosition(int64_t value) {
  position_ = value;
  Paint();
}

void TALProgressBar::SetProgressDirection(TProgressDirection value) {
  direction_ = value;
  Paint();
}

void TALProgressBar::Paint() { Invalidate(); }
