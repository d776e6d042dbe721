// Clock: the one source of time for the library and the simulator.
//
// A 32-bit millisecond tick (wraps after about 49.7 days, like the system's
// tick count), calendar time in whole seconds, local wall-clock time with
// milliseconds, and sleeping. `RealClock` reads the system; `FakeClock` is
// driven by tests: sleeping advances its time instead of waiting, so state
// machines and the simulator run deterministically.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <vector>

namespace quorvel {

struct LocalTime {
  int year = 0, month = 0, day = 0;  // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint32_t TickMs() = 0;          // milliseconds, wraps modulo 2^32
  virtual int64_t CalendarSeconds() = 0;  // seconds since 1970-01-01 UTC
  virtual LocalTime Now() = 0;            // local date and time
  virtual void SleepMs(uint32_t ms) = 0;
};

class RealClock final : public Clock {
 public:
  uint32_t TickMs() override;
  int64_t CalendarSeconds() override;
  LocalTime Now() override;
  void SleepMs(uint32_t ms) override;
};

// Thread-safe; sleeping advances the time by the requested amount. RunAfter
// lets a test act at a point of that time (a reader that lets go of a file
// while the code under test waits for it): the action runs once, on the
// thread whose SleepMs or Advance reaches that point, after the time has
// moved there and without the clock's lock held.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t startCalendarMs = 1'798'761'600'000LL /* 2027-01-01 */, uint32_t startTick = 1000);
  uint32_t TickMs() override;
  int64_t CalendarSeconds() override;
  LocalTime Now() override;  // UTC is taken as local time
  void SleepMs(uint32_t ms) override;
  void Advance(uint32_t ms);
  void RunAfter(uint32_t ms, std::function<void()> action);

 private:
  struct Alarm {
    int64_t dueMs;  // on the calendar, which does not wrap
    std::function<void()> action;
  };
  std::mutex mutex_;
  int64_t calendarMs_;
  uint32_t tick_;
  std::vector<Alarm> alarms_;
};

// The process-wide clock (a RealClock unless a test installs another one).
Clock& SystemClock();
// Installs `clock` as the process-wide clock; null restores the real clock.
// Tests only; not to be called while library threads run.
void SetSystemClock(Clock* clock);

}  // namespace quorvel
