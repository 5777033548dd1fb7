/*
 * Process services on plain POSIX calls, with the executable's path taken from /proc/self/exe and
 * programs started through posix_spawn.
 */
#include "platform/process.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"
#include "platform/strings.h"

extern char** environ;

void ExitProcess(int code) {
  // Needed because _exit does not flush the C library's streams.
  std::fflush(nullptr);
  _exit(code);
}

void Halt(int code) { std::exit(code); }

int GetCurrentProcessId() { return static_cast<int>(getpid()); }

std::u16string ExecutablePath() {
  std::string buffer(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0) return {};
  buffer.resize(static_cast<std::size_t>(length));
  return FromNativePath(buffer);
}

int StartProcess(const std::u16string& program, const std::vector<std::u16string>& arguments) {
  const std::string path = NativePath(program);
  std::vector<std::string> storage{path};
  for (const auto& argument : arguments) storage.push_back(Utf16ToUtf8(argument));
  std::vector<char*> argv;
  // Taken after the last push_back, since growing storage could move the strings these pointers
  // refer to.
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // With null file actions and attributes the child stays in this session and inherits the
  // descriptors not marked close-on-exec.
  const int error = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    // The error comes back as the return value; errno is set by hand to keep StartProcess's
    // contract.
    errno = error;
    return -1;
  }
  return static_cast<int>(pid);
}

void SetEnvironmentVariable(const std::u16string& name, const std::u16string& value) {
  setenv(Utf16ToUtf8(name).c_str(), Utf16ToUtf8(value).c_str(), 1);
}
