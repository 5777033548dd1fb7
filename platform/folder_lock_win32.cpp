// The game folder's lock on Windows: a file opened for writing that no one
// else may open for writing. The system closes it when the process ends; on
// a network share the server enforces the sharing, so launchers on two
// machines exclude each other too.
#include "platform/folder_lock.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

HANDLE heldFile = INVALID_HANDLE_VALUE;  // the lock file while held

std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// The holder writes its id right after opening the file: give it a moment.
uint64_t ReadHolder(const std::wstring& path) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      char text[32] = {};
      DWORD count = 0;
      const bool read = ReadFile(file, text, sizeof text - 1, &count, nullptr) && count > 0;
      CloseHandle(file);
      char* end = nullptr;
      const unsigned long long id = read ? std::strtoull(text, &end, 10) : 0;
      if (read && end != text && *end == '\n') return id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

}  // namespace

const char kGameFolderLockName[] = ".launcher.lock";

FolderLockResult LockGameFolder(const std::u16string& folder) {
  FolderLockResult result;
  const std::string name = kGameFolderLockName;
  const std::wstring path = Wide(folder) + std::wstring(name.begin(), name.end());
  result.lockPath = std::u16string(path.begin(), path.end());
  if (heldFile != INVALID_HANDLE_VALUE) {
    result.hold = FolderHold::Taken;
    return result;
  }
  // Not inherited: the game this launcher starts must not hold the folder.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
      result.hold = FolderHold::HeldElsewhere;
      result.holder = ReadHolder(path);
    } else {
      result.error = static_cast<int>(error);
    }
    return result;
  }
  const std::string id = std::to_string(GetCurrentProcessId()) + "\n";
  DWORD written = 0;
  // The id only helps a second launcher find this one's window.
  if (SetEndOfFile(file)) (void)WriteFile(file, id.data(), static_cast<DWORD>(id.size()), &written, nullptr);
  heldFile = file;
  result.hold = FolderHold::Taken;
  return result;
}

void ReleaseGameFolder() {
  if (heldFile == INVALID_HANDLE_VALUE) return;
  CloseHandle(heldFile);
  heldFile = INVALID_HANDLE_VALUE;
}
