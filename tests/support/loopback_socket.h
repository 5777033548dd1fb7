// The socket work the tests' own servers share: listening on and connecting
// to loopback, sending everything, reading what arrives while a stop flag
// and a deadline allow.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

// A listening socket on 127.0.0.1 at a port the system picks, and that port;
// -1 when it cannot listen.
int ListenOnLoopback(int& port);
int ConnectLoopback(int port);

bool SendAll(int fd, const char* data, std::size_t size);
inline bool SendAll(int fd, const std::string& text) { return SendAll(fd, text.data(), text.size()); }

// Appends what arrives into `buffer`, looking at `stopping` every 50 ms;
// false on close, error, stop or deadline.
bool ReadMore(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline,
              const std::atomic<bool>& stopping);

// Header names compare without case.
std::string Lower(std::string text);
