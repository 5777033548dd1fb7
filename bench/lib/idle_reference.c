/* The reference of bench/idle: the least any X client showing the launcher's
 * idle animation can cost. One window of the launcher's size with the
 * screen's visual; every 30 ms, one of 45 frames of 162 x 37 pixels is put
 * into it with a bare XPutImage, and the X connection is served in between.
 * No toolkit, no composing, no shapes.
 *   idle_reference        (DISPLAY names the X server; runs until killed) */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

enum { kWidth = 162, kHeight = 37, kFrames = 45, kIntervalMs = 30 };

static int64_t NowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (!display) return 1;
  const int screen = DefaultScreen(display);
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 1050, 545, 0, 0, 0);
  XSelectInput(display, window, ExposureMask);
  XMapWindow(display, window);
  GC gc = XCreateGC(display, window, 0, NULL);
  uint32_t* frames = malloc(sizeof(uint32_t) * kWidth * kHeight * kFrames);
  if (!frames) return 1;
  for (int i = 0; i < kWidth * kHeight * kFrames; ++i) frames[i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8);
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), (unsigned)DefaultDepth(display, screen),
                               ZPixmap, 0, NULL, kWidth, kHeight, 32, 0);
  if (!image) return 1;
  struct pollfd connection = {ConnectionNumber(display), POLLIN, 0};
  int64_t next = NowMs() + kIntervalMs;
  for (unsigned frame = 0;; frame = (frame + 1) % kFrames) {
    for (int64_t now = NowMs(); now < next; now = NowMs()) {
      poll(&connection, 1, (int)(next - now));
      while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
      }
    }
    next += kIntervalMs;
    image->data = (char*)(frames + (size_t)frame * kWidth * kHeight);
    XPutImage(display, window, gc, image, 0, 0, 455, 378, kWidth, kHeight);
    XFlush(display);
  }
}
