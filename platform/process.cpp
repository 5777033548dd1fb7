// The parts of the process's services that are the same on every platform.
#include "platform/process.h"

#include <mutex>

#include "platform/files.h"

namespace {
std::mutex folderLock;
std::u16string launcherFolder;
}  // namespace

std::u16string LauncherFolder() {
  std::lock_guard guard(folderLock);
  return launcherFolder.empty() ? ExtractFilePath(ExecutablePath()) : launcherFolder;
}

void SetLauncherFolder(std::u16string folder) {
  // An empty folder stays empty, without a backslash, because LauncherFolder takes empty as "use
  // the executable's folder".
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  std::lock_guard guard(folderLock);
  launcherFolder = std::move(folder);
}

namespace {
std::mutex terminateLock;
std::function<void()> terminateHandler;
}  // namespace

void SetTerminateHandler(std::function<void()> handler) {
  std::lock_guard guard(terminateLock);
  terminateHandler = std::move(handler);
}

void TerminateApplication() {
  std::function<void()> handler;
  {
    // Copied under the lock but called after its release: a handler that calls SetTerminateHandler
    // would otherwise deadlock on terminateLock, and a slow one would block other threads here.
    std::lock_guard guard(terminateLock);
    handler = terminateHandler;
  }
  if (handler)
    handler();
  else
    Halt(0);
}
