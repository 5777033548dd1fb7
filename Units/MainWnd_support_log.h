// Unit MainWnd, support log: the window's launcher-log.txt when the
// operator stamped it (Skinwright --support-log 1). Main thread.
#pragma once

#include "Units/DownloaderThread/run/support_log.h"

// Opens the log in the folder of data.dat (made when missing, as the run
// would), logs every message box from then on and a first line naming the
// server. Does nothing unless AppSettings.branding.supportLog; a log that
// cannot be opened is none, and the window works as without it.
void OpenSupportLog();
// The open log, or null.
TSupportLog* WindowSupportLog();
