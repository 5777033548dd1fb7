/*
 * Starts a virtual X server and test programs as child processes, then drives and inspects their
 * windows through command line tools and a little Xlib. Every child goes through one spawn helper,
 * with an environment derived from the test's own. A server has to exist first, since processes,
 * tool calls, desktop actions and the backdrop all take their display name from it. Tool calls
 * block until the tool ends and turn a failure into an exception, while launched programs run on
 * until waited for or destroyed. The last part stamps launchers with the default skin and loads
 * that skin's pictures for comparison.
 */
#include "tests/gui/gui_session.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/child_process.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// Spawns argv with the given environment, in `folder` when not empty, with
// standard output into `outFd` when not -1 and fd `extraFd` kept as fd 3;
// with `ownGroup` in a process group of its own, named by its pid.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::filesystem::path& folder, int outFd = -1, int extraFd = -1, bool ownGroup = false) {
  // Both arrays point into the caller's strings, which stay alive until posix_spawnp returns, and
  // both must end with a null pointer.
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // The duplicate made by dup2 loses the close-on-exec flag. A pipe end opened with O_CLOEXEC
  // therefore reaches the child only as fd 1 or 3, and the original descriptors close at the exec.
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
  pid_t pid = -1;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  // The error comes back as the return value, not in errno, and it is checked only after both
  // spawn objects are destroyed, so the throwing path releases them too.
  const int error = posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, args.data(), env.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  return pid;
}

// Copies the test's environment without the names that `extra` sets again, then appends those. The
// DISPLAY filter applies only to inherited entries, so a caller without an XvfbServer object can
// still pass DISPLAY in `extra`, as AcceptsClients does.
std::vector<std::string> TestEnvironment(const XvfbServer* x, const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // No session bus (no taskbar progress), no accessibility bus, no other display.
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) continue;
    bool replaced = false;
    for (const auto& override : extra)
      if (entry.substr(0, entry.find('=') + 1) == override.substr(0, override.find('=') + 1)) replaced = true;
    // The names were compared with their equals sign: "PATH=/bin" is cut to "PATH=", which cannot
    // match an override such as "PATHS=/x".
    if (!replaced) env.push_back(entry);
  }
  if (x) env.push_back("DISPLAY=" + x->Display());
  env.push_back("NO_AT_BRIDGE=1");
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Whether a client can open the display and talk to it: a loaded machine
// was seen to refuse the first clients of a server that had named its
// display, so a test starts only once a real client got through.
bool AcceptsClients(const std::string& display) {
  // Takes the geometry the probe prints, which would otherwise mix with the test's own output.
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  bool accepted = false;
  // Makes up to 20 attempts, 250 ms apart. The timeout tool ends a hanging probe after 5 s, well
  // within the 10 s wait, so a stuck client counts as a failed attempt and not as a hung test.
  for (int attempt = 0; attempt < 20 && !accepted; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(250ms);
    const pid_t probe = Spawn({"timeout", "5", "xdotool", "getdisplaygeometry"},
                              TestEnvironment(nullptr, {"DISPLAY=" + display}), {}, quiet);
    accepted = WaitChild(probe, 10s) == 0;
  }
  close(quiet);
  return accepted;
}

}  // namespace

// Tries up to three servers. A refused one is stopped inside the loop because the next Start
// overwrites pid_, and because a constructor that throws never gets its destructor run. A server
// that names no display makes Start throw, which ends the attempts at once.
XvfbServer::XvfbServer() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    Start();
    if (AcceptsClients(display_)) return;
    std::fprintf(stderr, "Xvfb on %s accepts no clients; starting another\n", display_.c_str());
    StopChild(pid_, true);
  }
  throw std::runtime_error("Xvfb accepts no clients");
}

// Launches one server and sets pid_ and display_. The server reports its display number as a line
// of text on fd 3, the write end of the pipe made here.
void XvfbServer::Start() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // -noreset: by default the server resets when its last client leaves, and
  // a client connecting during the reset is refused; a test that ends one
  // launcher and starts the next on the same display would meet that.
  pid_ = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
               TestEnvironment(nullptr, {}), {}, -1, fds[1], true);
  // With this copy closed the server's side holds the write end, so a server that dies early gives
  // end of file and breaks the loop before the 10 s are over.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + 10s;
  // The number may arrive in pieces, so only the newline shows that it is complete. The 100 ms
  // poll lets the deadline be checked again while nothing arrives.
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[16];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    StopChild(pid_, true);
    throw std::runtime_error("Xvfb did not start");
  }
  display_ = ":";
  // Copies up to the newline: "99\n" gives ":99".
  display_.append(number, 0, number.find('\n'));
}

// Xvfb is stopped with its process group: its keymap compiler children
// inherit its listening sockets, and none may keep a display's socket alive
// for the next test's server.
XvfbServer::~XvfbServer() { StopChild(pid_, true); }

