// What the kernel tells of a thread's waits, on which the randomized test
// tells a busy machine from a wait of the library: a thread asleep on a
// mutex names its holder (through a chain of such sleeps, down to one that
// is runnable), a sleep on anything else names none, and a thread that
// shares its processor with another has waited for it.
#include "tests/support/ThreadWaits.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/Watchdog.h"

namespace quorvel::testing {
namespace {

pid_t Tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// A thread that takes `lock` and keeps it until let go, meanwhile running
// (spinning) or asleep on a condition.
template <typename Lock>
class Holder {
 public:
  Holder(Lock& lock, bool spin) {
    thread_ = std::thread([this, &lock, spin] {
      std::lock_guard<Lock> hold(lock);
      tid_ = Tid();
      if (spin) {
        while (!letGo_) {
        }
        return;
      }
      std::unique_lock<std::mutex> guard(mutex_);
      changed_.wait(guard, [this] { return letGo_.load(); });
    });
    WaitUntil([this] { return tid_ != 0; });
  }
  ~Holder() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      letGo_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  pid_t Id() const { return tid_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> letGo_{false};
  std::atomic<pid_t> tid_{0};
  std::thread thread_;
};

// A thread that waits for `lock` until it gets it, and gives it back at once.
template <typename Lock>
class Waiter {
 public:
  explicit Waiter(Lock& lock)
      : thread_([this, &lock] {
          tid_ = Tid();
          std::lock_guard<Lock> got(lock);
        }) {
    WaitUntil([this] { return tid_ != 0 && ThreadState(tid_) == 'S' && MutexHolder(tid_) != 0; });
  }
  ~Waiter() { thread_.join(); }
  pid_t Id() const { return tid_; }

 private:
  std::atomic<pid_t> tid_{0};
  std::thread thread_;
};

template <typename Lock>
void ExpectHolders() {
  Watchdog watchdog("ExpectHolders");
  for (bool spin : {false, true}) {
    SCOPED_TRACE(spin ? "holder runs" : "holder asleep on a condition");
    Lock lock;
    auto holder = std::make_unique<Holder<Lock>>(lock, spin);
    Waiter<Lock> waiter(lock);
    EXPECT_EQ(MutexHolder(waiter.Id()), holder->Id());
    EXPECT_EQ(RunnableHolder(waiter.Id()), spin ? holder->Id() : 0);
    holder.reset();  // before the waiter, which gets the lock then
  }
}

TEST(ThreadWaits, AThreadAsleepOnAMutexNamesItsHolderRunnableOrNot) {
  ExpectHolders<std::mutex>();
  ExpectHolders<std::recursive_mutex>();
}

TEST(ThreadWaits, AChainOfMutexWaitsEndsAtTheRunnableHolder) {
  Watchdog watchdog("AChainOfMutexWaitsEndsAtTheRunnableHolder");
  std::mutex first, second;
  auto runs = std::make_unique<Holder<std::mutex>>(second, true);
  // The middle thread holds `first` and waits for `second`.
  std::atomic<pid_t> middle{0};
  std::thread waitsForSecond([&] {
    std::lock_guard<std::mutex> hold(first);
    middle = Tid();
    std::lock_guard<std::mutex> got(second);
  });
  WaitUntil([&] { return middle != 0 && MutexHolder(middle) == runs->Id(); });
  Waiter<std::mutex> waiter(first);
  EXPECT_EQ(MutexHolder(waiter.Id()), middle.load());
  EXPECT_EQ(RunnableHolder(waiter.Id()), runs->Id());
  runs.reset();
  waitsForSecond.join();
}

TEST(ThreadWaits, ASleepOnAConditionNamesNoHolder) {
  Watchdog watchdog("ASleepOnAConditionNamesNoHolder");
  std::mutex lock;
  std::condition_variable changed;
  bool letGo = false;
  std::atomic<pid_t> tid{0};
  std::thread sleeper([&] {
    std::unique_lock<std::mutex> guard(lock);
    tid = Tid();
    changed.wait(guard, [&] { return letGo; });
  });
  WaitUntil([&] { return tid != 0 && ThreadState(tid) == 'S'; });
  EXPECT_EQ(MutexHolder(tid), 0);
  EXPECT_EQ(RunnableHolder(tid), 0);
  {
    std::lock_guard<std::mutex> guard(lock);
    letGo = true;
  }
  changed.notify_all();
  sleeper.join();
}

TEST(ThreadWaits, AThreadThatSharesItsProcessorWaitsForIt) {
  Watchdog watchdog("AThreadThatSharesItsProcessorWaitsForIt");
  // This thread and a spinning one on one processor: each waits while the other runs.
  cpu_set_t own;
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &own)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_GT(ThreadProcessorTimes().ran.count(), 0) << "the kernel counts no processor time per thread";
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  std::atomic<bool> stop{false};
  std::thread spinner([&] {
    while (!stop) {
    }
  });
  const ProcessorTimes before = ThreadProcessorTimes();
  while (ThreadProcessorTimes().ran - before.ran < std::chrono::milliseconds(50)) {
  }
  const ProcessorTimes after = ThreadProcessorTimes();
  stop = true;
  spinner.join();
  ASSERT_EQ(sched_setaffinity(0, sizeof own, &own), 0);
  EXPECT_GT(after.queued, before.queued);
}

}  // namespace
}  // namespace quorvel::testing
