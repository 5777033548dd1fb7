// Runs a command line through /bin/sh and collects what it prints.
#pragma once

#include <string>

struct ShellResult {
  int exitCode = -1;   // -1 when the command did not exit normally
  std::string output;  // standard output and error together
};

// Standard error is joined to the output. Bound the command yourself
// (timeout(1)): this waits for it to end.
ShellResult RunShell(const std::string& command);
