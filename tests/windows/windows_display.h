// Whether this Wine session can make windows. A session started without a
// display cannot (the test command's Windows build runs its tests so); the
// tests that need windows skip themselves there and run on a virtual
// display from tests/gui/launcher_inprocess_wine_test.cpp instead.
#pragma once

#include "platform/win32.h"

inline bool WindowsCanBeMade() {
  HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (!probe) return false;
  DestroyWindow(probe);
  return true;
}

// Serves the thread's window messages for a while: the system's objects
// (the browser control) do their work through them.
inline void ServeMessagesFor(DWORD milliseconds) {
  const DWORD start = GetTickCount();
  MSG message;
  while (GetTickCount() - start < milliseconds) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(10);
  }
}
