/*
 * Runs PHP's built-in server as a child process and waits until it accepts connections. The
 * constructor calls Start() up to three times, on a newly picked port each time; Start() spawns
 * the child, then polls the port while watching for an early exit. The methods share pid_: it
 * names a child still to be reaped, and -1 tells Stop() that there is nothing to do. Output from
 * all attempts goes to one log in scratch_, which the error messages and the destructor read back.
 */
#include "tests/support/php_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool Answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

// Binding to port 0 lets the system choose, and getsockname tells which port it chose. The socket
// is closed before returning, so another process may take the port before the caller does; the
// constructor's retries cover that.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

PhpServer::PhpServer(std::filesystem::path root, std::vector<std::string> environment)
    : root_(std::move(root)), environment_(std::move(environment)) {
  for (int attempt = 0; attempt < 3; ++attempt)
    if (Start()) return;
  throw std::runtime_error("PHP's built-in server did not start; its log:\n" + Log());
}

PhpServer::~PhpServer() {
  // Stopping first lets the log hold the server's last output. scratch_ still exists here, since
  // members are destroyed after this body.
  Stop();
  if (::testing::Test::HasFailure()) std::cerr << "--- PHP server log (" << baseUrl_ << ") ---\n" << Log();
}

bool PhpServer::Start() {
  port_ = FreeLoopbackPort();
  baseUrl_ = "http://127.0.0.1:" + std::to_string(port_) + "/";
  const std::string listen = "127.0.0.1:" + std::to_string(port_);
  const std::string log = (scratch_ / "server.log").string();
  // Under `timeout`, so a test process that dies without its destructor
  // cannot leave the server running for more than a quarter of an hour.
  std::vector<std::string> arguments = {"timeout", "--kill-after=5", "900", "php", "-S", listen,
                                        "-t",      root_.string(),    LAUNCHER_PHP_ROUTER};
  // argv and envp hold pointers into arguments and environment_, so those strings must stay
  // unchanged until the spawn call returns.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** entry = environ; *entry; ++entry) envp.push_back(*entry);
  for (std::string& entry : environment_) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Appending keeps the log of a failed attempt when the next one starts.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int failed = ::posix_spawnp(&pid_, "timeout", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("cannot start php: " + std::string(std::strerror(failed)));

  for (const auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
    if (Answers(port_)) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // ended: most likely the port was taken
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The exception leaves the constructor, so the destructor will not run and the child must be
  // stopped and reaped here.
  Stop();
  throw std::runtime_error("PHP's built-in server did not answer within 10 s; its log:\n" + Log());
}

// `timeout` leads a process group of its own: signals go to the group, so
// php ends with it even when `timeout` itself must be killed.
void PhpServer::Stop() {
  if (pid_ < 0) return;
  const auto sendSignal = [this](int number) {
    // Just after the spawn `timeout` may not have made its group yet; the signal then goes to the
    // process alone.
    if (::kill(-pid_, number) != 0) ::kill(pid_, number);
  };
  sendSignal(SIGTERM);
  int status = 0;
  for (const auto deadline = Clock::now() + std::chrono::seconds(5); Clock::now() < deadline;) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sendSignal(SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string PhpServer::Log() const {
  std::ifstream in(scratch_ / "server.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
