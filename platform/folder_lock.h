// One run per game folder. A launcher takes its folder before it touches
// anything in it and holds it for the rest of its life; a second launcher
// on the same folder finds it held and leaves the folder alone. The hold
// belongs to the process: it ends when the process ends, however it ends (a
// killed launcher never blocks the next start).
//
// On Linux the hold is an open-file-description write lock (fcntl
// F_OFD_SETLK) on the file ".launcher\lock" in the folder, a name no
// manifest path can produce (a backslash inside a name). On Windows it is the
// file ".launcher.lock" opened for writing with no write sharing. The file
// stays when its holder ends; only the hold goes. It holds the holder's
// process id, so that a second launcher can find the first one's window.
#pragma once

#include "platform/win32.h"  // first: takes back windows.h names that are ours

#include <cstdint>
#include <string>

// The lock file's name in the folder (the file system's form).
extern const char kGameFolderLockName[];

enum class FolderHold {
  Taken,         // this process holds the folder now
  HeldElsewhere, // another process holds it
  Unavailable,   // the lock cannot be taken here (see `error`): go on without it
};

struct FolderLockResult {
  FolderHold hold = FolderHold::Unavailable;
  int error = 0;           // why it is Unavailable: the system's error number
  uint64_t holder = 0;     // HeldElsewhere: the holder's process id, 0 when unknown
  std::u16string lockPath; // the lock file, as messages show it
};

// Takes the lock of `folder` (the system's form, ending with a backslash) for
// the rest of the process's life. Main thread, once. A second call while held
// returns Taken at once.
[[nodiscard]] FolderLockResult LockGameFolder(const std::u16string& folder);

// Lets the folder go before the process ends: only where this process hands
// the folder to a program it starts (the self-update's script, which starts
// the new launcher while this one may still be ending). Any thread, after
// LockGameFolder has returned.
void ReleaseGameFolder();
