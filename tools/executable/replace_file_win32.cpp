// Replacing a file with MoveFileExW, written through to the disk.
#include "tools/executable/replace_file.h"

#include <algorithm>

#include "platform/strings.h"
#include "platform/win32.h"

std::string ReplaceFileContents(const std::string& nativePath, std::string_view bytes) {
  const std::wstring target = WideText(Utf8ToUtf16(nativePath));
  const std::wstring temporary = target + L".tmp";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "cannot write " + nativePath + ".tmp";
  std::size_t done = 0;
  bool written = true;
  while (written && done < bytes.size()) {
    DWORD chunk = 0;
    // WriteFile takes a 32-bit count, so the data goes out in pieces of at most 16 MiB: 40 MiB
    // become 16, 16 and 8.
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 24));
    // A write that succeeds with zero bytes counts as a failure, or the loop would never end.
    written = WriteFile(file, bytes.data() + done, wanted, &chunk, nullptr) && chunk > 0;
    done += chunk;
  }
  // Flushed before the move, so the final name does not come to stand for data still in the cache.
  written = written && FlushFileBuffers(file);
  // The handle was opened without sharing, so it must be closed before the file can be deleted or
  // moved.
  CloseHandle(file);
  if (!written) {
    DeleteFileW(temporary.c_str());
    return "cannot write " + nativePath + ".tmp";
  }
  if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temporary.c_str());
    return "cannot replace " + nativePath;
  }
  return {};
}
