/*
 * Checks taskbar progress as other programs on the session bus see it. A dbus-daemon started for
 * the test provides the bus, a separate listener connection collects the Update signals into a
 * vector, and the progress object sends them. The order matters: the bus address must be in the
 * environment before the object is created, and the subscription must be active before it sends.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"

namespace {

// A private session bus for the test, stopped when the test ends.
class PrivateBus {
 public:
  // Starts the daemon as a child and reads its address from a pipe. On failure the address stays
  // empty, which the test checks.
  PrivateBus() {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      // With --nofork the daemon keeps the forked process id, so the destructor's signal reaches
      // it.
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address", nullptr);
      // Ends a child whose exec failed at once, without running the test program's exit handlers a
      // second time.
      _exit(127);
    }
    // The parent must drop its write end, or fgets would wait forever if the child died without
    // printing.
    close(out[1]);
    FILE* reader = fdopen(out[0], "r");
    char line[512] = {};
    if (reader && fgets(line, sizeof line, reader)) address_ = line;
    if (reader) fclose(reader);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
  }
  ~PrivateBus() {
    // A pid of -1 passed to kill would signal every process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

struct Update {
  std::string appUri;
  // Stays at -1 when a signal carries no progress.
  double progress = -1;
  bool visible = false;
};

void OnUpdate(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
              gpointer user) {
  Update update;
  const gchar* uri = nullptr;
  GVariantIter* properties = nullptr;
  // The &s strings are borrowed from parameters, so the URI is copied before the callback returns.
  g_variant_get(parameters, "(&sa{sv})", &uri, &properties);
  update.appUri = uri;
  const gchar* key;
  GVariant* value;
  // g_variant_iter_loop frees each value on the next round, so the body must not unref it.
  while (g_variant_iter_loop(properties, "{&sv}", &key, &value)) {
    if (std::string(key) == "progress") update.progress = g_variant_get_double(value);
    if (std::string(key) == "progress-visible") update.visible = g_variant_get_boolean(value);
  }
  g_variant_iter_free(properties);
  static_cast<std::vector<Update>*>(user)->push_back(update);
}

TEST(TaskbarProgress, NoneWithoutSessionBus) {
  const char* saved = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because changing the environment may invalidate the pointer from g_getenv.
  std::string keep = saved ? saved : "";
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(CreateTaskbarProgress("launcher.desktop"), nullptr);
  if (saved) g_setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), TRUE);
}

TEST(TaskbarProgress, SendsLauncherEntryUpdates) {
  PrivateBus bus;
  ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
  g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), TRUE);

  GError* error = nullptr;
  GDBusConnection* listener = g_dbus_connection_new_for_address_sync(
      bus.Address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(listener, nullptr) << (error ? error->message : "");
  std::vector<Update> updates;
  g_dbus_connection_signal_subscribe(listener, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr,
                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnUpdate, &updates, nullptr);
  // The subscription's match rule must reach the bus before anything is sent.
  g_dbus_connection_flush_sync(listener, nullptr, nullptr);
  // The reply is the barrier: the bus handles one connection's messages in order, so once GetId is
  // answered the match rule is in place. The id itself is not used.
  GVariant* ping = g_dbus_connection_call_sync(listener, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (ping) g_variant_unref(ping);

  {
    auto taskbar = CreateTaskbarProgress("launcher.desktop");
    ASSERT_NE(taskbar, nullptr);
    taskbar->SetProgressState(TBPF_NORMAL);
    taskbar->SetProgressValue(25, 100);
    taskbar->SetProgressState(TBPF_NOPROGRESS);
  }
  // Signals are dispatched to OnUpdate only inside these iterations; the deadline keeps a missing
  // signal from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (updates.size() < 3 && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[0].appUri, "application://launcher.desktop");
  EXPECT_TRUE(updates[0].visible);
  // 25 of 100 is sent as the fraction 0.25.
  EXPECT_DOUBLE_EQ(updates[1].progress, 0.25);
  EXPECT_TRUE(updates[1].visible);
  EXPECT_FALSE(updates[2].visible);
  g_object_unref(listener);
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
