/*
 * Gives the library its time from two sources: RealClock reads the standard steady and system
 * clocks, while FakeClock keeps a calendar millisecond count and a wrapping tick under one mutex
 * that move only through SleepMs or Advance. Both turn whole seconds into LocalTime through
 * FromTimeT, RealClock in the local zone and FakeClock in UTC. Alarms queued by RunAfter fall due
 * against the calendar count, not the tick. SystemClock hands out the installed clock, else one
 * RealClock that lives as long as the process.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace quorvel {
namespace {

// Uses the reentrant conversions; tm_year counts from 1900 and tm_mon from 0, hence the offsets
// below (tm_mon 0 gives month 1).
LocalTime FromTimeT(std::time_t seconds, int millisecond, bool local) {
  std::tm parts{};
  if (local) {
    localtime_r(&seconds, &parts);
  } else {
    gmtime_r(&seconds, &parts);
  }
  LocalTime t;
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = parts.tm_sec;
  t.millisecond = millisecond;
  return t;
}

}  // namespace

uint32_t RealClock::TickMs() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  // Truncating to 32 bits makes the tick wrap modulo 2^32 milliseconds.
  return static_cast<uint32_t>(ms.count());
}

int64_t RealClock::CalendarSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

LocalTime RealClock::Now() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Division and remainder split the count, e.g. 1234567 ms gives second 1234 and millisecond 567.
  return FromTimeT(static_cast<std::time_t>(ms / 1000), static_cast<int>(ms % 1000), true);
}

void RealClock::SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

FakeClock::FakeClock(int64_t startCalendarMs, uint32_t startTick) : calendarMs_(startCalendarMs), tick_(startTick) {}

uint32_t FakeClock::TickMs() {
  std::lock_guard<std::mutex> guard(mutex_);
  return tick_;
}

int64_t FakeClock::CalendarSeconds() {
  std::lock_guard<std::mutex> guard(mutex_);
  return calendarMs_ / 1000;
}

LocalTime FakeClock::Now() {
  std::lock_guard<std::mutex> guard(mutex_);
  return FromTimeT(static_cast<std::time_t>(calendarMs_ / 1000), static_cast<int>(calendarMs_ % 1000), false);
}

void FakeClock::SleepMs(uint32_t ms) { Advance(ms); }

void FakeClock::Advance(uint32_t ms) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    calendarMs_ += ms;
    tick_ += ms;  // wraps like the real tick
    for (auto it = alarms_.begin(); it != alarms_.end();) {
      // Alarms not yet due stay in place; due ones are moved out and erased, so each runs once.
      if (it->dueMs > calendarMs_) {
        ++it;
        continue;
      }
      due.push_back(std::move(it->action));
      it = alarms_.erase(it);
    }
  }
  // Runs after the lock is released, so an action may call back into this clock without
  // deadlocking.
  for (auto& action : due) action();
}

void FakeClock::RunAfter(uint32_t ms, std::function<void()> action) {
  std::lock_guard<std::mutex> guard(mutex_);
  alarms_.push_back({calendarMs_ + ms, std::move(action)});
}

namespace {
RealClock& TheRealClock() {
  static RealClock* clock = new RealClock;  // never destroyed: workers may outlive statics
  return *clock;
}
std::atomic<Clock*> g_installed{nullptr};
}  // namespace

Clock& SystemClock() {
  // The acquire load pairs with the release store in SetSystemClock, so the installed clock is
  // seen fully built.
  Clock* c = g_installed.load(std::memory_order_acquire);
  return c ? *c : TheRealClock();
}

void SetSystemClock(Clock* clock) { g_installed.store(clock, std::memory_order_release); }

}  // namespace quorvel
