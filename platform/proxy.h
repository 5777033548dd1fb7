// The proxy the player chose in the system's settings, handed to libcurl.
// libcurl reads the environment's proxy variables by itself, and on the
// desktop that is all there is; on Windows the player's choice lives in the
// system's settings, which libcurl never reads. The parsing and the choice
// are portable, so the desktop's tests cover them; only reading the settings
// and running the automatic lookup are Windows' (proxy_win32.cpp).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What of a request's address a proxy choice depends on. The host is in lower
// case, an IPv6 address without its brackets; the port is the scheme's
// default when the address names none.
struct ProxyTarget {
  std::string scheme, host;
  int port = 0;
  // "scheme://host:port": the unit a choice is made and kept for.
  std::string Origin() const;
};
// False for an address without "scheme://" and a host.
[[nodiscard]] bool ParseProxyTarget(std::string_view url, ProxyTarget& target);

// The libcurl proxy (CURLOPT_PROXY) that a Windows proxy list names for
// `scheme`: "host:port" for every scheme, or per scheme
// "http=host:port;https=host:port" (a "socks=" entry serving the schemes
// without one of their own), entries apart by ';' or blanks, the first of
// several taken. Empty when the list names none for the scheme: a direct
// connection.
std::string ProxyFromList(std::string_view list, std::string_view scheme);

// Whether a Windows bypass list ("<local>;*.example.com;10.*;http://a.b:8080")
// sends the target past the proxy. "<local>" stands for every host name
// without a dot.
bool BypassesProxy(std::string_view bypass, const ProxyTarget& target);

// The environment variables libcurl takes a proxy from for `scheme`, in the
// order it reads them (an empty value counts as none). The upper-case
// HTTP_PROXY is left out as libcurl leaves it out; Windows' names ignore
// case, so there it is read all the same.
std::vector<std::string> ProxyVariables(std::string_view scheme);

// The current user's proxy settings, as Windows gives them.
struct SystemProxySettings {
  bool autoDetect = false;    // WPAD
  std::string autoConfigUrl;  // the PAC script's address
  std::string proxy, bypass;  // the fixed proxy list and its bypass list
};

// What an automatic lookup answered: a proxy list (empty for a direct
// connection) and a bypass list.
struct AutomaticProxy {
  std::string proxy, bypass;
};
enum class AutomaticSource { Detection, Script };
// Runs one automatic lookup; nothing when it failed.
using AutomaticLookup = std::function<std::optional<AutomaticProxy>(AutomaticSource)>;

// The libcurl proxy for the target as Windows' own programs choose it:
// detection first, then the script; the first that answers decides, and
// when both fail (or none is set) the fixed proxy with its bypass list does.
// Empty: a direct connection.
std::string ChooseProxy(const SystemProxySettings& settings, const ProxyTarget& target, const AutomaticLookup& lookUp);

// The system's proxy for one address, looked up afresh; empty when libcurl
// is left to choose (a proxy variable it reads is set, the system names no
// proxy, or the platform keeps no proxy settings of its own). Every call
// may cost a network lookup: use SystemProxy.
std::string SystemProxyFor(const std::string& url);

// The system's proxy per server origin, looked up once and kept: a run asks
// for every request, the lookup runs once a server. Any thread.
class SystemProxy {
 public:
  using Lookup = std::function<std::string(const std::string& url)>;
  explicit SystemProxy(Lookup lookUp = SystemProxyFor) : lookUp_(std::move(lookUp)) {}
  std::string For(const std::string& url);

 private:
  Lookup lookUp_;
  std::mutex lock_;
  std::map<std::string, std::string> chosen_;  // by origin
};
