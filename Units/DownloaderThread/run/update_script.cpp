/*
 * Builds the self-update script as text, in one form for cmd and one for sh. Both deal with the
 * running process before they delete the old executable, and remove themselves last. Their names
 * are relative, so the script must run in the launcher's folder.
 */
#include "Units/DownloaderThread/run/update_script.h"

namespace {

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes: close them, add an escaped one, reopen. So
  // a'b becomes 'a'\''b'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Slashed(std::string text) {
  for (auto& c : text)
    if (c == '\\') c = '/';
  return text;
}

}  // namespace

std::string UpdateBatchText(int processId, const std::string& executableName, const std::string& path,
                            bool withRename) {
  std::string text = "@echo off\r\nchcp 65001\r\n";
  text += "taskkill /PID " + std::to_string(processId) + "\r\n";
  text += "ping 127.0.0.1 -n 3 > nul\r\n";
  text += "del \"" + executableName + "\"\r\n";
  if (withRename) text += "ren \"" + path + ".new\" \"" + path + "\"\r\n";
  // start takes its first quoted argument as a window title, hence the empty one.
  text += "start \"\" \"" + path + "\"\r\n";
  text += "del update.bat\r\n";
  return text;
}

std::string UpdateShellScript(int processId, const std::string& executableName, const std::string& path,
                              bool withRename) {
  // The leading ./ keeps sh from searching PATH for a name without a folder.
  const std::string target = ShellQuote("./" + Slashed(path));
  std::string text = "#!/bin/sh\n";
  text += "# Replaces the launcher once it has ended, starts the new one, removes itself.\n";
  text += "pid=" + std::to_string(processId) + "\n";
  // The launcher ends by itself; one still there after five seconds is asked
  // to close, and given five more.
  const std::string wait =
      "i=0; while kill -0 \"$pid\" 2>/dev/null && [ \"$i\" -lt 50 ]; do sleep 0.1; i=$((i + 1)); done\n";
  text += wait;
  text += "kill -TERM \"$pid\" 2>/dev/null\n";
  text += wait;
  text += "rm -f -- " + ShellQuote("./" + executableName) + "\n";
  if (withRename) text += "mv -f -- " + ShellQuote("./" + Slashed(path) + ".new") + " " + target + "\n";
  text += "chmod +x -- " + target + "\n";
  text += target + " >/dev/null 2>&1 &\n";
  text += "rm -f -- \"$0\"\n";
  return text;
}
