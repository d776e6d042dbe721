/*
 * Checks the clock abstraction: a FakeClock whose sleeps and advances move its 32-bit millisecond
 * tick, calendar seconds and local time together and run scheduled actions, a process-wide
 * SystemClock that tests can replace and restore, and a RealClock whose Now is local time. The
 * fake tick wraps like the system tick while the calendar keeps counting.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

constexpr int64_t kStart = 1'798'761'600'000LL;  // 2027-01-01 00:00:00.000 UTC

void ExpectTime(const LocalTime& t, int year, int month, int day, int hour, int minute, int second, int millisecond) {
  EXPECT_EQ(t.year, year);
  EXPECT_EQ(t.month, month);
  EXPECT_EQ(t.day, day);
  EXPECT_EQ(t.hour, hour);
  EXPECT_EQ(t.minute, minute);
  EXPECT_EQ(t.second, second);
  EXPECT_EQ(t.millisecond, millisecond);
}

TEST(FakeClock, SleepingAdvancesEveryTimeBase) {
  // The second argument is the starting tick, here 1000; the calendar starts at kStart.
  FakeClock clock(kStart, 1000);
  ExpectTime(clock.Now(), 2027, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(clock.CalendarSeconds(), kStart / 1000);

  clock.SleepMs(999);
  EXPECT_EQ(clock.TickMs(), 1999u);
  EXPECT_EQ(clock.CalendarSeconds(), kStart / 1000);  // whole seconds only
  clock.SleepMs(1);
  EXPECT_EQ(clock.CalendarSeconds(), kStart / 1000 + 1);

  // 90,061,500 ms added to the 1000 ms already slept gives 2 January, 01:01:02.500.
  clock.Advance(86'400'000u + 3'600'000u + 61'500u);  // a day, an hour, a minute, 1.5 s
  ExpectTime(clock.Now(), 2027, 1, 2, 1, 1, 2, 500);
}

TEST(FakeClock, TickWrapsLikeTheSystemTick) {
  // 0xFFFFFF00 plus 0x200 ms passes 2^32, so the tick reads 0x100, while unsigned subtraction
  // still gives 0x200 and Now shows 512 ms.
  FakeClock clock(kStart, 0xFFFF'FF00u);
  const uint32_t before = clock.TickMs();
  clock.SleepMs(0x200);
  EXPECT_EQ(clock.TickMs(), 0x100u);
  EXPECT_EQ(clock.TickMs() - before, 0x200u);         // elapsed time survives the wrap
  EXPECT_EQ(clock.CalendarSeconds(), kStart / 1000);  // the calendar does not wrap
  ExpectTime(clock.Now(), 2027, 1, 1, 0, 0, 0, 512);
}

TEST(FakeClock, ActionsRunOnceWhenTheirTimeIsReached) {
  // The tick starts 64 ms before the wrap, so the 100 ms action runs at tick 36.
  FakeClock clock(kStart, 0xFFFF'FFC0u);
  std::vector<std::string> ran;
  clock.RunAfter(300, [&] { ran.push_back("300 at " + std::to_string(clock.TickMs())); });
  clock.RunAfter(100, [&] { ran.push_back("100 at " + std::to_string(clock.TickMs())); });
  clock.SleepMs(99);
  EXPECT_TRUE(ran.empty());
  clock.SleepMs(1);
  EXPECT_EQ(ran, std::vector<std::string>{"100 at 36"}) << "across the tick's wrap";
  // The 300 ms action was due at tick 236; the first Advance passes it and runs it at 1036, and
  // the second Advance does not run it again.
  clock.Advance(1000);
  clock.Advance(1000);
  EXPECT_EQ(ran, (std::vector<std::string>{"100 at 36", "300 at 1036"})) << "once, after the time has moved";
}

TEST(FakeClock, SleepsFromManyThreadsAllCount) {
  FakeClock clock(kStart, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        clock.SleepMs(1);
        clock.TickMs();
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  // Eight threads each sleep 1000 times 1 ms, giving 8000 ms on the tick and 8 calendar seconds.
  EXPECT_EQ(clock.TickMs(), 8000u);
  EXPECT_EQ(clock.CalendarSeconds(), kStart / 1000 + 8);
}

TEST(SystemClock, TestsCanInstallAndRemoveAClock) {
  EXPECT_NE(dynamic_cast<RealClock*>(&SystemClock()), nullptr);
  FakeClock fake;
  SetSystemClock(&fake);
  EXPECT_EQ(&SystemClock(), &fake);
  SystemClock().SleepMs(250);
  // A default-built FakeClock starts its tick at 1000, so 250 ms of sleep reads 1250.
  EXPECT_EQ(fake.TickMs(), 1250u);
  SetSystemClock(nullptr);
  EXPECT_NE(dynamic_cast<RealClock*>(&SystemClock()), nullptr);
}

TEST(RealClock, NowIsLocalTime) {
  // A zone five hours east of UTC without daylight saving: local time that
  // were taken as UTC would be five hours off.
  const char* savedZone = std::getenv("TZ");
  std::string saved = savedZone ? savedZone : "";
  // POSIX TZ signs are inverted: "XST-5" is five hours east of UTC.
  setenv("TZ", "XST-5", 1);
  tzset();
  RealClock clock;
  int64_t before = clock.CalendarSeconds();
  LocalTime now = clock.Now();
  int64_t after = clock.CalendarSeconds();
  std::tm parts{};
  parts.tm_year = now.year - 1900;
  parts.tm_mon = now.month - 1;
  parts.tm_mday = now.day;
  parts.tm_hour = now.hour;
  parts.tm_min = now.minute;
  parts.tm_sec = now.second;
  // timegm reads the local fields as UTC; subtracting the five hours must land between the two
  // calendar readings.
  int64_t asUtc = static_cast<int64_t>(timegm(&parts));
  // The saved zone is restored before any check runs.
  if (savedZone) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_GE(asUtc - 5 * 3600, before);
  EXPECT_LE(asUtc - 5 * 3600, after);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LT(now.millisecond, 1000);
}

}  // namespace
}  // namespace quorvel
