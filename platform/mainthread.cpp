/*
 * Keeps one locked queue of steps that any thread may add to and the owning thread runs in order.
 * Post and Wake both raise a counter, signal the condition variable and call the hook, so a
 * blocked WaitAndServe and a foreign event loop both learn of the change. Steps and hooks run with
 * the lock released and may therefore call back into this code.
 */
#include "platform/mainthread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace MainThread {
namespace {

struct Dispatcher {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::function<void()>> steps;
  std::function<void()> wakeupHook;
  std::thread::id owner = std::this_thread::get_id();
  unsigned long long wakeups = 0;
};

Dispatcher& Instance() {
  static Dispatcher* dispatcher = new Dispatcher;  // lives until the process ends
  return *dispatcher;
}

// Binds the first thread that touches the dispatcher at static-init time.
const bool boundAtStart = (Instance(), true);

}  // namespace

void Bind() {
  std::lock_guard guard(Instance().lock);
  Instance().owner = std::this_thread::get_id();
}

bool IsCurrent() {
  std::lock_guard guard(Instance().lock);
  return Instance().owner == std::this_thread::get_id();
}

void Post(std::function<void()> step) {
  auto& d = Instance();
  std::function<void()> hook;
  {
    std::lock_guard guard(d.lock);
    d.steps.push_back(std::move(step));
    ++d.wakeups;
    // Copied under the lock and called after it, so a hook may post or replace itself without
    // deadlock.
    hook = d.wakeupHook;
  }
  d.changed.notify_all();
  if (hook) hook();
}

bool ServePending() {
  auto& d = Instance();
  bool ran = false;
  for (;;) {
    std::function<void()> step;
    {
      std::lock_guard guard(d.lock);
      if (d.steps.empty()) return ran;
      step = std::move(d.steps.front());
      d.steps.pop_front();
    }
    // A step posted from here is run by this same call. If a step throws, it is already off the
    // queue and the later ones stay for the next call.
    step();
    ran = true;
  }
}

void WaitAndServe(std::chrono::milliseconds timeout) {
  auto& d = Instance();
  {
    std::unique_lock guard(d.lock);
    const auto seen = d.wakeups;
    // The counter lets Wake end the wait with an empty queue, while a spurious wakeup changes
    // neither condition and the wait goes on.
    d.changed.wait_for(guard, timeout, [&] { return !d.steps.empty() || d.wakeups != seen; });
  }
  ServePending();
}

void Wake() {
  auto& d = Instance();
  std::function<void()> hook;
  {
    std::lock_guard guard(d.lock);
    ++d.wakeups;
    hook = d.wakeupHook;
  }
  d.changed.notify_all();
  if (hook) hook();
}

void SetWakeupHook(std::function<void()> hook) {
  std::lock_guard guard(Instance().lock);
  Instance().wakeupHook = std::move(hook);
}

}  // namespace MainThread
