/*
 * Starts programs through posix_spawn and reads this process's own state from /proc and POSIX
 * calls. Both start functions share Spawn and differ in the new session and the starting folder.
 * Text is UTF-16 on the callers' side and is converted at each system call, with paths going
 * through NativePath and FromNativePath.
 */
#include "platform/process.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/strings.h"

extern char** environ;

void ExitProcess(int code) {
  // _exit skips the C library's cleanup, so buffered output would be lost without this flush.
  std::fflush(nullptr);
  _exit(code);
}

void Halt(int code) { std::exit(code); }

int GetCurrentProcessId() { return static_cast<int>(getpid()); }

const char* ExecutablePlatform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

std::u16string ExecutablePath() {
  std::string buffer(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0) return {};
  // readlink writes no terminating zero; its return value is the only sign of where the path ends.
  buffer.resize(static_cast<std::size_t>(length));
  return FromNativePath(buffer);
}

namespace {

[[nodiscard]] int Spawn(const std::u16string& program, const std::vector<std::u16string>& arguments, bool detached,
          const std::u16string& folder) {
  const std::string path = NativePath(program);
  std::vector<std::string> storage{path};
  for (const auto& argument : arguments) storage.push_back(Utf16ToUtf8(argument));
  std::vector<char*> argv;
  // argv points into the strings of `storage`, so every argument must be in place by now: a later
  // push_back could move them and leave dangling pointers.
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A new session has no controlling terminal, so closing the launcher's terminal does not hang up
  // the child.
  if (detached) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  // The child gets the standard streams only: descriptors the launcher or
  // its libraries hold open (random source, /proc and cgroup files, sockets)
  // are none of the started program's business.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, NativePath(folder).c_str());
  pid_t pid = -1;
  const int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error instead of promising errno. It is stored after the cleanup
  // calls, so they cannot overwrite what the caller reads.
  if (error != 0) {
    errno = error;
    return -1;
  }
  return static_cast<int>(pid);
}

}  // namespace

int StartProcess(const std::u16string& program, const std::vector<std::u16string>& arguments) {
  return Spawn(program, arguments, false, {});
}

int StartDetachedProcess(const std::u16string& program, const std::vector<std::u16string>& arguments,
                         const std::u16string& folder) {
  return Spawn(program, arguments, true, folder);
}

void SetEnvironmentVariable(const std::u16string& name, const std::u16string& value) {
  setenv(Utf16ToUtf8(name).c_str(), Utf16ToUtf8(value).c_str(), 1);
}

std::u16string CurrentFolder() {
  std::string buffer(4096, '\0');
  if (!getcwd(buffer.data(), buffer.size())) return {};
  // Cuts the buffer at the zero getcwd wrote; otherwise the padding would become part of the path.
  buffer.resize(std::strlen(buffer.c_str()));
  return FromNativePath(buffer);
}

int EnterFolder(const std::u16string& folder) { return chdir(NativePath(folder).c_str()) == 0 ? 0 : errno; }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // With an argc of 0 there is no program name to skip, and the range stays empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