DisplayProcess::DisplayProcess(const XvfbServer& x, std::vector<std::string> argv, const std::filesystem::path& folder,
                               const std::vector<std::string>& environment)
    : pid_(Spawn(argv, TestEnvironment(&x, environment), folder)) {}

// A known exit code means the child was already reaped. Its pid may belong to another process by
// then and must not be signalled.
DisplayProcess::~DisplayProcess() {
  if (!exitCode_) StopChild(pid_);
}

// A child can be reaped only once, so the first exit code is kept and later calls return it
// without waiting. After a timeout nothing is stored and the call may be repeated.
std::optional<int> DisplayProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (!exitCode_) exitCode_ = WaitChild(pid_, timeout);
  return exitCode_;
}

std::string RunTool(const XvfbServer* x, const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> bounded = {"timeout", "30"};
  bounded.insert(bounded.end(), argv.begin(), argv.end());
  const pid_t pid = Spawn(bounded, TestEnvironment(x, {}), {}, fds[1]);
  // While this process held a write end, the read loop below would never see end of file.
  close(fds[1]);
  std::string out;
  char buffer[65536];
  // The output is drained before the wait: a tool that writes more than the pipe holds, such as a
  // screenshot, would block and never exit.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  // Longer than the 30 s given to the timeout tool, so that normally ends first and its non-zero
  // code is what arrives here.
  const std::optional<int> code = WaitChild(pid, 35s);
  // An empty optional also differs from 0, so a wait that ran out throws just like a failing exit
  // code.
  if (code != 0) throw std::runtime_error(argv[0] + " failed");
  return out;
}

// Builds a map from parent to children out of one pass over /proc, then walks it from `pid`, which
// is itself not in the result.
std::vector<pid_t> Descendants(pid_t pid) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the directories with purely numeric names are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // ended meanwhile
    // pid (comm) state ppid ...: the name may hold blanks and parentheses.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    // Reading starts after the last parenthesis: "12 (a) b) S 7" leaves " S 7", so the parent is
    // 7.
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    children[parent].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> pending{pid};
  // The entries are read at different moments while processes come and go, so the size limit ends
  // the walk even if they happen to form a loop.
  while (!pending.empty() && found.size() < 10000) {
    const pid_t next = pending.back();
    pending.pop_back();
    for (pid_t child : children[next]) {
      found.push_back(child);
      pending.push_back(child);
    }
  }
  return found;
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout, and
// once more after the last sleep. The 10000 rounds cap the wait at roughly 500 s of sleeping,
// whatever the timeout.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (int i = 0; i < 10000; ++i) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::vector<std::string> Desktop::Windows(const std::string& name) const {
  std::vector<std::string> ids;
  std::string out;
  try {
    // xdotool takes the name as a regular expression. The anchors keep "Colus" from also finding
    // "Colus Setup".
    out = RunTool(&x_, {"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"});
  } catch (const std::runtime_error&) {
    return ids;  // xdotool fails when nothing matches
  }
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) ids.push_back(line);
  return ids;
}

