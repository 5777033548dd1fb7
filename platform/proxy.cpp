/*
 * Decides which proxy a request goes through, from Windows-style settings, in the form libcurl
 * takes. SystemProxy::For reduces a URL to its origin and asks its lookup once per origin.
 * ChooseProxy settles which source counts (detection, script or fixed settings), lets
 * BypassesProxy rule the target out, then has ProxyFromList pick the server. An empty result means
 * that no proxy is named. The matching relies on ParseProxyTarget having put scheme and host in
 * lower case.
 */
#include "platform/proxy.h"

#include <algorithm>
#include <cctype>

#include "platform/strings.h"

namespace {

std::string Upper(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper;
}

bool AllDigits(std::string_view text) {
  // Empty text is no number, so SplitHostPort refuses "h:" with nothing after the colon.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The entries of a Windows list; empty ones dropped.
std::vector<std::string_view> Entries(std::string_view list, std::string_view separators) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find_first_of(separators, start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) entries.push_back(list.substr(start, end - start));
    // Steps over the separator; after the last entry start is size() + 1, which ends the loop.
    // "a;;b" gives "a" and "b".
    start = end + 1;
  }
  return entries;
}

// A host and an optional port ("h", "h:1", "[::1]", "[::1]:1", and a bare
// IPv6 address, whose colons are no port); false when the port is no number.
[[nodiscard]] bool SplitHostPort(std::string_view text, std::string_view& host, std::string_view& port) {
  port = {};
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    port = rest.substr(1);
    return AllDigits(port);
  }
  const std::size_t colon = text.rfind(':');
  // First and last colon differ when there are several: a bare IPv6 address, taken whole as the
  // host.
  if (colon == std::string_view::npos || text.find(':') != colon) {
    host = text;
    return true;
  }
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  return AllDigits(port);
}

int DefaultPort(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return 0;
}

// '*' stands for any run of characters; both sides in lower case.
bool Matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  // On a mismatch the latest '*' takes in one more character and matching resumes after it;
  // earlier stars need no retry. With "*.ab" against "x.a.ab", the try at the first dot fails at
  // the second one, the star grows to "x.a", and the rest matches.
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool BypassEntryMatches(std::string_view entry, const ProxyTarget& target) {
  // The colon keeps IPv6 addresses, which may hold no dot, from counting as local names.
  if (LowerCaseAscii(entry) == "<local>") return target.host.find_first_of(".:") == std::string::npos;
  if (const std::size_t separator = entry.find("://"); separator != std::string_view::npos) {
    if (LowerCaseAscii(entry.substr(0, separator)) != target.scheme) return false;
    entry.remove_prefix(separator + 3);
  }
  std::string_view host, port;
  if (!SplitHostPort(entry, host, port) || host.empty()) return false;
  // SplitHostPort let only digits through, and at most five of them can't overflow stoi. An entry
  // without a port matches every port.
  if (!port.empty() && (port.size() > 5 || std::stoi(std::string(port)) != target.port)) return false;
  return Matches(LowerCaseAscii(host), target.host);
}

}  // namespace

