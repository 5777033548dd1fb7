#include "Units/DownloaderThread/list/names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "platform/files.h"
#include "platform/strings.h"

namespace {

// Every path of a list passes here: one table look-up per character.
enum : uint8_t { kOrdinary, kSeparator, kForbidden };
constexpr auto kClasses = [] {
  std::array<uint8_t, 128> table{};
  for (unsigned c = 0; c < 0x20; ++c) table[c] = kForbidden;
  for (const char c : {'<', '>', ':', '"', '|', '?', '*'}) table[static_cast<unsigned char>(c)] = kForbidden;
  table['\\'] = table['/'] = kSeparator;
  return table;
}();

template <typename Char>
uint8_t ClassOf(Char c) {
  const auto unit = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(c));
  return unit < 128 ? kClasses[unit] : uint8_t{kOrdinary};
}

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

// Windows takes the part before the first dot, without trailing blanks, as
// the device's name: "nul.txt", "NUL .tar.gz" and "Com1" all open a device.
template <typename Char>
bool IsDeviceName(std::basic_string_view<Char> name) {
  const auto upper = [&](std::size_t i) { return AsciiUpper(static_cast<char16_t>(name[i])); };
  // Most names are ruled out by their first letter.
  switch (upper(0)) {
    case u'A': case u'C': case u'L': case u'N': case u'P':
      break;
    default:
      return false;
  }
  std::size_t end = std::min(name.find(Char('.')), name.size());
  while (end > 0 && name[end - 1] == Char(' ')) --end;
  const auto is = [&](std::u16string_view word) {
    if (word.size() != end) return false;
    for (std::size_t i = 0; i < end; ++i)
      if (upper(i) != word[i]) return false;
    return true;
  };
  if (is(u"CON") || is(u"PRN") || is(u"AUX") || is(u"NUL") || is(u"CONIN$") || is(u"CONOUT$")) return true;
  // COM and LPT with one digit, superscripts 1 to 3 included.
  if (end != 4) return false;
  const bool com = upper(0) == u'C' && upper(1) == u'O' && upper(2) == u'M';
  const bool lpt = upper(0) == u'L' && upper(1) == u'P' && upper(2) == u'T';
  if (!com && !lpt) return false;
  const char16_t digit = static_cast<char16_t>(name[3]);
  return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
}

// Whether a name is the folder of temporaries as NTFS compares names.
template <typename Char>
bool IsTemporariesFolder(std::basic_string_view<Char> name) {
  constexpr std::u16string_view folder = kTemporariesFolder;
  if (name.size() != folder.size()) return false;
  for (std::size_t i = 0; i < folder.size(); ++i)
    if (UpcaseUnit(static_cast<char16_t>(name[i])) != UpcaseUnit(folder[i])) return false;
  return true;
}

// The checks of one name that starts at `at` of its path.
template <typename Char>
NameCheck CheckName(std::basic_string_view<Char> name, std::size_t at) {
  if (name.size() <= 2 && name.find_first_not_of(Char('.')) == name.npos) return {};  // "", "." and ".."
  if (IsDeviceName(name)) return {NameFault::DeviceName, at, name.size()};
  if (name.back() == Char('.') || name.back() == Char(' ')) return {NameFault::TrailingDotOrBlank, at, name.size()};
  if (name.front() == Char('.') && IsTemporariesFolder(name)) return {NameFault::LaunchersOwn, at, name.size()};
  return {};
}

template <typename Char>
NameCheck FindFault(std::basic_string_view<Char> path) {
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = start;
    uint8_t kind = kSeparator;
    while (end < path.size() && (kind = ClassOf(path[end])) == kOrdinary) ++end;
    if (end < path.size() && kind == kForbidden) return {NameFault::Character, end, 1};
    if (const NameCheck check = CheckName(path.substr(start, end - start), start); check.fault != NameFault::None)
      return check;
    start = end + 1;
  }
  return {};
}

struct UpcaseRun {
  char16_t first, last;
  int stride, delta;
};
constexpr UpcaseRun kUpcaseRuns[] = {
#include "Units/DownloaderThread/list/upcase.inc"
};

}  // namespace

NameCheck FindNameFault(std::u16string_view path) { return FindFault(path); }
NameCheck FindNameFault(std::string_view asciiPath) { return FindFault(asciiPath); }

char16_t UpcaseUnit(char16_t unit) {
  if (unit < 0x80) return AsciiUpper(unit);
  // The last run that starts at or before the unit is the only one that can hold it.
  const auto after = std::upper_bound(std::begin(kUpcaseRuns), std::end(kUpcaseRuns), unit,
                                      [](char16_t u, const UpcaseRun& run) { return u < run.first; });
  if (after == std::begin(kUpcaseRuns)) return unit;
  const UpcaseRun& run = *std::prev(after);
  if (unit > run.last || (unit - run.first) % run.stride != 0) return unit;
  return static_cast<char16_t>(unit + run.delta);
}

std::string UpcaseUtf8(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(AsciiUpper(static_cast<char16_t>(c)));
    return upper;
  }
  std::u16string units = Utf8ToUtf16(text);
  for (char16_t& unit : units) unit = UpcaseUnit(unit);
  return Utf16ToUtf8(units);
}
