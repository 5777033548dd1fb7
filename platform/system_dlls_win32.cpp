// System DLLs come from the system folder only.
//
// The launcher lives in the game folder, which it fills from the server's
// list: a crypt32.dll put there must never run. Windows looks for a DLL that
// is not a "known DLL" in the program's folder first, so every such DLL is
// delay-loaded (platform/delay_import_win32.cmake), leaving only known DLLs
// for the loader to resolve before any of our code runs, and is loaded here,
// by the system folder's full path, at its first call.
//
// Where the system has SetDefaultDllDirectories (Windows 8 and later; Windows
// 7 with KB2533623), every later load by name, the system's own included, is
// limited to the system folder as well. Without it the current folder is at
// least taken out of the search, and the delay-loaded DLLs still come from
// the system folder; other loads by name keep the program's folder first.
//
// The load configuration's DependentLoadFlags would cover static imports, but
// only from Windows 10 1607 on; Wine 8 ignores it, and GNU ld 2.40 does not
// fill the load configuration directory.
#include "platform/system_dlls.h"

#include <delayimp.h>

#include <atomic>
#include <cstdint>

namespace {

std::atomic<bool> systemFolderOnly{false};

// Runs before every other static constructor of the program (the earliest
// priority there is), so nothing of ours loads a DLL by name before it.
__attribute__((constructor(101))) void LimitDllSearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  // Resolved at run time: imported, it would keep the program from starting
  // on a Windows 7 without the update.
  const auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  systemFolderOnly = setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!systemFolderOnly) SetDllDirectoryW(L"");
}

// Called by the delay-load helper on whichever thread first calls into a
// delayed DLL.
FARPROC WINAPI DelayLoadNotice(unsigned notice, PDelayLoadInfo info) {
  if (notice != dliNotePreLoadLibrary) return nullptr;
  HMODULE module = LoadSystemLibrary(info->szDll);
  if (!module) {
    // The helper's own failure, raised here: handed back no module, it would
    // look for the DLL by name, the program's folder first.
    ULONG_PTR arguments[1] = {reinterpret_cast<ULONG_PTR>(info)};
    RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 1, arguments);
  }
  return reinterpret_cast<FARPROC>(reinterpret_cast<std::uintptr_t>(module));
}

}  // namespace

// The system folder's copy of `name`, its own dependencies searched from
// there too.
HMODULE LoadSystemLibrary(const char* name) {
  wchar_t path[MAX_PATH + 64];
  const UINT folder = GetSystemDirectoryW(path, MAX_PATH);
  if (folder == 0 || folder >= MAX_PATH) return nullptr;
  UINT at = folder;
  path[at++] = L'\\';
  for (; *name; ++name) {
    if (at + 1 >= sizeof path / sizeof path[0]) return nullptr;
    path[at++] = static_cast<wchar_t>(static_cast<unsigned char>(*name));
  }
  path[at] = L'\0';
  return LoadLibraryExW(path, nullptr, systemFolderOnly ? LOAD_LIBRARY_SEARCH_SYSTEM32 : LOAD_WITH_ALTERED_SEARCH_PATH);
}

// The delay-load helper's hook, by the name it looks for (declared by
// delayimp.h with C linkage).
PfnDliHook __pfnDliNotifyHook2 = DelayLoadNotice;
