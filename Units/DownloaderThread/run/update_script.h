// The self-update's script: it waits for the launcher to end, replaces the
// executable and starts the new one. Both texts are written on every
// platform (update_script.cpp); the platform's own choice and start are
// update_script_posix.cpp and update_script_win32.cpp.
#pragma once

#include <string>

// The batch script of the Windows build, byte for byte: seven or eight lines
// ended by CR LF, UTF-8 names. `withRename` adds the ren line.
std::string UpdateBatchText(int processId, const std::string& executableName, const std::string& path,
                            bool withRename);

// The same steps as a POSIX shell script: wait for the launcher's process to
// end, replace the executable, start the new one, delete the script. Every
// name is quoted, so no name can change what the script does.
std::string UpdateShellScript(int processId, const std::string& executableName, const std::string& path,
                              bool withRename);

// This platform's script: update.bat run hidden by cmd on Windows, update.sh
// run by sh in a session of its own elsewhere. Its file name in the
// launcher's folder, its text, and its start.
extern const char16_t kUpdateScriptName[];
std::string UpdateScriptText(int processId, const std::string& executableName, const std::string& path,
                             bool withRename);
void StartUpdateScript(const std::u16string& scriptPath);
