// Waiting for and ending the child processes a test starts (servers, the
// launcher, helpers), always within bounds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

// Waits for a child within the timeout: its exit code (-1 when it did not
// exit normally), or nothing when it still runs.
std::optional<int> WaitChild(pid_t pid, std::chrono::milliseconds timeout);

// Ends a child: TERM, then KILL when it is still there after 5 s. With
// `group`, the whole process group it leads, including children that
// outlived their leader.
void StopChild(pid_t pid, bool group = false);
