/*
 * Waits for, stops and measures child processes for the tests. WaitChild polls and reaps; the
 * other functions build on it, so a child that hangs ends in a signal instead of blocking the
 * test. RunMeasured starts its program through a wrapper and collects output and peak memory
 * through two files in the given folder.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

// Gives the exit code, -1 for a child ended by a signal, or nullopt on timeout or when waitpid
// fails. The pass limit also bounds the wait: 100000 sleeps of 10 ms are about 1000 s, whatever
// the timeout.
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

int WaitOrKill(pid_t pid, std::chrono::milliseconds timeout) {
  if (const std::optional<int> code = WaitChild(pid, timeout)) return *code;
  kill(pid, SIGKILL);
  static_cast<void>(WaitChild(pid, 5s));
  return -1;
}

void StopChild(pid_t pid, bool group) {
  // kill() reads 0 and negative numbers as process groups, so a failed fork's -1 must not reach
  // it.
  if (pid <= 0) return;
  const pid_t target = group ? -pid : pid;
  kill(target, SIGTERM);
  if (!WaitChild(pid, 5s)) {
    kill(target, SIGKILL);
    WaitChild(pid, 5s);
  }
  // The leader's exit says nothing of its descendants; this ends group members that outlived
  // SIGTERM.
  if (group) kill(target, SIGKILL);
}

MeasuredRun RunMeasured(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        const std::filesystem::path& folder, std::chrono::milliseconds timeout) {
  MeasuredRun run;
  const std::filesystem::path outputFile = folder / ".measured-output", reportFile = folder / ".measured-peak";
  std::error_code error;
  // A report left by an earlier run would otherwise be read as this run's peak.
  std::filesystem::remove(reportFile, error);
  // Everything the child needs is made before the fork: after it, only
  // calls that are safe in a copy of a threaded process.
  std::vector<std::string> texts{LAUNCHER_PEAK_MEMORY, reportFile.string(), program.string()};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers reach into the strings, so texts must not change from here on.
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const std::string folderText = folder.string(), outputText = outputFile.string();
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    setpgid(0, 0);  // so that a timeout ends the measured program too
    const int output = open(outputText.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0 || chdir(folderText.c_str()) != 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  run.exitCode = WaitChild(pid, timeout);
  if (!run.exitCode) StopChild(pid, true);
  const auto read = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  run.output = read(outputFile);
  const std::string peak = read(reportFile);
  run.peakKiB = peak.empty() ? 0 : std::stoll(peak);
  std::filesystem::remove(outputFile, error);
  std::filesystem::remove(reportFile, error);
  return run;
}
