// The system's headers for the WebBrowser control (IWebBrowser2, its
// DWebBrowserEvents2 and the OLE container interfaces). They declare the
// READYSTATE_ names that forms/host/webbrowser.h declares for the units:
// while they are read those are renamed to SYSTEM_READYSTATE_..., so both
// can be seen in one file. Include this before any other header that could
// bring them.
#pragma once

#include "platform/win32.h"

#define READYSTATE_UNINITIALIZED SYSTEM_READYSTATE_UNINITIALIZED
#define READYSTATE_LOADING SYSTEM_READYSTATE_LOADING
#define READYSTATE_LOADED SYSTEM_READYSTATE_LOADED
#define READYSTATE_INTERACTIVE SYSTEM_READYSTATE_INTERACTIVE
#define READYSTATE_COMPLETE SYSTEM_READYSTATE_COMPLETE
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"  // COM interfaces are released, never deleted
#include <ole2.h>
#include <ocidl.h>
#include <exdisp.h>
#include <exdispid.h>
#pragma GCC diagnostic pop
#undef READYSTATE_UNINITIALIZED
#undef READYSTATE_LOADING
#undef READYSTATE_LOADED
#undef READYSTATE_INTERACTIVE
#undef READYSTATE_COMPLETE
