/*
 * Sends a message box to the installed handler, or to the system's own box when none is set. A
 * mutex guards the shared handler while it is read or swapped.
 */
#include "platform/messagebox.h"

#include <cstdio>
#include <mutex>

#include "platform/strings.h"

namespace {

std::mutex handlerLock;
MessageBoxHandler handler;

}  // namespace

int PrintToStandardError(const std::u16string& text, const std::u16string& caption, unsigned flags) {
  // The mask isolates the icon bits: 0x30 prints "warning", while 0x40 or no icon prints
  // "message".
  const char* kind = (flags & 0xF0) == MB_ICONERROR     ? "error"
                     : (flags & 0xF0) == MB_ICONWARNING ? "warning"
                                                        : "message";
  std::fprintf(stderr, "[%s] %s: %s\n", kind, Utf16ToUtf8(caption).c_str(), Utf16ToUtf8(text).c_str());
  std::fflush(stderr);
  return IDOK;
}

int MessageBox(const std::u16string& text, const std::u16string& caption, unsigned flags) {
  // Calling a copy keeps the lock free while a box stays open, so the handler may itself show
  // another.
  MessageBoxHandler current;
  {
    std::lock_guard lock(handlerLock);
    current = handler;
  }
  return current ? current(text, caption, flags) : ShowSystemBox(text, caption, flags);
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler next) {
  std::lock_guard lock(handlerLock);
  std::swap(handler, next);
  return next;
}

void ShowException(const std::u16string& message) { MessageBox(message, u"Launcher", MB_ICONERROR); }
