// TTimer: a message-driven timer over the GLib main loop of the main thread.
// Ticks run on the thread that serves the default main context. An interval
// of 0 does not tick.
#pragma once

#include <functional>

class TTimer {
 public:
  TTimer() = default;
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  unsigned Interval() const { return interval_; }
  // Restarts the count of a running timer.
  void SetInterval(unsigned milliseconds);

  std::function<void()> OnTimer;

 private:
  void Restart();
  static int Tick(void* self);

  bool enabled_ = false;
  unsigned interval_ = 1000;
  unsigned source_ = 0;
};
