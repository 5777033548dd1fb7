// The parts of files and folders that are the same on every platform.
#include "platform/files.h"

#include <cerrno>

#include "platform/strings.h"

std::string NativePath(std::u16string_view path) {
  std::string native = Utf16ToUtf8(path);
  // Replacing after the conversion is sound: in UTF-8 a backslash byte never occurs inside a
  // longer character.
  for (auto& c : native)
    if (c == '\\') c = '/';
  return native;
}

std::u16string FromNativePath(std::string_view path) {
  std::u16string text = Utf8ToUtf16(path);
  for (auto& c : text)
    if (c == u'/') c = u'\\';
  return text;
}

std::u16string ExtractFilePath(std::u16string_view path) {
  const auto last = path.find_last_of(u'\\');
  // The backslash stays with the folder: "a\b.txt" gives "a\", and "b.txt" gives an empty string.
  return last == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, last + 1));
}

std::u16string ExtractFileName(std::u16string_view path) {
  const auto last = path.find_last_of(u'\\');
  return std::u16string(last == std::u16string_view::npos ? path : path.substr(last + 1));
}

// Parents come first: for "a\b\c" the calls go down to "a", then create "a", "a\b" and "a\b\c" as
// they return. The first error ends the chain.
int ForceDirectories(const std::u16string& path) {
  std::u16string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == u'\\') trimmed.pop_back();
  if (trimmed.empty() || DirectoryExists(trimmed)) return 0;
  const std::u16string parent = ExtractFilePath(trimmed);
  // A lone backslash is its own parent; without the comparison the recursion would not end.
  if (!parent.empty() && parent != trimmed) {
    if (const int error = ForceDirectories(parent)) return error;
  }
  const int error = CreateDirectory(trimmed);
  // Another process may have made it meanwhile.
  return error != 0 && DirectoryExists(trimmed) ? 0 : error;
}

void DiscardTemporary(const std::string& temporary) { static_cast<void>(DeleteTemporary(temporary)); }

bool LooksLikeProgram(std::string_view firstBytes) {
  // The literal is split because "E" is a hex digit and would be read as part of the \x7f escape.
  // substr shortens itself to the input, so fewer bytes simply fail to match.
  return firstBytes.substr(0, 4) == std::string_view("\x7f" "ELF", 4) || firstBytes.substr(0, 2) == "#!";
}

// A failed open leaves `contents` as it was; a failed read leaves the part read so far.
bool ReadWholeFile(const std::u16string& path, std::string& contents) {
  TFileHandle file = TFileHandle::OpenRead(path);
  if (!file.IsOpen()) {
    errno = file.Error();
    return false;
  }
  contents.clear();
  char buffer[65536];
  for (;;) {
    const long long count = file.Read(buffer, sizeof buffer);
    if (count < 0) {
      errno = file.Error();
      return false;
    }
    if (count == 0) return true;
    contents.append(buffer, static_cast<std::size_t>(count));
  }
}

TFileHandle::TFileHandle(TFileHandle&& other) noexcept
    : fd_(other.fd_),
      error_(other.error_),
      identity_(other.identity_),
      written_(other.written_),
      handedToDisk_(other.handedToDisk_) {
  other.fd_ = -1;
}

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    error_ = other.error_;
    identity_ = other.identity_;
    written_ = other.written_;
    handedToDisk_ = other.handedToDisk_;
    other.fd_ = -1;
  }
  return *this;
}
