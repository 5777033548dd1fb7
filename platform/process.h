// Process start, id, end and environment.
#pragma once

#include "platform/win32.h"  // first: takes back windows.h names that are ours

#include <functional>
#include <string>
#include <vector>

// Ends the process at once: no exit handlers, no waiting for threads.
[[noreturn]] void ExitProcess(int code);
// The normal process exit: registered exit handlers run.
[[noreturn]] void Halt(int code);

// On Windows the system's own GetCurrentProcessId is the one.
#ifndef _WIN32
int GetCurrentProcessId();
#endif

// Full path of the running executable, in the system's backslash form.
std::u16string ExecutablePath();
// The platform this program is built for, as update lists name launchers'
// platforms: "linux-x86_64", "windows-x86_64", "windows-i686".
const char* ExecutablePlatform();

// The folder the launcher works from, ending with a backslash: the folder of
// the running executable, unless a front-end that runs elsewhere (the console
// front-end, for one) names the game folder instead.
std::u16string LauncherFolder();
void SetLauncherFolder(std::u16string folder);

// Starts a program without waiting for it, with the process's environment
// and current folder. The program is not searched for on PATH. Returns the
// new process id, or -1 with errno set.
[[nodiscard]] int StartProcess(const std::u16string& program, const std::vector<std::u16string>& arguments);

void SetEnvironmentVariable(const std::u16string& name, const std::u16string& value);

#ifdef _WIN32
// The full path of cmd.exe in the system folder.
std::u16string SystemCommandProcessor();
#endif

// The process's current folder, in the system's form. EnterFolder returns 0
// or the error number.
std::u16string CurrentFolder();
[[nodiscard]] int EnterFolder(const std::u16string& folder);

// The program's arguments after its name, as UTF-8. On Windows they are read
// from the wide command line, so names keep their Unicode.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Starts a program in a session of its own, so that it outlives this process
// and its terminal; on Windows hidden, with no console window. It starts in
// `folder` when one is given, else in the process's current folder. Returns
// the new process id, or -1 with errno set.
[[nodiscard]] int StartDetachedProcess(const std::u16string& program, const std::vector<std::u16string>& arguments,
                         const std::u16string& folder = {});

// The application's end, requested by a worker: the handler runs on the main
// thread (the window closes, the console loop stops). Without a handler the
// process exits with code 0.
void SetTerminateHandler(std::function<void()> handler);
void TerminateApplication();
