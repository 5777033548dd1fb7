#include "forms/timer.h"

#include <glib.h>

TTimer::~TTimer() {
  if (source_) g_source_remove(source_);
}

void TTimer::SetEnabled(bool value) {
  enabled_ = value;
  Restart();
}

void TTimer::SetInterval(unsigned milliseconds) {
  interval_ = milliseconds;
  Restart();
}

void TTimer::Restart() {
  if (source_) g_source_remove(source_);
  source_ = 0;
  if (enabled_ && interval_ > 0) source_ = g_timeout_add(interval_, reinterpret_cast<GSourceFunc>(&TTimer::Tick), this);
}

int TTimer::Tick(void* self) {
  TTimer* timer = static_cast<TTimer*>(self);
  if (timer->OnTimer) timer->OnTimer();
  return G_SOURCE_CONTINUE;
}
