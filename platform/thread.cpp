/*
 * Runs a derived class's Execute on its own thread and hands steps from it to the main thread. Run
 * sets finished_ last, and WaitFor watches for that before it joins. Stopping is cooperative:
 * Terminate only sets a flag, so an Execute that ignores it keeps WaitFor and the destructor
 * waiting.
 */
#include "platform/thread.h"

#include <chrono>
#include <exception>

#include "platform/mainthread.h"
#include "platform/messagebox.h"
#include "platform/exceptions.h"
#include "platform/strings.h"

TThread::TThread(bool createSuspended) : createSuspended_(createSuspended) {}

TThread::~TThread() {
  Terminate();
  WaitFor();
}

void TThread::Start() {
  // Stays joinable after Execute has returned, until WaitFor joins it.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
  try {
    Execute();
  } catch (const Exception& e) {
    ShowException(e.Message());
  } catch (const std::exception& e) {
    ShowException(Utf8ToUtf16(e.what()));
  }
  {
    // Without the lock, a waiter that had just read finished_ as false could miss the notification
    // and sleep on.
    std::lock_guard guard(lock_);
    finished_ = true;
  }
  ended_.notify_all();
  MainThread::Wake();
}

void TThread::WaitFor() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) return;  // a thread cannot wait for itself
  if (MainThread::IsCurrent()) {
    while (!finished_) MainThread::WaitAndServe(std::chrono::milliseconds(50));
  } else {
    std::unique_lock guard(lock_);
    ended_.wait(guard, [&] { return finished_.load(); });
  }
  // Run still uses ended_ after setting finished_; joining keeps the object alive until it is
  // done.
  thread_.join();
}

void TThread::Synchronize(const std::function<void()>& step) {
  if (MainThread::IsCurrent()) {
    step();
    return;
  }
  struct Handover {
    std::mutex lock;
    std::condition_variable done;
    bool ran = false;
    std::exception_ptr error;
  } handover;
  MainThread::Post([&] {
    try {
      step();
    } catch (...) {
      handover.error = std::current_exception();
    }
    // Notified under the lock: the waiter owns `handover` and may destroy it
    // as soon as it sees `ran`.
    std::lock_guard guard(handover.lock);
    handover.ran = true;
    handover.done.notify_one();
  });
  std::unique_lock guard(handover.lock);
  handover.done.wait(guard, [&] { return handover.ran; });
  if (handover.error) std::rethrow_exception(handover.error);
}

void TThread::Queue(std::function<void()> step) {
  if (MainThread::IsCurrent()) {
    step();
    return;
  }
  // Nobody waits here: what the step refers to must outlive this call.
  MainThread::Post(std::move(step));
}
