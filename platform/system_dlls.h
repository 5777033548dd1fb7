// Windows only: system DLLs loaded by the system folder's full path, never
// from the program's folder (the game folder, which the server's list fills).
#pragma once

#ifdef _WIN32
#include "platform/win32.h"

// The system folder's copy of `name` ("winhttp.dll"), with its own
// dependencies searched from there too; null when it cannot be loaded.
[[nodiscard]] HMODULE LoadSystemLibrary(const char* name);
#endif
