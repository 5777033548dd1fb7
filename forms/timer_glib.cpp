#include "forms/timer.h"

#include <glib.h>

namespace {

gboolean TickSource(gpointer timer) {
  TTimer::Tick(static_cast<TTimer*>(timer));
  return G_SOURCE_CONTINUE;
}

}  // namespace

TTimer::~TTimer() {
  if (source_) g_source_remove(source_);
}

void TTimer::Restart() {
  if (source_) g_source_remove(source_);
  source_ = 0;
  if (!enabled_ || interval_ == 0) return;
  const GSourceFunc tick = TickSource;
  // Timers of whole seconds share their wake-ups (GLib fires them together
  // at the same point of each second): the window's idle buttons cost one
  // wake-up a second between them, not one each.
  if (interval_ % 1000 == 0)
    source_ = g_timeout_add_seconds(interval_ / 1000, tick, this);
  else
    source_ = g_timeout_add(interval_, tick, this);
}

