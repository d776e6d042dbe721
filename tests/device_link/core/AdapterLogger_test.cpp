/*
 * Checks the adapter log in two layers: the static line formatter on its own, then AdapterLogger
 * writing each report both to a per-slot log file and to the client's callback. The fixture gives
 * every test its own temporary output folder and installs a fake clock before any logger exists,
 * so file names and record times are fixed. Teardown unloads the driver before it resets the
 * output path and clock. The tests cover level filtering, truncation into record fields, and
 * suppression of reports made inside the callback on its own thread. They also cover pruning of
 * old day files, backslash paths, and the APPDATA fallback folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_link/core/AdapterLogger.h"
#include "platform/Clock.h"
#include "quorvel.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so trailing newlines are compared byte for byte.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// snprintf cuts source and text to their field sizes and always terminates them, so the records
// stay valid C strings.
EventRecord MakeRecord(int32_t code, int32_t level, const char* source, const char* text) {
  EventRecord r{};
  r.code = code;
  r.level = level;
  std::snprintf(r.time, sizeof r.time, "%s", "09:05:07.042");
  std::snprintf(r.source, sizeof r.source, "%s", source);
  std::snprintf(r.text, sizeof r.text, "%s", text);
  return r;
}

TEST(AdapterLogLine, MatchesTheLogFormat) {
  struct Case {
    EventRecord record;
    std::string line;
  };
  // Each line is time, quoted source padded to a fixed column, right-aligned code, level padded to
  // seven, quoted text. A 49-character source leaves only the single space before a six-digit
  // code.
  const Case cases[] = {
      {MakeRecord(300000, QVL_LEVEL_SYSTEM, "Quorvel", "Adapter selected"),
       "09:05:07.042 \"Quorvel\"                                           300000 SYSTEM  \"Adapter selected\"\n"},
      // Negative codes use the sign position; the level is padded to 7.
      {MakeRecord(-1, QVL_LEVEL_ERROR, "Quorvel - AcyclicResponse", "Acyclic operation pending"),
       "09:05:07.042 \"Quorvel - AcyclicResponse\"                             -1 ERROR   \"Acyclic operation "
       "pending\"\n"},
      // Quotes inside texts are written as they are; an empty text stays quoted.
      {MakeRecord(400012, QVL_LEVEL_CUSTOM, "Quorvel - StateMachine 'Acyclic'", "say \"hi\""),
       "09:05:07.042 \"Quorvel - StateMachine 'Acyclic'\"                  400012 CUSTOM  \"say \"hi\"\"\n"},
      {MakeRecord(100700, QVL_LEVEL_ERROR, "src", ""),
       "09:05:07.042 \"src\"                                               100700 ERROR   \"\"\n"},
      // A source longer than the padding is not cut.
      {MakeRecord(200100, QVL_LEVEL_WARNING, "0123456789012345678901234567890123456789012345678", "w"),
       "09:05:07.042 \"0123456789012345678901234567890123456789012345678\" 200100 WARNING \"w\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(AdapterLogFile::FormatLine(c.record), c.line);
}

class AdapterLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and separate tests from sharing a folder;
    // leftovers from an earlier run are removed first.
    dir_ = fs::temp_directory_path() / ("quorvel-log-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Must precede Open, which names the file after the clock's day.
    SetSystemClock(&clock_);
    QVL_SetOutputPath(dir_.c_str());
  }
  void TearDown() override {
    // Unloading comes first so no logger still writes while the path and clock are reset.
    QVL_DriverUnload();
    QVL_SetOutputPath("");
    SetSystemClock(nullptr);
    fs::remove_all(dir_);
  }
  // The expected folder for a slot and adapter; for example slot 2, hex 1, usb 3 gives
  // Driver02_Adapter-HEX01-USB03/Log.
  fs::path LogFolder(int slot, int hex, int usb) {
    char name[64];
    std::snprintf(name, sizeof name, "Driver%02d_Adapter-HEX%02d-USB%02d", slot, hex, usb);
    return dir_ / name / "Log";
  }

  fs::path dir_;
  FakeClock clock_{1'798'797'600'000LL};  // 2027-01-01 10:00:00 UTC
};

TEST_F(AdapterLogTest, ReportsGoToTheFileAndTheCallback) {
  std::vector<EventRecord> seen;
  // The callback's return value becomes LogMessage's result, so 7 below shows that the callback
  // was reached.
  AdapterLogger logger(
      2, true,
      [](intptr_t ctx, const EventRecord* r) -> int32_t {
        reinterpret_cast<std::vector<EventRecord>*>(ctx)->push_back(*r);
        return 7;
      },
      reinterpret_cast<intptr_t>(&seen));
  ASSERT_TRUE(logger.logFile.Open(1, 3));
  EXPECT_EQ(logger.logFile.Path(), (LogFolder(2, 1, 3) / "2027-01-01.txt").string());

  EXPECT_EQ(LogMessage(logger, 300000, "", "Quorvel"), 7);  // table text
  EXPECT_EQ(LogMessage(logger, 100700, "", "Quorvel"), 7);  // no entry: empty text
  // Codes from 400000 up are skipped while verbose is off: nothing is delivered and the result is
  // 0.
  EXPECT_EQ(LogMessage(logger, 400012, "", "Quorvel"), 0);  // detail event filtered
  logger.verbose = true;
  EXPECT_EQ(LogMessage(logger, 400012, "", "Quorvel"), 7);
  std::string longText(600, 'x');
  // The text is cut to 511 characters and the source to 49, which the later checks confirm.
  LogMessage(logger, 100907, longText, std::string(80, 's'));

  // Four deliveries, because the filtered report never reached the callback.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].driverIndex, 2);
  EXPECT_STREQ(seen[0].text, "Adapter selected");
  // The time field comes from the fake clock, not from the system.
  EXPECT_STREQ(seen[0].time, "10:00:00.000");
  EXPECT_EQ(seen[0].level, QVL_LEVEL_SYSTEM);
  EXPECT_STREQ(seen[1].text, "");
  EXPECT_EQ(seen[2].level, QVL_LEVEL_CUSTOM);
  EXPECT_EQ(std::string(seen[3].text), std::string(511, 'x'));
  EXPECT_EQ(std::string(seen[3].source), std::string(49, 's'));

  // Each line reaches the disk before the file is closed.
  std::string content = ReadFile(logger.logFile.Path());
  EXPECT_NE(content.find("\"Adapter selected\"\n"), std::string::npos);
  EXPECT_NE(content.find("400012 CUSTOM  \"Acyclic request prepared\""), std::string::npos);

  // The path is saved before Close so the file can be read afterwards.
  std::string path = logger.logFile.Path();
  logger.logFile.Close();
  content = ReadFile(path);
  // Closing appends two extra newlines after the final entry.
  EXPECT_EQ(content.substr(content.size() - 4), "\"\n\n\n");  // last line, then two newlines
}

// A callback that reports again from inside itself, as a client's callback
// does through an export that refuses: into its own slot, into another slot,
// and from a second thread while it waits for that thread.
struct Reporter {
  // The loggers the callback reports into while it runs.
  AdapterLogger* slots[2] = {};
  // Guards seen, since the second thread appends to it.
  std::mutex lock;
  std::vector<std::pair<int32_t, std::thread::id>> seen;  // code, thread
  // Counts how deeply the outer callback is nested; deepest stays 1 only if the nested reports
  // never re-enter it.
  int depth = 0;                                          // of the first thread only
  int deepest = 0;
  int32_t nested[2] = {-1, -1};  // LogMessage's results inside the callback
  bool otherThreadDelivered = false;

  // Records every delivery, but only the 300000 report starts the nested reports and the second
  // thread.
  static int32_t OnEvent(intptr_t ctx, const EventRecord* r) {
    auto& self = *reinterpret_cast<Reporter*>(ctx);
    {
      std::lock_guard<std::mutex> guard(self.lock);
      self.seen.emplace_back(r->code, std::this_thread::get_id());
    }
    if (r->code != 300000) return 5;  // the other thread's report, or a nested one
    if (++self.depth > self.deepest) self.deepest = self.depth;
    if (self.depth == 1) {
      // Both nested reports are made on the callback's own thread and are expected to return 0
      // because they are not delivered.
      self.nested[0] = LogMessage(*self.slots[0], 100109, "", "Quorvel - AdapterFirmwareVersion");
      self.nested[1] = LogMessage(*self.slots[1], 100108, "", "Quorvel - SetToken");
      // Another thread's report reaches the callback while it runs here.
      std::promise<void> delivered;
      // The test expects this report to be delivered while the callback still runs, so the
      // suppression must be per thread rather than a wait for the callback.
      std::thread other([&] {
        LogMessage(*self.slots[0], 300010, "", "Quorvel");
        delivered.set_value();
      });
      self.otherThreadDelivered =
          delivered.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
      other.join();
    }
    --self.depth;
    return 5;
  }
};

TEST_F(AdapterLogTest, ReportsMadeInsideTheCallbackOnItsThreadAreOnlyLogged) {
  Reporter reporter;
  auto context = reinterpret_cast<intptr_t>(&reporter);
  AdapterLogger slot0(0, true, &Reporter::OnEvent, context);
  AdapterLogger slot1(1, true, &Reporter::OnEvent, context);
  reporter.slots[0] = &slot0;
  reporter.slots[1] = &slot1;
  ASSERT_TRUE(slot0.logFile.Open(1, 3));
  ASSERT_TRUE(slot1.logFile.Open(2, 4));
  std::string paths[2] = {slot0.logFile.Path(), slot1.logFile.Path()};

  EXPECT_EQ(LogMessage(slot0, 300000, "", "Quorvel"), 5);

  // Confirms that neither nested report re-entered the callback.
  EXPECT_EQ(reporter.deepest, 1);
  EXPECT_EQ(reporter.nested[0], 0);
  EXPECT_EQ(reporter.nested[1], 0);
  EXPECT_TRUE(reporter.otherThreadDelivered);
  const std::thread::id self = std::this_thread::get_id();
  // Only the outer report and the second thread's report were delivered.
  ASSERT_EQ(reporter.seen.size(), 2u);
  EXPECT_EQ(reporter.seen[0], std::make_pair(300000, self));
  EXPECT_EQ(reporter.seen[1].first, 300010);
  EXPECT_NE(reporter.seen[1].second, self);

  // Once the callback has returned, the thread's reports are delivered again.
  EXPECT_EQ(LogMessage(slot1, 100109, "", "Quorvel"), 5);
  ASSERT_EQ(reporter.seen.size(), 3u);
  EXPECT_EQ(reporter.seen[2], std::make_pair(100109, self));

  // Every report is in its slot's log, the undelivered ones too.
  slot0.logFile.Close();
  slot1.logFile.Close();
  // A line matches when it holds the quoted source and the code with a space on each side.
  auto hasLine = [](const std::string& log, const std::string& source, const std::string& code) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("\"" + source + "\"") != std::string::npos && line.find(" " + code + " ") != std::string::npos)
        return true;
    }
    return false;
  };
  std::string log0 = ReadFile(paths[0]), log1 = ReadFile(paths[1]);
  EXPECT_TRUE(hasLine(log0, "Quorvel - AdapterFirmwareVersion", "100109")) << log0;
  EXPECT_TRUE(hasLine(log0, "Quorvel", "300010")) << log0;
  EXPECT_TRUE(hasLine(log1, "Quorvel - SetToken", "100108")) << log1;
}

// Twelve day files exist before Open. The two oldest are removed, the other ten stay beside the
// new day's file, and a name of another form is left alone.
TEST_F(AdapterLogTest, OpeningKeepsTheTenNewestFiles) {
  fs::path folder = LogFolder(0, 5, 7);
  fs::create_directories(folder);
  for (int day = 1; day <= 12; ++day) {
    char name[32];
    std::snprintf(name, sizeof name, "2026-12-%02d.txt", day);
    std::ofstream(folder / name) << "old";
  }
  std::ofstream(folder / "notes.log") << "kept";

  AdapterLogger logger(0, true, nullptr, 0);
  ASSERT_TRUE(logger.logFile.Open(5, 7));
  EXPECT_FALSE(fs::exists(folder / "2026-12-01.txt"));
  EXPECT_FALSE(fs::exists(folder / "2026-12-02.txt"));
  for (int day = 3; day <= 12; ++day) {
    char name[32];
    std::snprintf(name, sizeof name, "2026-12-%02d.txt", day);
    EXPECT_TRUE(fs::exists(folder / name)) << name;
  }
  EXPECT_TRUE(fs::exists(folder / "notes.log"));
  EXPECT_TRUE(fs::exists(folder / "2027-01-01.txt"));
}

// With exactly ten old files, none is removed.
TEST_F(AdapterLogTest, TenOrFewerFilesAreKept) {
  fs::path folder = LogFolder(0, 1, 1);
  fs::create_directories(folder);
  for (int day = 1; day <= 10; ++day) {
    char name[32];
    std::snprintf(name, sizeof name, "2026-11-%02d.txt", day);
    std::ofstream(folder / name) << "old";
  }
  AdapterLogger logger(0, true, nullptr, 0);
  ASSERT_TRUE(logger.logFile.Open(1, 1));
  EXPECT_TRUE(fs::exists(folder / "2026-11-01.txt"));
}

TEST_F(AdapterLogTest, AnOutputPathWithBackslashesNamesTheSameFolder) {
  fs::create_directories(dir_ / "out");
  // The backslash is read as a path separator, naming the same folder as dir_/out.
  QVL_SetOutputPath((dir_.string() + "\\out").c_str());
  AdapterLogger logger(0, true, nullptr, 0);
  ASSERT_TRUE(logger.logFile.Open(1, 2));
  EXPECT_EQ(logger.logFile.Path(), (dir_ / "out" / "Driver00_Adapter-HEX01-USB02" / "Log" / "2027-01-01.txt").string());
}

TEST_F(AdapterLogTest, WithoutAFolderEventsStillReachTheClient) {
  QVL_SetOutputPath("");
  // The caller's APPDATA is saved so it can be restored at the end.
  const char* saved = std::getenv("APPDATA");
  std::string savedValue = saved ? saved : "";
  ::setenv("APPDATA", (dir_ / "missing" / "deeper").c_str(), 1);

  int calls = 0;
  AdapterLogger logger(
      0, true,
      [](intptr_t ctx, const EventRecord*) -> int32_t {
        ++*reinterpret_cast<int*>(ctx);
        return 0;
      },
      reinterpret_cast<intptr_t>(&calls));
  // The folder below APPDATA cannot be used, so Open fails. The report that follows is still
  // delivered to the callback.
  EXPECT_FALSE(logger.logFile.Open(1, 1));
  LogMessage(logger, 300000, "", "Quorvel");
  EXPECT_EQ(calls, 1);

  // With APPDATA usable the folders below it are created.
  ::setenv("APPDATA", dir_.c_str(), 1);
  // The same logger can be opened again once the folder is reachable.
  EXPECT_TRUE(logger.logFile.Open(1, 1));
  EXPECT_TRUE(fs::is_directory(dir_ / "HARVOLT" / "Quorvel" / "Driver00_Adapter-HEX01-USB01" / "Log"));
  if (saved)
    ::setenv("APPDATA", savedValue.c_str(), 1);
  else
    ::unsetenv("APPDATA");
}

}  // namespace
}  // namespace quorvel
