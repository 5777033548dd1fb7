// Taskbar progress through the shell's taskbar list (ITaskbarList3, Windows
// 7 and later) on the application window's button. The shell's interface is
// SystemTaskbarList3 here (shell_headers_win32.h tells why).
#include "platform/desktop/shell_headers_win32.h"  // first

#include "platform/desktop/application_window_win32.h"
#include "platform/desktop/desktop.h"

namespace {

class TShellTaskbarProgress : public ITaskbarList3 {
 public:
  TShellTaskbarProgress(SystemTaskbarList3* list, HWND window) : list_(list), window_(window) {}
  ~TShellTaskbarProgress() override { list_->Release(); }

  void SetProgressValue(uint64_t completed, uint64_t total) override {
    list_->SetProgressValue(window_, completed, total);
  }
  void SetProgressState(int state) override { list_->SetProgressState(window_, static_cast<TBPFLAG>(state)); }

 private:
  SystemTaskbarList3* list_;
  HWND window_;
};

// Major version above 6, or 6 with a minor version above 0. The version the
// system reports to a program without a compatibility manifest is at most
// 6.2 (Windows 8), which passes as well.
bool WindowsSevenOrLater() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExW(&version)) return false;
#pragma GCC diagnostic pop
  return version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion > 0);
}

}  // namespace

std::unique_ptr<ITaskbarList3> CreateTaskbarProgress(const std::string&) {
  if (!WindowsSevenOrLater()) return nullptr;
  SystemTaskbarList3* list = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList3,
                              reinterpret_cast<void**>(&list))) ||
      !list)
    return nullptr;
  list->HrInit();
  return std::make_unique<TShellTaskbarProgress>(list, ApplicationWindow());
}
