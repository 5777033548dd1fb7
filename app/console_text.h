// Text from outside (paths, server pages, messages) as the console prints
// it: a terminal would act on control characters, so an escape sequence in a
// file name or an error page could retitle the window, clear the screen or
// worse. Every text the console front-end prints goes through TerminalText.
#pragma once

#include <string>
#include <string_view>

// C0 controls, DEL and C1 controls (U+0080..U+009F) as \xNN or \u00NN, and
// bytes that are not valid UTF-8 as \xNN; everything else as it is.
std::string TerminalText(std::string_view utf8);
