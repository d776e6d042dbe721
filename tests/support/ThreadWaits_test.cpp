// What the kernel tells of a thread's waits, on which the randomized test
// tells a busy machine from a wait of the library: a thread asleep on a
// mutex names its holder (through a chain of such sleeps, down to one that
// is runnable), a sleep on anything else names none, nor does a lock word
// that names no other thread of ours; a thread's run time is its processor
// time, one that shares its processor with another has waited for it (a
// part of the time that passed, in ns), and a thread that is gone has no
// times.
#include "tests/support/ThreadWaits.h"

#include <gtest/gtest.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "tests/support/Watchdog.h"

namespace quorvel::testing {

void PrintTo(const ProcessorTimes& times, std::ostream* out) {
  *out << "ran " << times.ran.count() << " ns, queued " << times.queued.count() << " ns";
}

namespace {

pid_t Tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

std::chrono::nanoseconds CpuTime(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

bool Exists(pid_t tid) { return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0; }

// The thread id of a thread of this process that has ended, once the
// kernel has let go of it.
pid_t GoneThread() {
  pid_t tid = 0;
  std::thread([&] { tid = Tid(); }).join();
  WaitUntil([&] { return !Exists(tid); });
  return tid;
}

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

// A thread asleep in futex(word, FUTEX_WAIT, value) on the lock word of a
// pthread mutex whose fields the test writes itself: to the kernel, what a
// waiter of a locked mutex looks like, or a sleep that only resembles it.
class FutexSleeper {
 public:
  FutexSleeper(pthread_mutex_t& mutex, int value) : word_(&mutex.__data.__lock), value_(value) {
    __atomic_store_n(word_, value, __ATOMIC_SEQ_CST);
    thread_ = std::thread([this] {
      tid_ = Tid();
      while (!letGo_) syscall(SYS_futex, word_, FUTEX_WAIT_PRIVATE, value_, nullptr, nullptr, 0);
    });
    WaitUntil([this] { return tid_ != 0 && AsleepOnWord(); });
  }
  ~FutexSleeper() {
    letGo_ = true;
    __atomic_store_n(word_, value_ + 1, __ATOMIC_SEQ_CST);  // a wait that comes late returns at once
    syscall(SYS_futex, word_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    thread_.join();
  }
  pid_t Id() const { return tid_; }

 private:
  bool AsleepOnWord() const {
    std::ifstream file("/proc/self/task/" + std::to_string(tid_) + "/syscall");
    long number = -1;
    std::string word;
    file >> number >> word;
    return number == SYS_futex && word == "0x" + ToHex(reinterpret_cast<uintptr_t>(word_)) && ThreadState(tid_) == 'S';
  }
  static std::string ToHex(uintptr_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%jx", static_cast<uintmax_t>(value));
    return text;
  }

  int* word_;
  const int value_;
  std::atomic<bool> letGo_{false};
  std::atomic<pid_t> tid_{0};
  std::thread thread_;
};

TEST(ThreadWaits, ASleepNamesAHolderOnlyOnALockedMutexsWordThatNamesAnotherThreadOfOurs) {
  Watchdog watchdog("ASleepNamesAHolderOnlyOnALockedMutexsWordThatNamesAnotherThreadOfOurs");
  enum Holder { kThisThread, kNobody, kTheSleeper, kAThreadThatIsGone };
  const struct {
    const char* what;
    int waitedFor;  // the value the sleeper found at the word
    int lockNow;    // what the word holds while the thread sleeps
    Holder holder;  // what the mutex's holder field names
    bool named;
  } cases[] = {
      {"a waiter of a locked mutex that this thread holds", 2, 2, kThisThread, true},
      {"a sleep on a word that read 1 then (a count, a condition's sequence), which reads 2 now", 1, 2, kThisThread,
       false},
      {"a sleep on a mutex that has been let go since", 2, 0, kThisThread, false},
      {"a lock word whose mutex names no holder", 2, 2, kNobody, false},
      {"a lock word whose mutex names the sleeper itself", 2, 2, kTheSleeper, false},
      {"a lock word whose mutex names a thread that is gone", 2, 2, kAThreadThatIsGone, false},
  };
  const pid_t gone = GoneThread();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    FutexSleeper sleeper(mutex, c.waitedFor);
    const pid_t holder = c.holder == kThisThread          ? Tid()
                         : c.holder == kTheSleeper        ? sleeper.Id()
                         : c.holder == kAThreadThatIsGone ? gone
                                                          : 0;
    __atomic_store_n(&mutex.__data.__owner, holder, __ATOMIC_SEQ_CST);
    __atomic_store_n(&mutex.__data.__lock, c.lockNow, __ATOMIC_SEQ_CST);
    EXPECT_EQ(MutexHolder(sleeper.Id()), c.named ? holder : 0);
    EXPECT_EQ(RunnableHolder(sleeper.Id()), c.named ? holder : 0);
  }
}

TEST(ThreadWaits, AThreadsRunTimeIsItsProcessorTime) {
  Watchdog watchdog("AThreadsRunTimeIsItsProcessorTime");
  // A thread that has run for a while and then sleeps: its processor time
  // stands still and the kernel's count of its run time is the same.
  std::mutex lock;
  std::condition_variable changed;
  bool letGo = false;
  std::atomic<pid_t> tid{0};
  std::thread runner([&] {
    while (CpuTime(CLOCK_THREAD_CPUTIME_ID) < std::chrono::milliseconds(20)) {
    }
    std::unique_lock<std::mutex> guard(lock);
    tid = Tid();
    changed.wait(guard, [&] { return letGo; });
  });
  clockid_t clock;
  ASSERT_EQ(pthread_getcpuclockid(runner.native_handle(), &clock), 0);
  WaitUntil([&] { return tid != 0 && ThreadState(tid) == 'S'; });
  std::chrono::nanoseconds before, after;
  std::optional<ProcessorTimes> times;
  do {  // until the thread did not run meanwhile
    before = CpuTime(clock);
    times = ThreadProcessorTimes(tid);
    after = CpuTime(clock);
  } while (before != after);
  {
    std::lock_guard<std::mutex> guard(lock);
    letGo = true;
  }
  changed.notify_all();
  runner.join();
  ASSERT_TRUE(times.has_value());
  EXPECT_EQ(times->ran, before);
}

TEST(ThreadWaits, AThreadThatIsGoneHasNoTimesNorState) {
  const pid_t gone = GoneThread();
  EXPECT_EQ(ThreadProcessorTimes(gone), std::nullopt);
  EXPECT_EQ(ThreadState(gone), 0);
  EXPECT_EQ(MutexHolder(gone), 0);
  EXPECT_NE(ThreadProcessorTimes(), std::nullopt);
  EXPECT_NE(ThreadProcessorTimes(Tid()), std::nullopt);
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
  ASSERT_GT(ThreadProcessorTimes().value_or(ProcessorTimes{}).ran.count(), 0)
      << "the kernel counts no processor time per thread";
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  std::atomic<bool> stop{false};
  std::thread spinner([&] {
    while (!stop) {
    }
  });
  // This thread runs at both readings, so every wait counted in between
  // began and ended in between: whatever the load, their sum is no more
  // than the time that passed.
  const auto begun = std::chrono::steady_clock::now();
  const ProcessorTimes before = ThreadProcessorTimes().value();
  while (ThreadProcessorTimes().value().ran - before.ran < std::chrono::milliseconds(50)) {
  }
  const ProcessorTimes after = ThreadProcessorTimes().value();
  const std::chrono::nanoseconds passed = std::chrono::steady_clock::now() - begun;
  stop = true;
  spinner.join();
  ASSERT_EQ(sched_setaffinity(0, sizeof own, &own), 0);
  EXPECT_GT(after.queued, before.queued);
  EXPECT_LE(after.queued - before.queued, passed);
}

}  // namespace
}  // namespace quorvel::testing
