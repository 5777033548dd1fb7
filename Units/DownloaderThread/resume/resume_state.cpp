#include "Units/DownloaderThread/resume/resume_state.h"

#include <limits>

#include "platform/files.h"
#include "Units/DownloaderThread/unpack/codec.h"

namespace {

constexpr std::string_view kFirstLine = "launcher resume 1\n";

// "NAME " at `at`, then the rest of the line (its end taken too).
bool TakeLine(std::string_view text, std::size_t& at, std::string_view name, std::string_view& value) {
  if (text.substr(at, name.size()) != name || text.substr(at + name.size(), 1) != " ") return false;
  const std::size_t from = at + name.size() + 1, end = text.find('\n', from);
  if (end == std::string_view::npos) return false;
  value = text.substr(from, end - from);
  at = end + 1;
  return true;
}

// One decimal number from `value` at `at`, then a blank or the end; at most
// 18 digits, so nothing overflows. `negativeOne`: "-1" is allowed too.
bool TakeNumber(std::string_view value, std::size_t& at, int64_t& number, bool negativeOne = false) {
  if (negativeOne && value.substr(at, 2) == "-1" && (at + 2 == value.size() || value[at + 2] == ' ')) {
    number = -1;
    at += 2;
  } else {
    const std::size_t from = at;
    number = 0;
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9' && at - from < 18; ++at)
      number = number * 10 + (value[at] - '0');
    if (at == from || (at - from > 1 && value[from] == '0')) return false;
  }
  if (at == value.size()) return true;
  if (value[at] != ' ') return false;
  ++at;
  return true;
}

bool TakeDigest(std::string_view value, Md5Digest& digest) {
  if (value.size() != 32) return false;
  for (const char c : value)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return DecodeHash(value, digest);
}

}  // namespace

std::string ResumeStateText(const ResumeState& state) {
  std::string text(kFirstLine);
  text += "hash " + DigestToHex(state.hash) + "\n";
  text += "size " + std::to_string(state.size) + "\n";
  text += "unpacked " + std::to_string(state.unpacked) + "\n";
  text += "point " + std::to_string(state.point.streamBit) + " " + std::to_string(state.point.combinedCrc) + " " +
          std::string(1, state.point.level) + " " + std::to_string(state.point.unpacked) + "\n";
  text += "prefix " + DigestToHex(state.prefix) + "\n";
  return text;
}

bool ReadResumeState(std::string_view text, ResumeState& state) {
  if (text.size() > kResumeStateMaxBytes || text.substr(0, kFirstLine.size()) != kFirstLine) return false;
  std::size_t at = kFirstLine.size();
  std::string_view value;
  ResumeState read;
  std::size_t k = 0;
  int64_t bit = 0, crc = 0, level = 0;
  if (!TakeLine(text, at, "hash", value) || !TakeDigest(value, read.hash)) return false;
  if (!TakeLine(text, at, "size", value) || !TakeNumber(value, k = 0, read.size) || k != value.size()) return false;
  if (!TakeLine(text, at, "unpacked", value) || !TakeNumber(value, k = 0, read.unpacked, true) || k != value.size())
    return false;
  if (!TakeLine(text, at, "point", value) || !TakeNumber(value, k = 0, bit) || !TakeNumber(value, k, crc) ||
      !TakeNumber(value, k, level) || !TakeNumber(value, k, read.point.unpacked) || k != value.size())
    return false;
  if (!TakeLine(text, at, "prefix", value) || !TakeDigest(value, read.prefix) || at != text.size()) return false;
  // A point past the first block (which has made output), inside the
  // object's bits with room for the end marker after it, and within the
  // listed length.
  if (crc > std::numeric_limits<uint32_t>::max() || level < 1 || level > 9 || read.point.unpacked < 1 ||
      bit <= 32 + 80 || read.size < 0 || read.size > (int64_t{1} << 59) || bit + 80 > read.size * 8 ||
      (read.unpacked != File::kUnknownLength && read.point.unpacked > read.unpacked))
    return false;
  read.point.streamBit = static_cast<uint64_t>(bit);
  read.point.combinedCrc = static_cast<uint32_t>(crc);
  read.point.level = static_cast<char>('0' + level);
  state = read;
  return true;
}

bool SaveResumeState(const std::string& path, const ResumeState& state) {
  const std::string text = ResumeStateText(state);
  TFileHandle file = TFileHandle::CreateTemporary(path);
  return file.IsOpen() && file.Write(text.data(), text.size());
}

bool LoadResumeState(const std::string& path, ResumeState& state) {
  TFileHandle file = TFileHandle::OpenKeptTemporary(path);
  if (!file.IsOpen()) return false;
  std::string text(kResumeStateMaxBytes + 1, '\0');
  std::size_t size = 0;
  for (long long count; size < text.size() && (count = file.Read(text.data() + size, text.size() - size)) > 0;)
    size += static_cast<std::size_t>(count);
  text.resize(size);
  return ReadResumeState(text, state);
}
