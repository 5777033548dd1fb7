#include <gio/gio.h>

#include "platform/desktop/desktop.h"

void ShellOpen(const std::string& uri) {
  GError* error = nullptr;
  g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  g_clear_error(&error);
}
