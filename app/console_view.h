// Shows the run's controls on a terminal: a live progress line when standard
// output is a terminal, plain lines otherwise. Main thread only.
#pragma once

#include <chrono>
#include <string>

#include "forms/controls.h"
#include "Units/Alprogressbar.h"

class TConsoleView {
 public:
  TConsoleView(TLabel& status, TLabel& size, TLabel& speed, TALProgressBar& file, TALProgressBar& total);
  // Draws what changed since the last call (at most ten times a second on a
  // terminal, once a second in plain lines; a new status line always).
  void Refresh(bool force = false);
  // Ends the live line so that later output starts on a line of its own.
  void Finish();

 private:
  std::string StatusLine() const;
  std::string ProgressLine() const;

  TLabel &status_, &size_, &speed_;
  TALProgressBar &file_, &total_;
  bool terminal_;
  bool dirty_ = false;
  bool liveLineShown_ = false;
  std::string lastStatus_;
  std::chrono::steady_clock::time_point lastDrawn_{};
};
