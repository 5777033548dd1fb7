// Process start, id, end and environment.
#pragma once

#include <string>
#include <vector>

// Ends the process at once: no exit handlers, no waiting for threads.
[[noreturn]] void ExitProcess(int code);
// The normal process exit: registered exit handlers run.
[[noreturn]] void Halt(int code);

int GetCurrentProcessId();

// Full path of the running executable, in the system's backslash form.
std::u16string ExecutablePath();

// Starts a program without waiting for it, with the process's environment
// and current folder. The program is not searched for on PATH. Returns the
// new process id, or -1 with errno set.
int StartProcess(const std::u16string& program, const std::vector<std::u16string>& arguments);

void SetEnvironmentVariable(const std::u16string& name, const std::u16string& value);
