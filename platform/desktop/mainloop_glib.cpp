// Serving the main thread's posted steps from the GLib main loop, and
// message boxes as modal GTK dialogs.
#include <gtk/gtk.h>

#include <atomic>

#include "platform/desktop/desktop.h"
#include "platform/mainthread.h"
#include "platform/messagebox.h"
#include "platform/strings.h"
#include "platform/thread.h"

namespace {

std::atomic<bool> serveScheduled{false};

gboolean ServePosted(gpointer) {
  serveScheduled = false;  // a step posted from now on schedules another pass
  MainThread::ServePending();
  return G_SOURCE_REMOVE;
}

// Runs on any thread; one pending idle source at a time is enough.
void ScheduleServe() {
  if (!serveScheduled.exchange(true)) g_idle_add_full(G_PRIORITY_DEFAULT, ServePosted, nullptr, nullptr);
}

GtkMessageType MessageType(unsigned flags) {
  switch (flags & 0xF0) {
    case MB_ICONERROR:
      return GTK_MESSAGE_ERROR;
    case MB_ICONWARNING:
      return GTK_MESSAGE_WARNING;
    case MB_ICONINFORMATION:
      return GTK_MESSAGE_INFO;
    default:
      return GTK_MESSAGE_OTHER;
  }
}

// Main thread only: a modal dialog with no owner window.
int ShowDialog(const std::u16string& text, const std::u16string& caption, unsigned flags) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, MessageType(flags), GTK_BUTTONS_OK, "%s", Utf16ToUtf8(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), Utf16ToUtf8(caption).c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return IDOK;
}

}  // namespace

void InstallDesktopServices() {
  MainThread::Bind();
  MainThread::SetWakeupHook(ScheduleServe);
  ScheduleServe();  // steps posted before the hook existed
  SetMessageBoxHandler([](const std::u16string& text, const std::u16string& caption, unsigned flags) {
    int answer = IDOK;
    // Another thread waits here until the user closes the box.
    TThread::Synchronize([&] { answer = ShowDialog(text, caption, flags); });
    return answer;
  });
}
