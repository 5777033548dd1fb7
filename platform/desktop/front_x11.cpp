// Another process's windows to the front on X11: found by the _NET_WM_PID
// property GDK sets on every top-level window, raised in their stacking
// order, the topmost also asked of the window manager (_NET_ACTIVE_WINDOW),
// which may raise only what it is asked for.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

#include "platform/desktop/desktop.h"

namespace {

bool HasProcessId(Display* display, Window window, Atom pidAtom, uint64_t processId) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool read = XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                       &after, &data) == Success;
  const bool matches = read && data && type == XA_CARDINAL && format == 32 && count == 1 &&
                       static_cast<uint64_t>(*reinterpret_cast<unsigned long*>(data)) == processId;
  if (data) XFree(data);
  return matches;
}

bool IsShown(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

std::vector<Window> Children(Display* display, Window window) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  std::vector<Window> result;
  if (XQueryTree(display, window, &root, &parent, &children, &count) && children)
    result.assign(children, children + count);
  if (children) XFree(children);
  return result;
}

}  // namespace

bool BringProcessWindowsToFront(uint64_t processId) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
  const Window root = DefaultRootWindow(display);
  // Each found window with what stands at the root for it: itself, or the
  // frame a reparenting window manager put around it. Bottom to top.
  struct Found {
    Window client, top;
  };
  std::vector<Found> found;
  if (pidAtom != None) {
    for (const Window top : Children(display, root)) {
      if (!IsShown(display, top)) continue;
      if (HasProcessId(display, top, pidAtom, processId)) {
        found.push_back({top, top});
        continue;
      }
      for (const Window child : Children(display, top))
        if (HasProcessId(display, child, pidAtom, processId) && IsShown(display, child)) found.push_back({child, top});
    }
  }
  for (const Found& window : found) XRaiseWindow(display, window.top);
  if (!found.empty()) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = found.back().client;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // from an application
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return !found.empty();
}
