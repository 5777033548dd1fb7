// The platform's services on the desktop: what the launcher's window needs
// beyond the core platform layer, over GTK, GIO and fontconfig on Linux
// (*_glib, *_gio, *_dbus, *_fontconfig) and over the shell and GDI on
// Windows (*_win32). Only the window target links this.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/taskbar.h"

// Main thread, once, before the first window: posted steps are served from
// the GLib main loop and message boxes become modal dialogs, shown on the
// main thread whichever thread asks. On Windows the posted steps are served
// from the message loop (message boxes are the system's own from any
// thread) and the thread enters COM's single-threaded apartment.
void InstallDesktopServices();

// Taskbar progress through the desktop's launcher entry on the session
// D-Bus (the Unity LauncherEntry "Update" signal). Null without a session bus.
// On Windows: the shell's ITaskbarList3 on the application window's button
// (the id is not used), null before Windows 7 or when the shell refuses.
std::unique_ptr<ITaskbarList3> CreateTaskbarProgress(const std::string& desktopFileId);

// Asks the desktop's default handler to open an address. The result is not
// examined: a desktop without a handler simply opens nothing.
void ShellOpen(const std::string& uri);
// Tests take the addresses instead of the desktop; an empty handler gives
// them back to the desktop.
void SetShellOpenHandler(std::function<void(const std::string& uri)> handler);

// The user's desktop folder (XDG_DESKTOP_DIR, else ~/Desktop) and data
// folder (XDG_DATA_HOME, else ~/.local/share), as file-system paths; on
// Windows the shell's desktop and application data folders, in UTF-8.
// Neither is created here.
std::string UserDesktopFolder();
std::string UserDataFolder();

// Registers a TrueType font's bytes for this process, seen by Pango (GDI on
// Windows) at once. Returns false when fontconfig (AddFontMemResourceEx)
// refuses them.
[[nodiscard]] bool AddFontMemResource(const std::string& bytes);

// Brings the windows of process `processId` (another launcher) to the front
// of the screen, in their own stacking order. Returns false when it has no
// visible window there (a console run, a process on another machine) or the
// screen cannot be reached.
[[nodiscard]] bool BringProcessWindowsToFront(uint64_t processId);
