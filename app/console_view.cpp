/*
 * Prints a run's status and progress as its controls change. The constructor hooks five controls,
 * so a change to one sets dirty_ and runs Refresh, which weighs the status against the last one
 * printed and the time against the last drawing. Finish ends a live line still open.
 */
#include "app/console_view.h"

#include <unistd.h>

#include <cstdio>

#include "app/console_text.h"
#include "platform/strings.h"

namespace {

int Percent(const TALProgressBar& bar) {
  const int64_t span = bar.Max() - bar.Min();
  // From 10 to 50, position 30 gives 20 * 100 / 40 = 50; rounding down keeps 100 for Max and
  // beyond.
  if (span <= 0 || bar.Position() <= bar.Min()) return 0;
  if (bar.Position() >= bar.Max()) return 100;
  return static_cast<int>((bar.Position() - bar.Min()) * 100 / span);
}

}  // namespace

TConsoleView::TConsoleView(TLabel& status, TLabel& size, TLabel& speed, TALProgressBar& file, TALProgressBar& total)
    : status_(status), size_(size), speed_(speed), file_(file), total_(total), terminal_(isatty(STDOUT_FILENO) == 1) {
  for (TControl* control : std::initializer_list<TControl*>{&status_, &size_, &speed_, &file_, &total_})
    control->OnInvalidate = [this](TControl&) {
      dirty_ = true;
      Refresh();
    };
}

// The status carries paths from the server's list: shown escaped.
std::string TConsoleView::StatusLine() const { return TerminalText(Utf16ToUtf8(status_.Caption())); }

std::string TConsoleView::ProgressLine() const {
  std::string line = "file " + std::to_string(Percent(file_)) + "%  total " + std::to_string(Percent(total_)) + "%";
  if (size_.Visible() && !size_.Caption().empty()) line += "  " + TerminalText(Utf16ToUtf8(size_.Caption()));
  if (speed_.Visible() && !speed_.Caption().empty()) line += "  " + TerminalText(Utf16ToUtf8(speed_.Caption()));
  return line;
}

void TConsoleView::Refresh(bool force) {
  const std::string status = StatusLine();
  // An empty status is not remembered either, so the same text coming back after it is not printed
  // again.
  const bool statusChanged = status != lastStatus_ && !status.empty();
  const auto now = std::chrono::steady_clock::now();
  const auto pause = terminal_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
  // What the pause holds back stays dirty until a later call draws it.
  if (!statusChanged && !force && (!dirty_ || now - lastDrawn_ < pause)) return;

  if (terminal_) {
    if (statusChanged) {
      std::printf("%s%s\n", liveLineShown_ ? "\r\033[K" : "", status.c_str());
      liveLineShown_ = false;
    }
    std::printf("\r\033[K%s", ProgressLine().c_str());
    liveLineShown_ = true;
  } else {
    if (statusChanged) std::printf("%s\n", status.c_str());
    std::printf("  %s\n", ProgressLine().c_str());
  }
  // The live line has no newline, so without a flush it could wait in the buffer.
  std::fflush(stdout);
  if (!status.empty()) lastStatus_ = status;
  dirty_ = false;
  lastDrawn_ = now;
}

void TConsoleView::Finish() {
  if (liveLineShown_) std::printf("\n");
  liveLineShown_ = false;
  std::fflush(stdout);
}
