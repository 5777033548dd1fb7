// Self-update: the launcher replaces its own executable through a script
// that runs after the launcher has ended.
#pragma once

#include <string>

enum class SelfUpdateOutcome { NothingToReplace, Failed, Replacing };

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

// Whether a run replaces the launcher when the self entry differs. On by
// default; the console front-end turns it off unless asked, so checking a
// server from a game folder never swaps the console program for the window's.
// Off, the entry is still checked as the launcher at its path would check it
// (its names, and a download that must match, then removed), so a broken
// entry fails the console's run as it fails every window's.
void SetSelfUpdateEnabled(bool enabled);
bool SelfUpdateEnabled();
