/*
 * Turns UTF-8 into text a terminal prints instead of obeying. TerminalText walks the input once:
 * it settles bytes below 0x80 itself and asks SequenceLength about the others, whose answer
 * decides between copying a sequence, escaping it, or escaping one byte. Nothing is kept between
 * calls.
 */
#include "app/console_text.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0.
std::size_t SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 8F would be overlong, F4 90 above U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  // Checked before the later bytes are read, so a sequence cut off by the end is invalid.
  if (length == 0 || at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, format, value);
  out += escaped;
}

}  // namespace

std::string TerminalText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7F) {
        AppendEscape(out, "\\x%02X", lead);
      } else {
        out += utf8[i];
      }
      ++i;
      continue;
    }
    const std::size_t length = SequenceLength(utf8, i);
    if (length == 0) {
      AppendEscape(out, "\\x%02X", lead);
      // Skipping one byte lets decoding resume at once: E2 41 gives \xE2, then A.
      ++i;
    } else if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      AppendEscape(out, "\\u%04X", static_cast<unsigned char>(utf8[i + 1]));  // a C1 control
      i += 2;
    } else {
      out.append(utf8, i, length);
      i += length;
    }
  }
  return out;
}
