// TThread over std::thread, with the main-thread hand-over of mainthread.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TThread {
 public:
  // A C++ base cannot run the derived Execute before the derived constructor
  // has finished, so a thread that is not created suspended is started by the
  // derived constructor's last statement (StartUnlessSuspended).
  explicit TThread(bool createSuspended);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  bool Finished() const { return finished_; }

  // Waits until Execute has returned. On the main thread the posted steps are
  // served meanwhile, so a thread that synchronises while the main thread
  // waits for it cannot deadlock. Returns at once for a thread never started.
  void WaitFor();

  // Runs the step on the main thread and waits until it has run; an exception
  // thrown by the step is raised again in the caller. On the main thread the
  // step runs at once.
  static void Synchronize(const std::function<void()>& step);
  // Posts the step to the main thread and returns at once.
  static void Queue(std::function<void()> step);

 protected:
  virtual void Execute() = 0;
  void StartUnlessSuspended() {
    if (!createSuspended_) Start();
  }
  // For derived destructors: ask the thread to stop and wait for it, before
  // the members Execute uses are destroyed.
  void StopAndWait() {
    Terminate();
    WaitFor();
  }

 private:
  void Run();

  const bool createSuspended_;
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::mutex lock_;
  std::condition_variable ended_;
};

// An unnamed mutex, not initially owned.
class TMutex {
 public:
  void Acquire() { mutex_.lock(); }
  void Release() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};
