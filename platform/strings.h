// Text in the system's two shapes: window texts and paths are UTF-16
// (std::u16string); addresses, request bodies and the received manifest are
// 8-bit (std::string, UTF-8 where they carry names).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The limits of the two checked conversions used for manifest paths.
inline constexpr std::size_t kFromUtf8MaxUnits = 8191;
inline constexpr std::size_t kToUtf8MaxBytes = 4095;

// The "Too long" warning quotes at most this many units of the text,
// followed by "..." when it had more.
inline constexpr std::size_t kTooLongShownUnits = 300;
std::u16string TooLongMessage(std::u16string_view text);

// Decodes UTF-8; every invalid sequence becomes U+FFFD. Holds at most 8191
// units: from 8191 decoded units on, a "Too long" warning box is shown and the
// text is cut without splitting a surrogate pair.
std::u16string FromUtf8(std::string_view text);

// Encodes UTF-8 (an unpaired surrogate becomes U+FFFD). Holds at most 4095
// bytes: from 4095 encoded bytes on, the same warning box is shown and the
// result is the longest prefix of whole characters that fits.
std::string ToUtf8(std::u16string_view text);

// Unlimited conversions, for the file-system boundary and for tools.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// u"..." literals are awkward to build from numbers; these keep call sites short.
std::u16string IntToStr(long long value);
std::u16string LowerCaseAscii(std::u16string_view text);
std::string LowerCaseAscii(std::string_view text);
