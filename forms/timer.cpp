/*
 * Keeps a timer's settings and runs its ticks; a changed setting takes effect through Restart,
 * which each platform supplies.
 */
#include "forms/timer.h"

void TTimer::SetEnabled(bool value) {
  enabled_ = value;
  Restart();
}

void TTimer::SetInterval(unsigned milliseconds) {
  interval_ = milliseconds;
  Restart();
}

void (*TTimer::AfterTick)() = nullptr;
bool TTimer::ticking_ = false;

void TTimer::Tick(TTimer* timer) {
  ticking_ = true;
  try {
    if (timer->OnTimer) timer->OnTimer();
  } catch (...) {
    // A throwing handler must not leave Ticking() true; AfterTick is skipped then.
    ticking_ = false;
    throw;
  }
  ticking_ = false;
  if (AfterTick) AfterTick();
}
