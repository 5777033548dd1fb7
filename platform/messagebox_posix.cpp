/*
 * On POSIX systems the system box is a line on standard error.
 */
#include "platform/messagebox.h"

int ShowSystemBox(const std::u16string& text, const std::u16string& caption, unsigned flags) {
  return PrintToStandardError(text, caption, flags);
}
