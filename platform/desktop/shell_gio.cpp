/*
 * Opens addresses and finds the user's folders through GIO and GLib; a handler, once set, receives
 * the addresses instead of the desktop.
 */
#include <gio/gio.h>

#include "platform/desktop/desktop.h"

namespace {
std::function<void(const std::string&)> shellOpenHandler;  // main thread only
}  // namespace

void SetShellOpenHandler(std::function<void(const std::string& uri)> handler) {
  shellOpenHandler = std::move(handler);
}

void ShellOpen(const std::string& uri) {
  if (shellOpenHandler) return shellOpenHandler(uri);
  GError* error = nullptr;
  g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  // Frees the error a failed launch leaves; does nothing while it is null.
  g_clear_error(&error);
}

std::string UserDesktopFolder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  // GLib returns null when no desktop folder is configured.
  return folder ? folder : std::string(g_get_home_dir()) + "/Desktop";
}

std::string UserDataFolder() { return g_get_user_data_dir(); }
