// windows.h as the platform layer's Windows files see it. Several of its
// names are the platform layer's own (MessageBox, MB_OK, IDOK, RT_RCDATA,
// CreateDirectory, DeleteFile, SetEnvironmentVariable, the hit-test
// answers HTNOWHERE, HTCLIENT, HTCAPTION, ...), which windows.h
// takes as macros for its A/W functions or as constants. Every platform
// header that declares such a name includes this first, so that wherever
// windows.h arrives (libcurl's header brings it too) its macros are taken
// back before our declarations and the units read the same on every
// platform. Windows' own functions stay reachable by their W names.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>

#undef CreateDirectory
#undef DeleteFile
#undef SetEnvironmentVariable
#undef MessageBox
#undef MB_OK
#undef MB_ICONERROR
#undef MB_ICONWARNING
#undef MB_ICONINFORMATION
#undef IDOK
#undef RT_STRING
#undef RT_RCDATA
#undef HTNOWHERE
#undef HTCLIENT
#undef HTCAPTION

#include <string>
#include <string_view>

// Windows' wchar_t text and the units' char16_t text are the same UTF-16
// units: these change only the type.
inline std::wstring WideText(std::u16string_view text) { return {text.begin(), text.end()}; }
inline std::u16string FromWideText(std::wstring_view text) { return {text.begin(), text.end()}; }
#endif
