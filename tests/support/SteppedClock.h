// SteppedClock: a fake clock that, once held, only the test moves, and whose
// sleeps of one thread (a slot's worker) stop at a gate until the test lets
// them through.
//
// Until Hold() it is a FakeClock: a sleep advances the time. While held, a
// sleep advances nothing: the sleeping thread waits until the test's Advance
// has moved the time past the end of its sleep, or until Release(). So a
// free-running worker cannot move the time on by its own cycles while the
// test checks what a thread that looks at the clock in real time (the lock
// keeper) has done by a given time: the time is the one the test set,
// however the threads are scheduled.
//
// A hold takes effect only when a thread next sleeps, and the test cannot
// tell when that is: what the thread does until then (a whole step of a
// machine, its callbacks) races with the test. Where the test needs to know
// where the worker stands, it gates the worker's sleeps instead: after
// Gate(thread), every sleep of that thread stops at the gate before it moves
// the time, and AwaitGate() returns once the thread stands there. Between
// two of its sleeps nothing of the thread runs, so whatever the test checks
// while the thread stands at the gate holds until the test lets it through
// (Pass: up to its next sleep). PassUntil steps the thread from sleep to
// sleep until a condition holds at one of them; a worker's cycle ends with a
// sleep, so no cycle of it runs past a state the condition looks for. The
// waits for the gate have no bound of their own: a thread that never comes
// back to a sleep is a hang, which the test's watchdog ends.
//
// Release() lets every held sleeper go, opens the gate and makes sleeps
// advance the time again: a worker waiting in a sleep must be let go before
// it can be stopped and joined, and every thread that sleeps on the clock
// must have ended before the clock goes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/Clock.h"

namespace quorvel::testing {

class SteppedClock final : public Clock {
 public:
  uint32_t TickMs() override { return time_.TickMs(); }
  int64_t CalendarSeconds() override { return time_.CalendarSeconds(); }
  LocalTime Now() override { return time_.Now(); }

  void SleepMs(uint32_t ms) override {
    std::unique_lock<std::mutex> guard(lock_);
    if (gated_ == std::this_thread::get_id()) {
      const uint64_t arrival = ++arrivals_;
      moved_.notify_all();
      moved_.wait(guard, [&] { return passed_ >= arrival || gated_ == std::thread::id(); });
    }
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

  // From now on every sleep of `thread` stops at the gate.
  void Gate(std::thread::id thread) {
    std::lock_guard<std::mutex> guard(lock_);
    gated_ = thread;
  }

  // Returns once the gated thread stands at the gate (in a sleep not yet
  // let through).
  void AwaitGate() {
    std::unique_lock<std::mutex> guard(lock_);
    moved_.wait(guard, [&] { return arrivals_ > passed_; });
  }

  // Lets the thread that stands at the gate through; it stops again at its
  // next sleep.
  void Pass() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      passed_ = arrivals_;
    }
    moved_.notify_all();
  }

  // Lets the gated thread through sleep by sleep until `done` holds while it
  // stands at the gate; false when it still did not after `limit` sleeps.
  // Returns with the thread at the gate.
  template <typename Done>
  bool PassUntil(Done done, int limit = 20000) {
    for (int passed = 0;; ++passed) {
      AwaitGate();
      if (done()) return true;
      if (passed == limit) return false;
      Pass();
    }
  }

  // Lets every held sleeper go and opens the gate; sleeps advance the time again.
  void Release() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      held_ = false;
      gated_ = std::thread::id();
      passed_ = arrivals_;
    }
    moved_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable moved_;
  FakeClock time_;  // no alarms (RunAfter): it is advanced under lock_
  bool held_ = false;
  uint64_t steppedMs_ = 0;  // moved on by Advance, all told
  std::thread::id gated_;   // none: no gate
  uint64_t arrivals_ = 0;   // sleeps of the gated thread that came to the gate
  uint64_t passed_ = 0;     // of those, the ones let through
};

}  // namespace quorvel::testing
