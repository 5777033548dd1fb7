// A forwarding HTTP proxy on a free loopback port, in-process, that records
// every request it relays: the proxy a player's settings name, in the tests
// of the launcher's proxy support.
//
//   ForwardProxy proxy;
//   ... the client is told to use proxy.Address() ...
//   EXPECT_EQ(proxy.Requests().at(0).url, server.BaseUrl() + "files.xml");
//
// It takes requests in absolute form ("GET http://127.0.0.1:8000/files.xml
// HTTP/1.1") and relays them to loopback servers only: any other host gets a
// 502 page (still recorded), so no test traffic leaves the machine. One
// request a connection; every wait is bounded; the destructor stops it all.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ProxiedRequest {
  std::string method;
  std::string url;  // as the client sent it
  std::string body;
};

class ForwardProxy {
 public:
  ForwardProxy();
  ~ForwardProxy();
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  // "127.0.0.1:<port>", as a proxy setting names it.
  std::string Address() const;
  std::vector<ProxiedRequest> Requests() const;

 private:
  void Accept();
  void Serve(int client);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::vector<ProxiedRequest> requests_;
  std::vector<std::thread> threads_;  // connection threads
  std::thread acceptor_;
};
