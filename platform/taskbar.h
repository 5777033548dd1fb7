// The taskbar progress interface the update runs report to. The window
// provides one where the desktop has taskbar progress; elsewhere the slot
// holds none and every call is skipped.
#pragma once

#include <cstdint>

enum TaskbarProgressState : int {
  TBPF_NOPROGRESS = 0,
  TBPF_NORMAL = 2,
};

class ITaskbarList3 {
 public:
  virtual ~ITaskbarList3() = default;
  // Progress of the application's main window.
  virtual void SetProgressValue(uint64_t completed, uint64_t total) = 0;
  virtual void SetProgressState(int state) = 0;
};
