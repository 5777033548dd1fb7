// Serving the main thread's posted steps from the Win32 message loop: a
// message-only window hears of every post. A window message, unlike a
// thread message, is also dispatched by the loops the system runs itself
// (a window being dragged, a message box), so a run's Synchronize is served
// meanwhile.
#include "platform/win32.h"

#include <objbase.h>

#include <atomic>

#include "platform/desktop/application_window_win32.h"
#include "platform/desktop/desktop.h"
#include "platform/mainthread.h"

namespace {

constexpr UINT kServePosted = WM_APP + 1;

std::atomic<HWND> wakeWindow{nullptr};
std::atomic<bool> serveScheduled{false};
DWORD mainThreadId = 0;

LRESULT CALLBACK WakeProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kServePosted) return DefWindowProcW(hwnd, message, wParam, lParam);
  serveScheduled = false;  // a step posted from now on schedules another pass
  MainThread::ServePending();
  return 0;
}

// Runs on any thread; one pending wake-up at a time is enough.
void ScheduleServe() {
  if (serveScheduled.exchange(true)) return;
  if (!PostMessageW(wakeWindow, kServePosted, 0, 0)) serveScheduled = false;
}

BOOL CALLBACK FirstUnownedWindow(HWND window, LPARAM found) {
  if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

}  // namespace

void InstallDesktopServices() {
  MainThread::Bind();
  mainThreadId = GetCurrentThreadId();
  // The shell's objects (taskbar list, shell link) live in this apartment.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = WakeProcedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"LauncherMainThread";
  RegisterClassExW(&type);
  wakeWindow = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance,
                               nullptr);
  MainThread::SetWakeupHook(ScheduleServe);
  ScheduleServe();  // steps posted before the hook existed
}

HWND ApplicationWindow() {
  HWND found = nullptr;
  if (mainThreadId) EnumThreadWindows(mainThreadId, FirstUnownedWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}
