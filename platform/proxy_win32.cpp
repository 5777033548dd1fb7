#include "platform/proxy.h"

#include "platform/win32.h"
// After windows.h; only its types and constants are used: the functions
// come from the library loaded below.
#include <winhttp.h>

#include "platform/strings.h"
#include "platform/system_dlls.h"

namespace {

// WinHTTP is loaded at run time from the system folder alone: a static
// import would let a winhttp.dll placed beside the launcher load instead.
struct WinHttp {
  decltype(&WinHttpGetIEProxyConfigForCurrentUser) readSettings = nullptr;
  decltype(&WinHttpOpen) open = nullptr;
  decltype(&WinHttpSetTimeouts) setTimeouts = nullptr;
  decltype(&WinHttpGetProxyForUrl) lookUp = nullptr;
  decltype(&WinHttpCloseHandle) close = nullptr;

  bool Complete() const { return readSettings && open && setTimeouts && lookUp && close; }
};

template <typename Function>
void Resolve(HMODULE module, const char* name, Function& function) {
  // Through void (*)(): the one cast between function types GCC takes as meant.
  function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Loaded once and kept for the process.
const WinHttp& Library() {
  static const WinHttp library = [] {
    WinHttp loaded;
    const HMODULE module = LoadSystemLibrary("winhttp.dll");
    if (!module) return loaded;
    Resolve(module, "WinHttpGetIEProxyConfigForCurrentUser", loaded.readSettings);
    Resolve(module, "WinHttpOpen", loaded.open);
    Resolve(module, "WinHttpSetTimeouts", loaded.setTimeouts);
    Resolve(module, "WinHttpGetProxyForUrl", loaded.lookUp);
    Resolve(module, "WinHttpCloseHandle", loaded.close);
    return loaded;
  }();
  return library;
}

std::string Narrow(const wchar_t* text) {
  return text ? Utf16ToUtf8(reinterpret_cast<const char16_t*>(text)) : std::string();
}

std::wstring Wide(std::string_view text) { return WideText(Utf8ToUtf16(text)); }

// The strings WinHTTP hands over are the caller's to free.
struct Settings {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  ~Settings() {
    GlobalFree(config.lpszAutoConfigUrl);
    GlobalFree(config.lpszProxy);
    GlobalFree(config.lpszProxyBypass);
  }
};

struct ProxyInfo {
  WINHTTP_PROXY_INFO info{};
  ~ProxyInfo() {
    GlobalFree(info.lpszProxy);
    GlobalFree(info.lpszProxyBypass);
  }
};

// Whether the environment holds a proxy libcurl takes for this scheme.
// Windows reads variable names in any case, and so does libcurl's own
// lookup there (GetEnvironmentVariableA): HTTP_PROXY counts too.
bool EnvironmentNamesProxy(std::string_view scheme) {
  for (const std::string& name : ProxyVariables(scheme))
    if (GetEnvironmentVariableW(Wide(name).c_str(), nullptr, 0) > 1) return true;
  return false;
}

// One automatic lookup; nothing when it failed. The session's timeouts bound
// the script's download; detection is bounded by the system.
std::optional<AutomaticProxy> LookUpAutomatically(const WinHttp& winHttp, const std::wstring& url,
                                                  AutomaticSource source, const std::wstring& scriptUrl) {
  const HINTERNET session =
      winHttp.open(L"launcher", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return std::nullopt;
  winHttp.setTimeouts(session, 5000, 5000, 10000, 10000);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (source == AutomaticSource::Detection) {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = scriptUrl.c_str();
  }
  ProxyInfo found;
  BOOL answered = winHttp.lookUp(session, url.c_str(), &options, &found.info);
  // A script behind a server that wants the player's Windows logon: asked
  // again with it, as the documentation advises.
  if (!answered && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    options.fAutoLogonIfChallenged = TRUE;
    answered = winHttp.lookUp(session, url.c_str(), &options, &found.info);
  }
  winHttp.close(session);
  if (!answered) return std::nullopt;
  if (found.info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return AutomaticProxy{};
  return AutomaticProxy{Narrow(found.info.lpszProxy), Narrow(found.info.lpszProxyBypass)};
}

}  // namespace

std::string SystemProxyFor(const std::string& url) {
  ProxyTarget target;
  if (!ParseProxyTarget(url, target) || EnvironmentNamesProxy(target.scheme)) return {};
  const WinHttp& winHttp = Library();
  Settings settings;
  if (!winHttp.Complete() || !winHttp.readSettings(&settings.config)) return {};
  const SystemProxySettings chosen{settings.config.fAutoDetect != FALSE, Narrow(settings.config.lpszAutoConfigUrl),
                                   Narrow(settings.config.lpszProxy), Narrow(settings.config.lpszProxyBypass)};
  const std::wstring wideUrl = Wide(url), scriptUrl = Wide(chosen.autoConfigUrl);
  return ChooseProxy(chosen, target,
                     [&](AutomaticSource source) { return LookUpAutomatically(winHttp, wideUrl, source, scriptUrl); });
}
