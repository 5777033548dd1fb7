// The self-update's script on Windows: update.bat, run hidden by cmd.
#include "Units/DownloaderThread_selfupdate.h"

#include "platform/process.h"

const char16_t kUpdateScriptName[] = u"update.bat";

std::string UpdateScriptText(int processId, const std::string& executableName, const std::string& path,
                             bool withRename) {
  return UpdateBatchText(processId, executableName, path, withRename);
}

void StartUpdateScript(const std::u16string& scriptPath) {
  // The system's own command processor, never one found on the search path.
  StartDetachedProcess(SystemCommandProcessor(), {u"/c", scriptPath});
}
