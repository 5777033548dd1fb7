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
  if (!enabled_ || interval_ == 0) return;
  const auto tick = reinterpret_cast<GSourceFunc>(&TTimer::Tick);
  // Timers of whole seconds share their wake-ups (GLib fires them together
  // at the same point of each second): the window's idle buttons cost one
  // wake-up a second between them, not one each.
  if (interval_ % 1000 == 0)
    source_ = g_timeout_add_seconds(interval_ / 1000, tick, this);
  else
    source_ = g_timeout_add(interval_, tick, this);
}

int TTimer::Tick(void* self) {
  TTimer* timer = static_cast<TTimer*>(self);
  if (timer->OnTimer) timer->OnTimer();
  return G_SOURCE_CONTINUE;
}
