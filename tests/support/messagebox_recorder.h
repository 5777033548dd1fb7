// Records message boxes instead of showing them, for as long as it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/messagebox.h"

struct RecordedBox {
  std::u16string text;
  std::u16string caption;
  unsigned flags;
};

class MessageBoxRecorder {
 public:
  MessageBoxRecorder() {
    // The handler captures this, so the recorder must stay at one address. Returning IDOK lets the
    // calling code carry on at once, as if the user had confirmed.
    previous_ = SetMessageBoxHandler([this](const std::u16string& text, const std::u16string& caption, unsigned flags) {
      std::lock_guard guard(lock_);
      boxes_.push_back({text, caption, flags});
      return IDOK;
    });
  }
  // Nested recorders must end in reverse order, or an older handler replaces one still in use.
  ~MessageBoxRecorder() { SetMessageBoxHandler(previous_); }
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

  // Returns a copy, so the caller can look through it while further boxes are recorded.
  std::vector<RecordedBox> Boxes() const {
    std::lock_guard guard(lock_);
    return boxes_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<RecordedBox> boxes_;
  MessageBoxHandler previous_;
};
