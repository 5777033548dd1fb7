// The platform's services on a GTK desktop: what the launcher's window needs
// beyond the core platform layer. Only the window target links this.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/taskbar.h"

// Main thread, once, before the first window: posted steps are served from
// the GLib main loop and message boxes become modal dialogs, shown on the
// main thread whichever thread asks.
void InstallDesktopServices();

// Taskbar progress through the desktop's launcher entry on the session
// D-Bus (the Unity LauncherEntry "Update" signal). Null without a session bus.
std::unique_ptr<ITaskbarList3> CreateTaskbarProgress(const std::string& desktopFileId);

// Asks the desktop's default handler to open an address. The result is not
// examined: a desktop without a handler simply opens nothing.
void ShellOpen(const std::string& uri);
// Tests take the addresses instead of the desktop; an empty handler gives
// them back to the desktop.
void SetShellOpenHandler(std::function<void(const std::string& uri)> handler);

// The user's desktop folder (XDG_DESKTOP_DIR, else ~/Desktop) and data
// folder (XDG_DATA_HOME, else ~/.local/share), as file-system paths. Neither
// is created here.
std::string UserDesktopFolder();
std::string UserDataFolder();

// Registers a TrueType font's bytes for this process, seen by Pango at once.
// Returns false when fontconfig refuses them.
bool AddFontMemResource(const std::string& bytes);
