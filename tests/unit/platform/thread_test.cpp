#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/exceptions.h"
#include "platform/mainthread.h"

namespace {

class LambdaThread : public TThread {
 public:
  LambdaThread(bool suspended, std::function<void(LambdaThread&)> body) : TThread(suspended), body_(std::move(body)) {
    StartUnlessSuspended();
  }
  ~LambdaThread() override { StopAndWait(); }
  bool IsTerminated() const { return Terminated(); }

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(LambdaThread&)> body_;
};

// The test's own thread is the main thread; WaitFor on it serves the steps
// the worker synchronises, so the worker can finish.
TEST(TThread, WaitForOnMainThreadServesSynchronizedSteps) {
  MainThread::Bind();
  std::vector<int> order;
  LambdaThread worker(true, [&](LambdaThread&) {
    for (int i = 0; i < 100; ++i) TThread::Synchronize([&, i] { order.push_back(i); });
  });
  worker.Start();
  worker.WaitFor();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(TThread, SynchronizeRunsOnMainThreadAndRethrows) {
  MainThread::Bind();
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> caught{false};
  LambdaThread worker(false, [&](LambdaThread&) {
    TThread::Synchronize([&] { ranOnMain = MainThread::IsCurrent(); });
    try {
      TThread::Synchronize([] { throw EConvertError(u"bad"); });
    } catch (const EConvertError& e) {
      caught = e.Message() == u"bad";
    }
  });
  worker.WaitFor();
  EXPECT_TRUE(ranOnMain);
  EXPECT_TRUE(caught);
}

TEST(TThread, QueuedStepsRunWhenMainThreadServes) {
  MainThread::Bind();
  std::atomic<int> served{0};
  LambdaThread worker(false, [&](LambdaThread&) {
    for (int i = 0; i < 10; ++i) TThread::Queue([&] { ++served; });
  });
  worker.WaitFor();
  MainThread::ServePending();
  EXPECT_EQ(served, 10);
}

TEST(TThread, TerminateIsSeenByExecuteAndDestructorWaits) {
  MainThread::Bind();
  std::atomic<bool> sawTerminate{false};
  {
    LambdaThread worker(false, [&](LambdaThread& self) {
      while (!self.IsTerminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      sawTerminate = true;
    });
  }  // the destructor terminates and waits
  EXPECT_TRUE(sawTerminate);
}

TEST(TThread, WaitForOnNeverStartedThreadReturns) {
  LambdaThread worker(true, [](LambdaThread&) {});
  worker.WaitFor();
  EXPECT_FALSE(worker.Finished());
}

TEST(TMutex, GuardsASharedCounter) {
  TMutex mutex;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        mutex.Acquire();
        ++counter;
        mutex.Release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

}  // namespace