std::string ProxyTarget::Origin() const {
  const bool ipv6 = host.find(':') != std::string::npos;
  return scheme + "://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ParseProxyTarget(std::string_view url, ProxyTarget& target) {
  const std::size_t separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0) return false;
  const std::string scheme = LowerCaseAscii(url.substr(0, separator));
  if (!std::all_of(scheme.begin(), scheme.end(),
                   [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
    return false;
  std::string_view authority = url.substr(separator + 3);
  // The path is cut off before '@' is looked for, so that an '@' in a path or query isn't taken
  // for the end of a user name.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host, port;
  if (!SplitHostPort(authority, host, port) || host.empty()) return false;
  int number = DefaultPort(scheme);
  if (!port.empty()) {
    // The length test comes first, so stoi can't overflow; the range test then refuses "0" and
    // "99999". Without a port, a scheme other than http or https keeps port 0.
    if (port.size() > 5 || (number = std::stoi(std::string(port))) < 1 || number > 65535) return false;
  }
  // Written after the last check, so a refused URL leaves target as it was.
  target.scheme = scheme;
  target.host = LowerCaseAscii(host);
  target.port = number;
  return true;
}

std::string ProxyFromList(std::string_view list, std::string_view scheme) {
  std::string_view forScheme, forAll, socks;
  for (const std::string_view entry : Entries(list, "; \t\r\n")) {
    const std::size_t equals = entry.find('=');
    // An '=' after "://" belongs to the address, not to a "scheme=" prefix. Without "://" find
    // gives npos, the largest value, so "http=h:1" still counts as per-scheme.
    if (equals == std::string_view::npos || equals > entry.find("://")) {
      if (forAll.empty() && LowerCaseAscii(entry) != "direct") forAll = entry;
      continue;
    }
    const std::string name = LowerCaseAscii(entry.substr(0, equals));
    const std::string_view server = entry.substr(equals + 1);
    if (server.empty()) continue;
    if (name == LowerCaseAscii(scheme) && forScheme.empty()) forScheme = server;
    if (name == "socks" && socks.empty()) socks = server;
  }
  std::string_view server = !forScheme.empty() ? forScheme : forAll;
  std::string_view type = "http://";
  if (server.empty()) {
    server = socks;
    type = "socks4://";  // what Windows speaks to a "socks=" proxy
  }
  if (server.empty()) return {};
  if (server.find("://") != std::string_view::npos) return std::string(server);
  return std::string(type) + std::string(server);
}

bool BypassesProxy(std::string_view bypass, const ProxyTarget& target) {
  // Commas separate entries here, though not in ProxyFromList.
  const std::vector<std::string_view> entries = Entries(bypass, "; \t\r\n,");
  return std::any_of(entries.begin(), entries.end(),
                     [&](std::string_view entry) { return BypassEntryMatches(entry, target); });
}

std::vector<std::string> ProxyVariables(std::string_view scheme) {
  // "https" gives https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY; "http" gives the same pattern
  // without HTTP_PROXY.
  const std::string own = LowerCaseAscii(scheme) + "_proxy";
  std::vector<std::string> names{own};
  // An upper-case HTTP_PROXY can come from a request's "Proxy:" header in a
  // CGI program's environment: libcurl never reads it.
  if (own != "http_proxy") names.push_back(Upper(own));
  names.insert(names.end(), {"all_proxy", "ALL_PROXY"});
  return names;
}

std::string ChooseProxy(const SystemProxySettings& settings, const ProxyTarget& target, const AutomaticLookup& lookUp) {
  // No value means the lookup failed and the next source is tried. A value with an empty proxy is
  // an answer, a direct connection, and stops the search.
  std::optional<AutomaticProxy> automatic;
  if (settings.autoDetect) automatic = lookUp(AutomaticSource::Detection);
  if (!automatic && !settings.autoConfigUrl.empty()) automatic = lookUp(AutomaticSource::Script);
  // A failed automatic lookup falls back to the fixed proxy, as Windows' own
  // programs do: a player whose script is unreachable still gets through
  // where the fixed proxy is the way out.
  const AutomaticProxy chosen = automatic.value_or(AutomaticProxy{settings.proxy, settings.bypass});
  if (chosen.proxy.empty() || BypassesProxy(chosen.bypass, target)) return {};
  return ProxyFromList(chosen.proxy, target.scheme);
}

std::string SystemProxy::For(const std::string& url) {
  ProxyTarget target;
  if (!ParseProxyTarget(url, target)) return {};
  const std::string origin = target.Origin();
  // Held during the lookup too, so threads asking for the same origin wait for one answer instead
  // of each looking it up; other origins wait as well. lookUp_ must therefore not call For on this
  // object.
  std::lock_guard guard(lock_);
  const auto found = chosen_.find(origin);
  if (found != chosen_.end()) return found->second;
  // An empty answer is kept like any other. The lookup sees the first URL asked for, and its
  // result then serves every URL of that origin.
  return chosen_.emplace(origin, lookUp_(url)).first->second;
}
