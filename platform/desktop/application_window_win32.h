// The application's window on Windows: the first visible top-level window
// of the main thread that has no owner, the one that carries the taskbar
// button (the launcher's background layer). Null before it is shown or
// before InstallDesktopServices.
#pragma once

#include "platform/win32.h"

HWND ApplicationWindow();
