// What the GUI tests drive real windows with: a virtual X server of their
// own, processes started on it, xdotool for the mouse and the windows, and
// screenshots read as PNG pixels. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "forms/pngimage.h"

// Xvfb on a display number it picks itself (-displayfd), 1280 x 1024 x 24,
// ready once a client got through, stopped with its children by the
// destructor.
class XvfbServer {
 public:
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  const std::string& Display() const { return display_; }

 private:
  void Start();
  pid_t pid_ = -1;
  std::string display_;
};

// A process on the virtual display, in `folder`, with the environment of
// the test plus DISPLAY and `environment` ("NAME=value"), without a session
// bus. Killed by the destructor when still running.
class DisplayProcess {
 public:
  DisplayProcess(const XvfbServer& x, std::vector<std::string> argv, const std::filesystem::path& folder,
                 const std::vector<std::string>& environment = {});
  ~DisplayProcess();
  DisplayProcess(const DisplayProcess&) = delete;
  DisplayProcess& operator=(const DisplayProcess&) = delete;

  // The exit code once the process has ended within the timeout (-1 for a
  // signal), or nothing.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

// An opaque window of one colour over the whole screen, beneath every
// window mapped after it, for as long as the object lives: what lies under
// the windows of a test with a known colour.
class Backdrop {
 public:
  Backdrop(const XvfbServer& x, TRgba colour);
  ~Backdrop();
  Backdrop(const Backdrop&) = delete;
  Backdrop& operator=(const Backdrop&) = delete;

 private:
  void* display_ = nullptr;  // the Xlib connection that keeps the window
};

// Runs a tool to its end (at most 30 s) and returns its standard output;
// throws when it fails.
std::string RunTool(const XvfbServer* x, const std::vector<std::string>& argv);

// The processes started by `pid` and by those, at any depth, as /proc
// shows them now.
std::vector<pid_t> Descendants(pid_t pid);

// Polls every 50 ms until the condition holds or the timeout passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

struct WindowGeometry {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const WindowGeometry&) const = default;
};

// Thin xdotool and ImageMagick wrappers on one display.
class Desktop {
 public:
  explicit Desktop(const XvfbServer& x) : x_(x) {}
  // Visible windows whose name matches exactly, by id.
  std::vector<std::string> Windows(const std::string& name) const;
  WindowGeometry Geometry(const std::string& window) const;
  std::string Name(const std::string& window) const;
  void Click(int x, int y) const;
  // The pointer moved to (x, y); the left button pressed or released where
  // the pointer is.
  void MoveTo(int x, int y) const;
  void Press() const;
  void Release() const;
  // Presses at `from`, moves in steps to `to`, releases.
  void Drag(int fromX, int fromY, int toX, int toY) const;
  void PressReturn(const std::string& window) const;
  // Asks the window to close as a window manager does for Alt+F4 or its
  // close button (a WM_DELETE_WINDOW message).
  void CloseWindow(const std::string& window) const;
  TPngImage Screenshot() const;

 private:
  const XvfbServer& x_;
};

// A copy of the program `source` at `target`, stamped by Skinwright with the
// default skin (a Linux launcher or a Windows one alike): `settings` and
// `overrides` as for StampLauncher.
void StampProgram(const std::filesystem::path& source, const std::filesystem::path& target,
                  const std::vector<std::string>& settings, const std::vector<std::string>& overrides = {});

// A launcher stamped by Skinwright with the default skin, in `folder`.
// `settings` are Skinwright's setting options (--address ...); none leaves
// the settings resource out. `overrides` come last, so they replace the
// default skin's strings or font.
std::filesystem::path StampLauncher(const std::filesystem::path& folder, const std::vector<std::string>& settings,
                                    const std::vector<std::string>& overrides = {});

// A default-skin picture: pack image `id` or a design picture by file name.
TPngImage SkinPackImage(int id);
TPngImage DesignImage(const std::string& fileName);
