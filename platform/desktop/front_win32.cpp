// Another process's windows to the front on Windows: its visible top-level
// windows without an owner (their owned windows come along), restored when
// minimised. A process just started by the user may set the foreground.
#include <windows.h>

#include <vector>

#include "platform/desktop/desktop.h"

namespace {

struct Search {
  DWORD processId;
  std::vector<HWND> windows;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM parameter) {
  auto& search = *reinterpret_cast<Search*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search.processId && IsWindowVisible(window) && !GetWindow(window, GW_OWNER))
    search.windows.push_back(window);
  return TRUE;
}

}  // namespace

bool BringProcessWindowsToFront(uint64_t processId) {
  Search search{static_cast<DWORD>(processId), {}};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
  for (const HWND window : search.windows) {
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
  }
  return !search.windows.empty();
}
