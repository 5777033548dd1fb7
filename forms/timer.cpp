#include "forms/timer.h"

void TTimer::SetEnabled(bool value) {
  enabled_ = value;
  Restart();
}

void TTimer::SetInterval(unsigned milliseconds) {
  interval_ = milliseconds;
  Restart();
}

void TTimer::Tick(TTimer* timer) {
  if (timer->OnTimer) timer->OnTimer();
}
