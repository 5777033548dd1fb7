// The numbers of files.xml's attributes: sizes and the header's timestamp.
#pragma once

#include <cstdint>
#include <string_view>

// The size attribute: decimal, or hexadecimal after "0x"/"0X"; leading white
// space and one sign allowed; reading stops at the first other character;
// values beyond the 64-bit range give the nearest limit.
int64_t ParseSize(std::string_view text);

// "0x" + text converted as the platform's integer conversion does; 16 digits
// with the top bit set give a negative value. Raises EConvertError with
// "'0x<text>' is not a valid integer value" when it does not convert.
int64_t ParseTimestamp(std::string_view text);
