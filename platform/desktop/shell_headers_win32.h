// The shell's headers (shobjidl.h, shlobj.h, shellapi.h) for the Windows
// files of the desktop services. The shell declares an ITaskbarList3 and the
// TBPF_ states, names that platform/taskbar.h declares for the units: while
// its headers are read they are renamed to SystemTaskbarList3 and
// SYSTEM_TBPF_..., so both can be seen in one file. Include this before any
// other header that could bring the shell's.
#pragma once

#include "platform/win32.h"

#define ITaskbarList3 SystemTaskbarList3
#define TBPF_NOPROGRESS SYSTEM_TBPF_NOPROGRESS
#define TBPF_NORMAL SYSTEM_TBPF_NORMAL
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"  // COM interfaces are released, never deleted
#include <shobjidl.h>
#include <shlobj.h>
#include <shellapi.h>
#pragma GCC diagnostic pop
#undef ITaskbarList3
#undef TBPF_NOPROGRESS
#undef TBPF_NORMAL
