/*
 * Writes the publish state as text and reads it back, field by field in the same order. ParseState
 * eats its view from the front, and one record that does not fit discards all those read before
 * it.
 */
#include "tools/publish/publish_state.h"

#include <charconv>

namespace {

constexpr std::string_view kFirstLine = "publish-state 1\n";

// Reads a number and the one separator after it.
bool TakeNumber(std::string_view& text, int64_t& value, char separator) {
  // Stops at the first character that is not part of the number: "12 34" with a space gives 12 and
  // leaves "34". A number too large for int64_t fails.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data() + text.size() || *end != separator) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
  return true;
}

}  // namespace

std::string StateText(const PublishState& state) {
  std::string text(kFirstLine);
  for (const auto& [path, record] : state) {
    text += std::to_string(record.size) + " " + std::to_string(record.mtime) + " " + record.hash + " " +
            std::to_string(record.objectSize) + " " + std::to_string(path.size()) + ":" + path + "\n";
  }
  return text;
}

PublishState ParseState(std::string_view text) {
  if (text.substr(0, kFirstLine.size()) != kFirstLine) return {};
  text.remove_prefix(kFirstLine.size());
  PublishState state;
  while (!text.empty()) {
    StateRecord record;
    int64_t length = 0;
    if (!TakeNumber(text, record.size, ' ') || !TakeNumber(text, record.mtime, ' ')) return {};
    const std::size_t space = text.find(' ');
    // The first space must be at index 32, so the digest field has exactly 32 characters; a
    // missing space fails too.
    if (space != 32) return {};
    record.hash = std::string(text.substr(0, 32));
    text.remove_prefix(33);
    if (!TakeNumber(text, record.objectSize, ' ') || !TakeNumber(text, length, ':')) return {};
    // The length must be less than what remains, to leave room for the newline: for "3:abc" and a
    // newline, 4 bytes follow the colon and text[3] ends the line.
    if (length < 0 || static_cast<std::size_t>(length) >= text.size() || text[static_cast<std::size_t>(length)] != '\n')
      return {};
    state[std::string(text.substr(0, static_cast<std::size_t>(length)))] = record;
    text.remove_prefix(static_cast<std::size_t>(length) + 1);
  }
  return state;
}
