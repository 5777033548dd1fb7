#include "forms/timer.h"

#include <windows.h>

#include <map>

namespace {

// The thread's timers by id: SetTimer without a window calls back with the
// id only. Main thread only, like the timers.
std::map<UINT_PTR, TTimer*>& Running() {
  static std::map<UINT_PTR, TTimer*> timers;
  return timers;
}

// The system's calling convention: 32-bit Windows calls timer procedures
// as stdcall.
void CALLBACK TimerTick(HWND, UINT, UINT_PTR id, DWORD) {
  const auto found = Running().find(id);
  if (found != Running().end()) TTimer::Tick(found->second);
}

}  // namespace

TTimer::~TTimer() {
  if (!source_) return;
  KillTimer(nullptr, source_);
  Running().erase(source_);
}

void TTimer::Restart() {
  if (source_) {
    KillTimer(nullptr, source_);
    Running().erase(source_);
  }
  source_ = 0;
  if (!enabled_ || interval_ == 0) return;
  source_ = SetTimer(nullptr, 0, interval_, TimerTick);
  if (source_) Running()[source_] = this;
}
