// Waiting for and ending the child processes a test starts (servers, the
// launcher, helpers), always within bounds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Waits for a child within the timeout: its exit code (-1 when it did not
// exit normally), or nothing when it still runs.
std::optional<int> WaitChild(pid_t pid, std::chrono::milliseconds timeout);

// Waits for a child within the timeout and kills it past it: its exit code,
// or -1 when it had to be killed or ended by a signal.
int WaitOrKill(pid_t pid, std::chrono::milliseconds timeout);

// Ends a child: TERM, then KILL when it is still there after 5 s. With
// `group`, the whole process group it leads, including children that
// outlived their leader.
void StopChild(pid_t pid, bool group = false);

// A program run to its end, with what it cost.
struct MeasuredRun {
  std::optional<int> exitCode;  // nothing when it was killed at the timeout
  std::string output;           // standard output and error together
  int64_t peakKiB = 0;          // its peak resident memory, as the kernel counts it
};

// Runs `program` with `arguments` in `folder` (no shell, through
// peak_memory.cpp), its output into a file there, and waits for it within
// `timeout`; past it the program is killed.
MeasuredRun RunMeasured(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        const std::filesystem::path& folder, std::chrono::milliseconds timeout);
