// Taskbar progress over the session D-Bus: the LauncherEntry "Update"
// signal that docks and task bars of the desktop listen to.
#include <gio/gio.h>

#include "platform/desktop/desktop.h"

namespace {

class TLauncherEntryProgress : public ITaskbarList3 {
 public:
  TLauncherEntryProgress(GDBusConnection* bus, std::string desktopFileId)
      : bus_(bus), appUri_("application://" + std::move(desktopFileId)) {}
  ~TLauncherEntryProgress() override { g_object_unref(bus_); }

  void SetProgressValue(uint64_t completed, uint64_t total) override {
    progress_ = total == 0 ? 0.0 : static_cast<double>(completed) / static_cast<double>(total);
    if (progress_ > 1.0) progress_ = 1.0;
    Emit();
  }
  void SetProgressState(int state) override {
    visible_ = state != TBPF_NOPROGRESS;
    Emit();
  }

 private:
  void Emit() {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(progress_));
    g_variant_builder_add(&properties, "{sv}", "progress-visible", g_variant_new_boolean(visible_));
    g_dbus_connection_emit_signal(bus_, nullptr, "/com/canonical/unity/launcherentry/launcher",
                                  "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", appUri_.c_str(), &properties), nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  GDBusConnection* bus_;
  std::string appUri_;
  double progress_ = 0;
  bool visible_ = false;
};

}  // namespace

std::unique_ptr<ITaskbarList3> CreateTaskbarProgress(const std::string& desktopFileId) {
  // Without a session bus address there is nobody to tell; do not let GIO
  // try to autolaunch one.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return nullptr;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return nullptr;
  }
  return std::make_unique<TLauncherEntryProgress>(bus, desktopFileId);
}
