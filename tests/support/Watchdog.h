// Watchdog: ends the test program with a message when the code under test
// does not come back within its patience. A test whose fault is a hang (a
// join that never returns, a circle of locks) then fails instead of hanging:
// the threads that hang cannot be joined, so the program aborts. WaitUntil
// polls for what another thread brings about, with a bound as generous.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace quorvel::testing {

// Polls `done` until it holds, for at most `patience` of real time; false
// when it never did. Not a timed assertion: the bound only ends a fault.
template <typename Done>
bool WaitUntil(Done done, std::chrono::seconds patience = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class Watchdog {
 public:
  explicit Watchdog(const char* what, std::chrono::seconds patience = std::chrono::seconds(240))
      : thread_([this, what, patience] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!wake_.wait_for(lock, patience, [this] { return done_; })) {
            std::fprintf(stderr, "Failure: %s did not end\n", what);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace quorvel::testing
