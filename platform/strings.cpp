/*
 * Converts between UTF-8 and UTF-16 by way of single code points: DecodeOne or the surrogate
 * handling in Utf16ToUtf8 produces one, and AppendUtf16 or AppendUtf8 writes it out. Bad input
 * turns into U+FFFD instead of stopping the conversion. FromUtf8 and ToUtf8 add a length limit, a
 * warning box and a cut that keeps characters whole. The remaining helpers format numbers and fold
 * ASCII case.
 */
#include "platform/strings.h"

#include <algorithm>

#include "platform/messagebox.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one character at text[i]; advances i past it. Invalid input yields
// U+FFFD for its maximal ill-formed prefix (the Unicode recommended practice).
char32_t DecodeOne(std::string_view text, std::size_t& i) {
  // The caller must ensure i < text.size(); at least one byte is consumed, so the callers' loops
  // always advance.
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int length = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    // After E0 a second byte below A0 would encode a value under 0x800, which fits in two bytes;
    // such overlong forms are refused.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no encoded surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    // Likewise F0 needs at least 90 to reach 0x10000, and F4 at most 8F to stay within U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  ++i;
  for (int k = 1; k < length; ++k) {
    if (i >= text.size()) return kReplacement;
    const auto byte = static_cast<unsigned char>(text[i]);
    // The offending byte is not consumed, so it is decoded afresh: E2 82 41 gives U+FFFD, then
    // "A".
    if (k == 1 ? (byte < low || byte > high) : !IsContinuation(byte)) return kReplacement;
    value = (value << 6) | (byte & 0x3F);
    ++i;
  }
  return value;
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // The 20 bits left are split in two halves: U+1F600 leaves 0xF600, giving D83D and DE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // For example, U+20AC becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The warning quotes the start of the text only: a path can come from a
// hostile list, and a box holding megabytes of text takes minutes to lay out.
void WarnTooLong(std::u16string_view text) { MessageBox(TooLongMessage(text), u"Warning", MB_ICONWARNING); }

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input, since no byte yields more than one unit: four bytes make at most a pair.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) AppendUtf16(out, DecodeOne(text, i));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // Reverses the split in AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string TooLongMessage(std::u16string_view text) {
  if (text.size() <= kTooLongShownUnits) return u"Too long: \"" + std::u16string(text) + u"\"";
  std::size_t keep = kTooLongShownUnits;
  // A high surrogate at the cut would lose its partner, so 299 units are shown instead.
  if (IsHighSurrogate(text[keep - 1])) --keep;
  return u"Too long: \"" + std::u16string(text.substr(0, keep)) + u"...\"";
}

std::u16string FromUtf8(std::string_view text) {
  // Decodes no further than the cut needs, however long the text.
  std::u16string decoded;
  // The loop stops once 8192 units are reached, one past the limit.
  decoded.reserve(std::min(text.size(), kFromUtf8MaxUnits + 1));
  for (std::size_t i = 0; i < text.size() && decoded.size() <= kFromUtf8MaxUnits;) AppendUtf16(decoded, DecodeOne(text, i));
  // Exactly 8191 units already bring the warning, though nothing may be cut.
  if (decoded.size() < kFromUtf8MaxUnits) return decoded;
  WarnTooLong(decoded);
  std::size_t keep = kFromUtf8MaxUnits;
  if (IsHighSurrogate(decoded[keep - 1])) --keep;  // never split a pair
  decoded.resize(keep);
  return decoded;
}

std::string ToUtf8(std::u16string_view text) {
  std::string encoded = Utf16ToUtf8(text);
  if (encoded.size() < kToUtf8MaxBytes) return encoded;
  WarnTooLong(text);
  std::size_t keep = kToUtf8MaxBytes;
  // Back up to the start of the character that would be cut.
  while (keep > 0 && keep < encoded.size() && IsContinuation(static_cast<unsigned char>(encoded[keep]))) --keep;
  encoded.resize(keep);
  return encoded;
}

std::u16string IntToStr(long long value) {
  const std::string digits = std::to_string(value);
  // Digits and the minus sign are ASCII, so widening char by char is enough.
  return std::u16string(digits.begin(), digits.end());
}

std::u16string LowerCaseAscii(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return out;
}

std::string LowerCaseAscii(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}
