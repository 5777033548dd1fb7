// Before the downloads: a folder standing where a file's temporary or its
// resume note goes (no run of ours makes one) would stop that file at every
// run. An empty one, or a link to one, is removed; anything else fails that
// file alone, with a box naming the path and the reason, and the other
// files are fetched.
#include <algorithm>

#include "platform/files.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"

bool TDownloaderThread::MakeWayForTemporaries(std::vector<File>& list) {
  std::size_t kept = 0;
  bool blocked = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    File& entry = list[i];
    if (!entry.IsEndMarker()) {
      // The launcher's own executable, first of a run, goes beside the
      // running one (OpenTarget).
      const std::u16string target =
          i == 0 && entry.path == ExtractFileName(ExecutablePath()) ? entry.path + u".new" : entry.path;
      int error = 0;
      std::string inTheWay;
      for (const std::string& name : {TemporaryPath(target), ResumeStatePath(target)}) {
        error = MakeWayForTemporary(name);
        inTheWay = name;
        if (error != 0) break;
      }
      if (error != 0) {
        // List paths are the game folder's: the box names the whole path.
        const std::u16string path = TemporaryDisplayPath(NativePath(LauncherFolder()) + inTheWay);
        MessageBox(u"Cannot create file \"" + path + u"\". " + Utf8ToUtf16(ErrorText(error)), entry.path,
                   MB_ICONERROR);
        totalBytes -= std::min(totalBytes, entry.size);
        blocked = true;
        continue;
      }
    }
    if (kept != i) list[kept] = std::move(entry);
    ++kept;
  }
  list.resize(kept);
  return !blocked;
}