// Parses the NAME=value lines of the --shell form. A key that is not printed leaves its field at
// 0.
WindowGeometry Desktop::Geometry(const std::string& window) const {
  const std::string out = RunTool(&x_, {"xdotool", "getwindowgeometry", "--shell", window});
  WindowGeometry g;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::stoi(line.substr(eq + 1));
    if (key == "X") g.left = value;
    if (key == "Y") g.top = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

std::string Desktop::Name(const std::string& window) const {
  std::string name = RunTool(&x_, {"xdotool", "getwindowname", window});
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

void Desktop::Click(int x, int y) const {
  RunTool(&x_, {"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
  // The pause gives the program time to handle the pointer's move before the button goes down.
  std::this_thread::sleep_for(100ms);
  RunTool(&x_, {"xdotool", "click", "1"});
  std::this_thread::sleep_for(100ms);
}

void Desktop::MoveTo(int x, int y) const {
  RunTool(&x_, {"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
}

void Desktop::Press() const { RunTool(&x_, {"xdotool", "mousedown", "1"}); }
void Desktop::Release() const { RunTool(&x_, {"xdotool", "mouseup", "1"}); }

void Desktop::Drag(int fromX, int fromY, int toX, int toY) const {
  RunTool(&x_, {"xdotool", "mousemove", std::to_string(fromX), std::to_string(fromY)});
  std::this_thread::sleep_for(100ms);
  RunTool(&x_, {"xdotool", "mousedown", "1"});
  std::this_thread::sleep_for(200ms);
  for (int step = 1; step <= 4; ++step) {
    // Multiplying before dividing makes the fourth step land exactly on the target: from 10 to 13
    // the steps are 10, 11, 12 and 13.
    RunTool(&x_, {"xdotool", "mousemove", std::to_string(fromX + (toX - fromX) * step / 4),
                  std::to_string(fromY + (toY - fromY) * step / 4)});
    std::this_thread::sleep_for(100ms);
  }
  RunTool(&x_, {"xdotool", "mouseup", "1"});
  std::this_thread::sleep_for(300ms);
}

void Desktop::PressReturn(const std::string& window) const {
  // The key goes to whichever window has the focus, so --sync waits until the focus has really
  // moved.
  RunTool(&x_, {"xdotool", "windowfocus", "--sync", window});
  RunTool(&x_, {"xdotool", "key", "Return"});
}

// This only sends the request. The program may take its time or show a question first, so callers
// have to wait for the effect themselves.
void Desktop::CloseWindow(const std::string& window) const {
  Display* display = XOpenDisplay(x_.Display().c_str());
  if (!display) throw std::runtime_error("cannot open display " + x_.Display());
  XEvent event{};
  event.xclient.type = ClientMessage;
  // Window ids travel as the decimal text that xdotool prints.
  event.xclient.window = std::stoul(window);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XCloseDisplay(display);  // flushes the request
}

Backdrop::Backdrop(const XvfbServer& x, TRgba colour) {
  Display* display = XOpenDisplay(x.Display().c_str());
  if (!display) throw std::runtime_error("cannot open display " + x.Display());
  // Held as void* so that the header needs no Xlib include.
  display_ = display;
  const int screen = DefaultScreen(display);
  // The tests' displays are 24-bit TrueColor: a pixel value is 0xRRGGBB.
  const unsigned long pixel = static_cast<unsigned long>(colour.r) << 16 | colour.g << 8 | colour.b;
  XSetWindowAttributes attributes{};
  // Red 16, green 32 and blue 48 make 0x102030. The server paints this background itself, so no
  // drawing or event loop is needed.
  attributes.background_pixel = pixel;
  // Keeps a window manager, if one runs, from moving, framing or restacking the window.
  attributes.override_redirect = True;
  const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, DisplayWidth(display, screen),
                                      DisplayHeight(display, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWBackPixel | CWOverrideRedirect, &attributes);
  XMapWindow(display, window);
  // Waits until the server has handled the mapping, so windows mapped after the constructor
  // returns are stacked above this one.
  XSync(display, False);
}

Backdrop::~Backdrop() { XCloseDisplay(static_cast<Display*>(display_)); }  // the window goes with its connection

TPngImage Desktop::Screenshot() const {
  // Capturing the root window makes the picture's pixel coordinates the same as screen
  // coordinates.
  const std::string png = RunTool(&x_, {"import", "-window", "root", "png:-"});
  TPngImage image;
  std::size_t position = 0;
  image.LoadFromBuffer({reinterpret_cast<const uint8_t*>(png.data()), png.size()}, position);
  return image;
}

void StampProgram(const std::filesystem::path& source, const std::filesystem::path& target,
                  const std::vector<std::string>& settings, const std::vector<std::string>& overrides) {
  std::filesystem::create_directories(target.parent_path());
  // Stamping works on a fresh copy, so the source program stays unchanged and a target can be
  // stamped again.
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  const std::string skin = DEFAULT_SKIN_DIR;
  std::vector<std::string> argv = {SKINWRIGHT_EXE, target.string()};
  argv.insert(argv.end(), settings.begin(), settings.end());
  for (const std::string& a : std::vector<std::string>{"--skin", skin + "/pack", "--strings", skin + "/strings.txt",
                                                      "--font", "Colus=" + skin + "/Colus.ttf"})
    argv.push_back(a);
  // Order matters here: the overrides must follow the default skin's options to replace them.
  argv.insert(argv.end(), overrides.begin(), overrides.end());
  // Runs without a display, and throws if Skinwright exits with an error.
  RunTool(nullptr, argv);
}

std::filesystem::path StampLauncher(const std::filesystem::path& folder, const std::vector<std::string>& settings,
                                    const std::vector<std::string>& overrides) {
  const std::filesystem::path launcher = folder / "launcher";
  StampProgram(LAUNCHER_EXE, launcher, settings, overrides);
  return launcher;
}

namespace {
TPngImage LoadPng(const std::string& path) {
  TPngImage image;
  image.LoadFromFile(path);
  return image;
}
}  // namespace

// Id 7, for example, loads pack/7.png from the default skin's folder.
TPngImage SkinPackImage(int id) { return LoadPng(std::string(DEFAULT_SKIN_DIR) + "/pack/" + std::to_string(id) + ".png"); }
TPngImage DesignImage(const std::string& fileName) {
  return LoadPng(std::string(DEFAULT_SKIN_DIR) + "/design/" + fileName);
}
