/*
 * Reads the command's pipe until it is empty and only then calls pclose, so that long output
 * cannot block the command on a full pipe.
 */
#include "tests/support/shell_command.h"

#include <sys/wait.h>

#include <cstdio>

ShellResult RunShell(const std::string& command) {
  ShellResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}
