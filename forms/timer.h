// TTimer: a message-driven timer of the main thread (the GLib main loop on
// the desktop, the thread's message queue on Windows). Ticks run on the main
// thread while it serves its loop. An interval of 0 does not tick.
#pragma once

#include <cstdint>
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

  // Runs the timer's OnTimer: the platform's timer callback calls it.
  static void Tick(TTimer* timer);
  // Runs after every tick: the form host puts what a tick changed on the
  // screen in the same turn of the message loop.
  static void (*AfterTick)();
  // True while a tick runs.
  static bool Ticking() { return ticking_; }

 private:
  void Restart();

  static bool ticking_;

  bool enabled_ = false;
  unsigned interval_ = 1000;
  uintptr_t source_ = 0;  // the running timer's handle, 0 when stopped
};
