/*
 * Builds both forms of an exception's message at construction, so what() converts nothing.
 */
#include "platform/exceptions.h"

#include "platform/strings.h"

Exception::Exception(std::u16string message) : message_(std::move(message)), utf8_(Utf16ToUtf8(message_)) {}
