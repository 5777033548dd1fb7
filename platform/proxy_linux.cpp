#include "platform/proxy.h"

// libcurl reads the proxy variables itself; the desktop keeps no proxy
// settings that it would miss.
std::string SystemProxyFor(const std::string&) { return {}; }
