// Message boxes with no owner window, callable from any thread. Who shows
// them is decided once per process: the window shows a modal dialog on the
// main thread, the console front-end prints to standard error, tests record.
#pragma once

#include "platform/win32.h"  // first: takes back windows.h names that are ours

#include <functional>
#include <string>

enum MessageBoxFlags : unsigned {
  MB_OK = 0x00,
  MB_ICONERROR = 0x10,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
};

inline constexpr int IDOK = 1;

using MessageBoxHandler =
    std::function<int(const std::u16string& text, const std::u16string& caption, unsigned flags)>;

// Shows the box through the installed handler and returns its answer; the
// calling thread waits until the box is closed.
int MessageBox(const std::u16string& text, const std::u16string& caption, unsigned flags);

// Installs a handler and returns the previous one. Without a handler, boxes
// are the system's own: printed to standard error on POSIX systems (the
// desktop installs its dialogs), MessageBoxW with no owner on Windows.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// The two kinds of box without a handler.
int PrintToStandardError(const std::u16string& text, const std::u16string& caption, unsigned flags);
int ShowSystemBox(const std::u16string& text, const std::u16string& caption, unsigned flags);

// The standard box for an exception that escapes a window's creation or a run.
void ShowException(const std::u16string& message);
