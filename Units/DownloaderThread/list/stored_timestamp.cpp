/*
 * Keeps one 64-bit number in eight bytes whose order is fixed by shifts, so the file reads the
 * same on any machine. The write builds a temporary first and replaces the target as its last
 * step.
 */
#include "Units/DownloaderThread/list/stored_timestamp.h"

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/strings.h"

int64_t ReadStoredTimestamp(const std::u16string& path) {
  if (!FileExists(path)) return 0;
  TFileHandle file = TFileHandle::OpenRead(path);
  uint8_t bytes[8] = {};
  std::size_t filled = 0;
  while (file.IsOpen() && filled < sizeof bytes) {
    const long long count = file.Read(bytes + filled, sizeof bytes - filled);
    if (count <= 0) break;
    filled += static_cast<std::size_t>(count);
  }
  if (!file.IsOpen() || file.Error() != 0)
    throw EFileError(u"Cannot read file " + DisplayPath(path) + u". " + Utf8ToUtf16(ErrorText(file.Error())));
  uint64_t value = 0;
  // Goes from the highest byte down: bytes 01 02 and six zeros give 0x0201, or 513. Bytes a short
  // file lacks are still 0 from the initialiser.
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return static_cast<int64_t>(value);
}

void WriteStoredTimestamp(const std::u16string& path, int64_t timestamp) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(timestamp) >> (8 * i));
  // Through a temporary like every game file: no game file is overwritten
  // and no link followed.
  const std::string temporary = TemporaryPath(path);
  TFileHandle file = TFileHandle::CreateTemporary(temporary);
  int error = file.Error();
  if (file.IsOpen() && !(file.Write(bytes, sizeof bytes) && file.Flush())) error = file.Error();
  file.Close();
  // A failed create, write or flush skips the rename, so the target keeps its old bytes.
  if (error == 0) error = RenameTemporary(temporary, path, file.Identity());
  if (error != 0) {
    DiscardTemporary(temporary);
    throw EFileError(u"Cannot create file \"" + DisplayPath(path) + u"\". " + Utf8ToUtf16(ErrorText(error)));
  }
}
