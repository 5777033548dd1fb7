/*
 * Polls a child with non-blocking waits until it ends or time runs out, and builds the
 * TERM-then-KILL stop on that.
 */
#include "tests/support/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

using namespace std::chrono_literals;

std::optional<int> WaitChild(pid_t pid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (int i = 0; i < 100000; ++i) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 || std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

void StopChild(pid_t pid, bool group) {
  // kill() reads 0 and negative pids as groups of processes, so the -1 of a failed fork must not
  // reach it.
  if (pid <= 0) return;
  const pid_t target = group ? -pid : pid;
  kill(target, SIGTERM);
  if (!WaitChild(pid, 5s)) {
    kill(target, SIGKILL);
    WaitChild(pid, 5s);
  }
  if (group) kill(target, SIGKILL);
}
