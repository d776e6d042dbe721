// SteppedClock: a fake clock that, once held, only the test moves.
//
// Until Hold() it is a FakeClock: a sleep advances the time. While held, a
// sleep advances nothing: the sleeping thread waits until the test's Advance
// has moved the time past the end of its sleep, or until Release(). So a
// free-running worker cannot move the time on by its own cycles while the
// test checks what a thread that looks at the clock in real time (the lock
// keeper) has done by a given time: the time is the one the test set,
// however the threads are scheduled.
//
// Release() lets every held sleeper go and makes sleeps advance the time
// again: a worker waiting in a sleep must be let go before it can be stopped
// and joined, and every thread that sleeps on the clock must have ended
// before the clock goes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/Clock.h"

namespace quorvel::testing {

class SteppedClock final : public Clock {
 public:
  uint32_t TickMs() override { return time_.TickMs(); }
  int64_t CalendarSeconds() override { return time_.CalendarSeconds(); }
  LocalTime Now() override { return time_.Now(); }

  void SleepMs(uint32_t ms) override {
    std::unique_lock<std::mutex> guard(lock_);
    if (!held_) {
      // Under the lock: once Hold() has returned, no sleep moves the time.
      time_.Advance(ms);
      return;
    }
    const uint64_t end = steppedMs_ + ms;
    moved_.wait(guard, [&] { return steppedMs_ >= end || !held_; });
  }

  // Moves the time on by `ms` and wakes the sleepers whose sleep it ends.
  void Advance(uint32_t ms) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      time_.Advance(ms);
      steppedMs_ += ms;
    }
    moved_.notify_all();
  }

  // From now on only Advance moves the time.
  void Hold() {
    std::lock_guard<std::mutex> guard(lock_);
    held_ = true;
  }

  // Lets every held sleeper go; sleeps advance the time again.
  void Release() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      held_ = false;
    }
    moved_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable moved_;
  FakeClock time_;  // no alarms (RunAfter): it is advanced under lock_
  bool held_ = false;
  uint64_t steppedMs_ = 0;  // moved on by Advance, all told
};

}  // namespace quorvel::testing
