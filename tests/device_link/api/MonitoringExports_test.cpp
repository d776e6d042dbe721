// The monitoring exports' guards, in their order, and what a refused or
// accepted call leaves behind: the result, the one report under the export's
// source (or none), and RecordingStatus.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "device_link/core/EventCodes.h"
#include "device_link/core/LibraryPaths.h"
#include "tests/support/SlotRig.h"

namespace quorvel::test {
namespace {

// A callback that does nothing; rows pass its address wherever a non-null callback is needed.
void Ignore(intptr_t, int32_t, int32_t, const TelegramRecord*) {}

// Only reports under these two sources are counted; entries under any other source are ignored.
constexpr const char* kStart = "Quorvel - StartMonitoring";
constexpr const char* kMode = "Quorvel - SetMonitoringCallbackMode";
// The status word while a callback-only start waits for its first cycle (kPending) and after that
// cycle (kRunning).
constexpr int32_t kPending = QVL_RECORDING_START_REQUESTED | QVL_RECORDING_CALLBACK;
constexpr int32_t kRunning = QVL_RECORDING_MONITORING_ACTIVE | QVL_RECORDING_CALLBACK;

// The state Arrange sets up before the call under test.
enum class Given { kIdle, kNoAdapter, kStartPending, kMonitoring, kNoStreamFolder };

struct Outputs {
  // A pointer to itself is a value no export writes, so kNothing catches any write, including a
  // null.
  char* path = reinterpret_cast<char*>(&path);  // "not written"
  // 16 bytes, so a VEE start with size 16 has room for 15 characters and the terminator.
  char buffer[16] = "untouched";
};

// What the call hands back through its path pointer or buffer.
enum class Output { kNothing, kNullPath, kFileName };

// One row per guard: the starting state, the call, its result, the single report expected or none,
// and the status word afterwards.
struct GuardCase {
  const char* name;
  Given given;
  EventCode (*call)(Outputs&);
  EventCode result;
  const char* source;  // the export's report; null: it reports nothing
  const char* text;    // the report's text; null: the code's table text
  int32_t word;        // RecordingStatus afterwards
  Output output = Output::kNothing;
};

// gtest prints this name for a failing row instead of the struct's raw bytes.
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

// Rows are grouped by export. A row that trips an early guard in a state that would also trip a
// later one, like StartBadIndex with no adapter, fixes which guard runs first.
// StartRecordFlagIsItsLowByte passes 0x100, whose low byte is 0, so no file is asked for and the
// null path pointer is accepted. A file that cannot be created fails StartMonitoring only when no
// callback is given.
const GuardCase kCases[] = {
    // The slot index comes first and is never reported.
    {"StartBadIndex", Given::kNoAdapter, [](Outputs& o) { return QVL_StartMonitoring(1, &o.path, 1, &Ignore, 0); },
     100500, nullptr, nullptr, 0},
    {"StartNegativeIndex", Given::kIdle, [](Outputs& o) { return QVL_StartMonitoring(-1, &o.path, 1, &Ignore, 0); },
     100500, nullptr, nullptr, 0},
    {"VeeBadIndex", Given::kIdle, [](Outputs&) { return QVL_StartMonitoring_VEE(1, 0, nullptr); }, 100500, nullptr,
     nullptr, 0},
    {"StopBadIndex", Given::kMonitoring, [](Outputs&) { return QVL_StopMonitoring(1); }, 100500, nullptr, nullptr,
     kRunning},
    {"ModeBadIndex", Given::kIdle, [](Outputs&) { return QVL_SetMonitoringCallbackMode(1, 1, 99); }, 100500, nullptr,
     nullptr, 0},

    // QVL_StartMonitoring: path pointer, readiness, then the machine.
    {"StartFileWithoutPathPointer", Given::kNoAdapter,
     [](Outputs&) { return QVL_StartMonitoring(0, nullptr, 1, &Ignore, 0); }, 100503, kStart, nullptr, 0},
    {"StartRecordFlagIsItsLowByte", Given::kIdle,
     [](Outputs&) { return QVL_StartMonitoring(0, nullptr, 0x100, nullptr, 0); }, 0, nullptr, nullptr, 0},
    {"StartNotReady", Given::kNoAdapter, [](Outputs& o) { return QVL_StartMonitoring(0, &o.path, 1, &Ignore, 0); },
     100109, kStart, nullptr, 0},
    {"StartNothingNotReady", Given::kNoAdapter, [](Outputs&) { return QVL_StartMonitoring(0, nullptr, 0, nullptr, 0); },
     100109, kStart, nullptr, 0},
    {"StartNothing", Given::kIdle, [](Outputs&) { return QVL_StartMonitoring(0, nullptr, 0, nullptr, 0); }, 0, nullptr,
     nullptr, 0},
    {"StartWhileStartPending", Given::kStartPending,
     [](Outputs& o) { return QVL_StartMonitoring(0, &o.path, 1, &Ignore, 0); }, 100310, kStart, nullptr, kPending},
    {"StartWhileMonitoring", Given::kMonitoring,
     [](Outputs& o) { return QVL_StartMonitoring(0, &o.path, 1, nullptr, 0); }, 100310, kStart, nullptr, kRunning},
    {"StartFileFailsWithoutCallback", Given::kNoStreamFolder,
     [](Outputs& o) { return QVL_StartMonitoring(0, &o.path, 1, nullptr, 0); }, 100303, kStart, nullptr, 0,
     Output::kNullPath},
    {"StartFileFailsWithCallback", Given::kNoStreamFolder,
     [](Outputs& o) { return QVL_StartMonitoring(0, &o.path, 1, &Ignore, 0); }, 0, nullptr, nullptr, kPending,
     Output::kNullPath},
    {"StartFile", Given::kIdle, [](Outputs& o) { return QVL_StartMonitoring(0, &o.path, 1, nullptr, 0); }, 0, nullptr,
     nullptr, QVL_RECORDING_START_REQUESTED, Output::kFileName},
    {"StartCallbackOnly", Given::kIdle, [](Outputs&) { return QVL_StartMonitoring(0, nullptr, 0, &Ignore, 0); }, 0,
     nullptr, nullptr, kPending},

    // QVL_StartMonitoring_VEE: buffer size and buffer, then as above.
    {"VeeSizeZero", Given::kNoAdapter, [](Outputs& o) { return QVL_StartMonitoring_VEE(0, 0, o.buffer); }, 100520,
     kStart, "Value 'size': <0> is out of range", 0},
    {"VeeSizeNegative", Given::kIdle, [](Outputs& o) { return QVL_StartMonitoring_VEE(0, -5, o.buffer); }, 100520,
     kStart, "Value 'size': <-5> is out of range", 0},
    {"VeeNullBuffer", Given::kNoAdapter, [](Outputs&) { return QVL_StartMonitoring_VEE(0, 16, nullptr); }, 100503,
     kStart, nullptr, 0},
    {"VeeNotReady", Given::kNoAdapter, [](Outputs& o) { return QVL_StartMonitoring_VEE(0, 16, o.buffer); }, 100109,
     kStart, nullptr, 0},
    {"VeeWhileMonitoring", Given::kMonitoring, [](Outputs& o) { return QVL_StartMonitoring_VEE(0, 16, o.buffer); },
     100310, kStart, nullptr, kRunning},
    {"VeeFileFails", Given::kNoStreamFolder, [](Outputs& o) { return QVL_StartMonitoring_VEE(0, 16, o.buffer); },
     100303, kStart, nullptr, 0},
    {"VeeStarts", Given::kIdle, [](Outputs& o) { return QVL_StartMonitoring_VEE(0, 16, o.buffer); }, 0, nullptr,
     nullptr, QVL_RECORDING_START_REQUESTED, Output::kFileName},

    // QVL_StopMonitoring acts only on a running monitoring and reports nothing itself.
    {"StopIdle", Given::kIdle, [](Outputs&) { return QVL_StopMonitoring(0); }, 0, nullptr, nullptr, 0},
    {"StopNoAdapter", Given::kNoAdapter, [](Outputs&) { return QVL_StopMonitoring(0); }, 0, nullptr, nullptr, 0},
    {"StopWhileStartPending", Given::kStartPending, [](Outputs&) { return QVL_StopMonitoring(0); }, 0, nullptr, nullptr,
     kPending},
    {"StopWhileMonitoring", Given::kMonitoring, [](Outputs&) { return QVL_StopMonitoring(0); }, 0, nullptr, nullptr,
     kRunning | QVL_RECORDING_STOP_REQUESTED},

    // QVL_SetMonitoringCallbackMode: the value only, with the plain table text.
    {"ModeValueTooSmall", Given::kIdle, [](Outputs&) { return QVL_SetMonitoringCallbackMode(0, 1, 99); }, 100520, kMode,
     nullptr, 0},
    {"ModeValueTooLarge", Given::kIdle, [](Outputs&) { return QVL_SetMonitoringCallbackMode(0, 0, 10001); }, 100520,
     kMode, nullptr, 0},
    {"ModeLowestValue", Given::kNoAdapter, [](Outputs&) { return QVL_SetMonitoringCallbackMode(0, 1, 100); }, 0,
     nullptr, nullptr, 0},
    {"ModeHighestValue", Given::kMonitoring, [](Outputs&) { return QVL_SetMonitoringCallbackMode(0, 7, 10000); }, 0,
     nullptr, nullptr, kRunning},
};

// gtest builds a new fixture for each row of kCases, and the row's name becomes the test name.
class MonitoringGuards : public SlotOnSimulator, public ::testing::WithParamInterface<GuardCase> {
 protected:
  void Arrange(Given given) {
    switch (given) {
      case Given::kIdle:
        break;
      case Given::kNoAdapter:
        Slot().ReleaseAdapter();
        break;
      case Given::kStartPending:
        // A callback-only start with no Cycle stays at requested, which gives kPending.
        ASSERT_EQ(QVL_StartMonitoring(0, nullptr, 0, &Ignore, 0), QVL_OK);
        break;
      case Given::kMonitoring:
        ASSERT_EQ(QVL_StartMonitoring(0, nullptr, 0, &Ignore, 0), QVL_OK);
        // One cycle turns the request into running monitoring, and this is checked before the
        // row's call.
        Cycle();
        ASSERT_EQ(QVL_RecordingStatus(0), kRunning);
        break;
      case Given::kNoStreamFolder: {
        // A plain file sits where the slot's folder would go, so creating the stream folder under
        // it fails.
        std::string blocker = output_.Path() + "/not-a-folder";
        std::ofstream(blocker) << "a file where the slot's folder would go";
        Paths().SetOutputPath(blocker);
        break;
      }
    }
  }
};

TEST_P(MonitoringGuards, RefuseInOrderAndReportOnce) {
  const GuardCase& c = GetParam();
  Arrange(c.given);
  // Journal entries before this index come from Arrange and are not counted.
  const size_t before = journal_.size();
  Outputs out;
  EXPECT_EQ(c.call(out), c.result);

  std::vector<JournalEntry> reports;
  for (size_t i = before; i < journal_.size(); ++i) {
    // Only reports under the two export sources count, not entries the slot or machine log under
    // other names.
    if (journal_[i].source == kStart || journal_[i].source == kMode) reports.push_back(journal_[i]);
  }
  if (c.source) {
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, c.result);
    EXPECT_EQ(reports[0].source, c.source);
    // A row without its own text expects EventText of the result code.
    EXPECT_EQ(reports[0].text, c.text ? c.text : EventText(c.result));
  } else {
    EXPECT_TRUE(reports.empty());
  }
  EXPECT_EQ(QVL_RecordingStatus(0), c.word);

  // The full stream file name expected for slot 0 on the simulated adapter.
  const std::string file =
      output_.Path() + "/Driver00_Adapter-HEX07-USB01/TlxTelegramStream/TlxTelegramStream_2027-01-01_00.00.00.tts";
  switch (c.output) {
    case Output::kNothing:
      EXPECT_EQ(out.path, reinterpret_cast<char*>(&out.path));
      EXPECT_STREQ(out.buffer, "untouched");
      break;
    case Output::kNullPath:
      EXPECT_EQ(out.path, nullptr);
      break;
    case Output::kFileName: {
      // The whole name through the pointer, its first 15 characters through the buffer.
      std::string name = out.path != reinterpret_cast<char*>(&out.path) ? out.path : out.buffer;
      EXPECT_EQ(name, file.substr(0, name.size() == 15 ? 15 : file.size()));
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MonitoringGuards, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

class MonitoringExports : public SlotOnSimulator {};

TEST_F(MonitoringExports, TheFileNameIsHandedBackWhole) {
  struct Case {
    int32_t size;
    bool whole;
  };
  // A size of 512 fits the whole name, while 10 and 1 cut it short.
  for (Case c : {Case{512, true}, Case{10, false}, Case{1, false}}) {
    SCOPED_TRACE(c.size);
    clock_.Advance(1000);  // a new file name
    // One extra '#' byte past the given size, which must still be there at the end.
    std::vector<char> buffer(static_cast<size_t>(c.size) + 1, '#');
    ASSERT_EQ(QVL_StartMonitoring_VEE(0, c.size, buffer.data()), QVL_OK);
    Cycle();
    char* path = nullptr;
    // Refused like StartWhileMonitoring, which shows the VEE start is running after one cycle.
    ASSERT_EQ(QVL_StartMonitoring(0, &path, 1, nullptr, 0), 100310);
    ASSERT_EQ(QVL_StopMonitoring(0), QVL_OK);
    Cycle();
    ASSERT_EQ(QVL_RecordingStatus(0), 0);
    std::string name = output_.Path() + "/Driver00_Adapter-HEX07-USB01/TlxTelegramStream/TlxTelegramStream_";
    // The buffer is read as a C string, so this relies on the export ending it with a terminator
    // within the size.
    std::string copied(buffer.data());
    if (c.whole) {
      EXPECT_EQ(copied.substr(0, name.size()), name);
      EXPECT_EQ(copied.substr(copied.size() - 4), ".tts");
    } else {
      // The size counts the terminator: size 10 leaves the first 9 characters and size 1 an empty
      // string.
      EXPECT_EQ(copied, name.substr(0, static_cast<size_t>(c.size) - 1));
    }
    EXPECT_EQ(buffer.back(), '#');  // nothing beyond the size given
  }
}

TEST_F(MonitoringExports, TheFileNameStaysValidUntilTheNextStart) {
  char* path = nullptr;
  ASSERT_EQ(QVL_StartMonitoring(0, &path, 1, nullptr, 0), QVL_OK);
  ASSERT_NE(path, nullptr);
  // A copy made while recording runs, to compare the pointer's text with after the stop.
  const std::string name = path;
  Cycle();
  ASSERT_EQ(QVL_StopMonitoring(0), QVL_OK);
  Cycle();
  ASSERT_EQ(QVL_RecordingStatus(0), 0);
  EXPECT_EQ(std::string(path), name);  // the recorder is gone, the name is not
  // Releasing the adapter does not free the name either.
  Slot().ReleaseAdapter();
  EXPECT_EQ(std::string(path), name);
}

}  // namespace
}  // namespace quorvel::test
