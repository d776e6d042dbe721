// Monitoring through the slot on the simulated adapter and flowmeter: the
// exports start and stop it, the worker runs one cycle at a time, and the
// stream file is read back with the sqlite3 tool as the operator program
// reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RecorderTestSupport.h"
#include "tests/support/SlotRig.h"

namespace quorvel::test {
namespace {

using quorvel::testing::MetaData;
using quorvel::testing::QuotedData;
using quorvel::testing::Sqlite;

constexpr uint32_t kStampUnitsPerMs = 1000;  // the simulated adapter's time-stamp clock

struct Row {
  int32_t type;
  int32_t node;
  std::string text;  // as sqlite3 -quote prints it
};

// The rows a file must hold for these telegrams, in this order.
std::vector<Row> RowsOf(const std::vector<TelegramRecord>& records) {
  std::vector<Row> rows;
  for (size_t i = 0; i < records.size(); ++i) {
    const TelegramRecord& t = records[i];
    int64_t stamp = t.hasAdapterTimestamp ? t.adapterTimestamp : -1;
    int64_t duration = -1;
    if (t.hasAdapterTimestamp && i + 1 < records.size() && records[i + 1].hasAdapterTimestamp) {
      duration = static_cast<int32_t>(static_cast<uint32_t>(records[i + 1].adapterTimestamp) -
                                      static_cast<uint32_t>(t.adapterTimestamp));
    }
    rows.push_back({t.type, t.node,
                    std::to_string(stamp) + "," + std::to_string(duration) + "," + std::to_string(t.type) + "," +
                        std::to_string(t.node) + "," + QuotedData(FrameOf(t))});
  }
  return rows;
}

std::string Lines(const std::vector<Row>& rows, bool (*keep)(const Row&)) {
  std::string text;
  for (const Row& row : rows) {
    if (keep(row)) text += row.text + "\n";
  }
  return text;
}

// The bus frame of a captured telegram: without the adapter's stamp and flag.
std::vector<uint8_t> BusFrameOf(const TelegramRecord& record, uint32_t& tickMs) {
  std::vector<uint8_t> frame = FrameOf(record);
  uint32_t stamp = 0;
  std::memcpy(&stamp, frame.data() + frame.size() - 5, 4);
  tickMs = stamp / kStampUnitsPerMs;
  frame.erase(frame.end() - 5, frame.end() - 1);
  frame[2] &= static_cast<uint8_t>(~0x40);
  return frame;
}

class Monitoring : public SlotOnSimulator {
 protected:
  // Starts monitoring to a file and to the callback and runs the header.
  std::string StartRecording() {
    char* path = nullptr;
    EXPECT_EQ(QVL_StartMonitoring(0, &path, 1, &Monitor::OnTelegrams, monitor_.Context()), QVL_OK);
    EXPECT_NE(path, nullptr);
    EXPECT_TRUE(CycleUntil([&] { return MonitoringActive(); }));
    return path ? path : "";
  }
  void StopRecording() {
    ASSERT_EQ(QVL_StopMonitoring(0), QVL_OK);
    Cycle();
    ASSERT_EQ(QVL_RecordingStatus(0), 0);
  }
};

TEST_F(Monitoring, RecordsTheBusAsTheOperatorProgramReadsIt) {
  flowmeter_->DefineObject(32516, 29, ObjectAccess::kReadOnly, {0x39, 0x30, 0x00, 0x00});
  LogIn();
  char* path = nullptr;
  ASSERT_EQ(QVL_StartMonitoring(0, &path, 1, &Monitor::OnTelegrams, monitor_.Context()), QVL_OK);
  ASSERT_NE(path, nullptr);
  const std::string file = path;
  Cycle();
  ASSERT_EQ(QVL_RecordingStatus(0) & 0x2, 0x2);
  EXPECT_EQ(QVL_SendAcyclicRequest_VEE(0, 5, 33019, 33, 0xC0, 0, nullptr), 100216);
  ASSERT_TRUE(CycleUntil([&] { return MonitoringActive(); }));
  EXPECT_TRUE(monitor_.counts.empty());

  // A parameter read while the bus is recorded.
  Cycles(40);
  ASSERT_EQ(QVL_SendAcyclicRequest_VEE(0, 5, 32518, 29, 0xC0, 0, nullptr), QVL_OK);
  int32_t delay = 0, control = 0, count = 0;
  ASSERT_TRUE(CycleUntil([&] { return QVL_AcyclicResponse(0, &delay, &control, &count) != -1; }));
  ASSERT_EQ(QVL_AcyclicResponse(0, &delay, &control, &count), QVL_OK);
  Cycles(120);

  const size_t before = monitor_.counts.size();
  ASSERT_EQ(QVL_StopMonitoring(0), QVL_OK);
  EXPECT_NE(MetaData(file, "Stop"), "unknown");  // written at once, on this thread
  EXPECT_EQ(monitor_.counts.size(), before);
  Cycle();
  EXPECT_EQ(QVL_RecordingStatus(0), 0);
  EXPECT_FALSE(FileOpenInProcess(file));
  const std::vector<TelegramRecord> seen = monitor_.records;
  Cycles(40);  // the worker drains the adapter; nothing is delivered any more
  EXPECT_EQ(monitor_.records.size(), seen.size());

  // Start, header, the stop request, the last delivery, then "Stopped".
  long start = Find(400050), writing = Find(400042), started = Find(300045), stop = Find(400059);
  ASSERT_GE(start, 0);
  EXPECT_LT(start, writing);
  EXPECT_LT(writing, started);
  EXPECT_LT(started, stop);
  long last = Find(kDelivery, stop);
  EXPECT_GT(last, stop);
  EXPECT_GT(Find(QVL_MONITORING_STOPPED), last);
  EXPECT_EQ(EventsWith(400001).size(), 5u);  // one response per header value
  for (const JournalEntry& entry : journal_) {
    bool error = entry.code >= 100000 && entry.code < 200000 && entry.code != 100216;
    EXPECT_FALSE(error) << entry.code << " " << entry.text;
  }

  // The file holds every telegram the callback received, in order.
  ASSERT_GT(seen.size(), 300u);
  EXPECT_EQ(seen.front().adapterTimestamp, 0);
  const std::vector<Row> rows = RowsOf(seen);
  EXPECT_EQ(Sqlite(file, "SELECT * FROM STREAM_TelegramData"), Lines(rows, [](const Row&) { return true; }));
  EXPECT_EQ(Sqlite(file, "SELECT * FROM STREAM_TelegramData WHERE node = 21 AND type = 0"),
            Lines(rows, [](const Row& r) { return r.node == 21 && r.type == 0; }));
  const std::string responses = Sqlite(file, "SELECT * FROM STREAM_TelegramData WHERE type = 6");
  EXPECT_EQ(responses, Lines(rows, [](const Row& r) { return r.type == 6; }));
  auto response = std::find_if(seen.begin(), seen.end(),
                               [](const TelegramRecord& r) { return r.type == 6 && r.objectNo == 32518; });
  ASSERT_NE(response, seen.end());
  EXPECT_EQ(std::string(response->raw + response->dataOffset, response->raw + response->dataOffset + 10), "QV10-12S00");
  EXPECT_EQ(MetaData(file, "Total telegram count"), std::to_string(seen.size()));

  // ... and is the bus's traffic over that time, frame by frame.
  const std::vector<BusFrame> log = Sim().Tlx().Log();
  uint32_t tick = 0;
  std::vector<uint8_t> firstFrame = BusFrameOf(seen.front(), tick);
  size_t at = 0;
  while (at < log.size() && !(log[at].tickMs == tick && log[at].bytes == firstFrame)) ++at;
  ASSERT_LT(at, log.size());
  ASSERT_GE(log.size() - at, seen.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    std::vector<uint8_t> frame = BusFrameOf(seen[i], tick);
    ASSERT_EQ(log[at + i].bytes, frame) << "telegram " << i;
    ASSERT_EQ(log[at + i].tickMs, tick) << "telegram " << i;
  }

  // Schema and header.
  EXPECT_EQ(Sqlite(file, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"),
            "'INDEX_DistributionOfTelegrams'\n'INDEX_NonCyclicTelegrams'\n'INDEX_SegmentData'\n"
            "'STREAM_TelegramData'\n'STREAM_MetaData'\n");
  const std::pair<const char*, const char*> header[] = {
      {"CG raw", "4711020305"},        {"CG detect", "4711020306"},
      {"CG production", "QV10-12S00"}, {"Electronic revision", "ZR4 Main Rev. 03.07.0012"},
      {"Serial number", "12345"},      {"Adapter timestamp", "enabled"},
  };
  for (const auto& [property, value] : header) EXPECT_EQ(MetaData(file, property), value) << property;
  EXPECT_NE(MetaData(file, "Start"), "unknown");
}

TEST_F(Monitoring, HeaderValuesThatCannotBeReadStayUnknown) {
  flowmeter_->RemoveObject(15244, 29);                                            // refused by the device
  flowmeter_->DefineObject(32521, 29, ObjectAccess::kReadOnly, {'1', '2', '3'});  // the wrong size
  LogIn();
  std::string file = StartRecording();
  StopRecording();
  EXPECT_EQ(MetaData(file, "CG raw"), "4711020305");
  EXPECT_EQ(MetaData(file, "CG detect"), "unknown");
  EXPECT_EQ(MetaData(file, "Electronic revision"), "unknown");
  EXPECT_EQ(MetaData(file, "Serial number"), "12345678");
}

TEST_F(Monitoring, ALogoutDuringTheHeaderAbandonsItUntilTheNextRecording) {
  const char* properties[] = {"CG raw", "CG detect", "CG production", "Electronic revision", "Serial number"};
  LogIn();
  char* path = nullptr;
  ASSERT_EQ(QVL_StartMonitoring(0, &path, 1, nullptr, 0), QVL_OK);
  const std::string first = path;
  Cycle();
  ASSERT_EQ(QVL_RecordingStatus(0), QVL_RECORDING_WRITING_HEADER);
  adapter_->Protocol().Faults().offBus = true;
  ASSERT_TRUE(CycleUntil([&] { return MonitoringActive(); }, 10));
  EXPECT_GE(Find(QVL_ADAPTER_LOGGED_OUT), 0);
  EXPECT_GT(Find(300045), Find(QVL_ADAPTER_LOGGED_OUT));
  StopRecording();
  for (const char* property : properties) EXPECT_EQ(MetaData(first, property), "unknown") << property;

  adapter_->Protocol().Faults().offBus = false;
  clock_.Advance(1000);
  LogIn();
  std::string second = StartRecording();
  ASSERT_NE(second, first);
  StopRecording();
  for (const char* property : properties) EXPECT_NE(MetaData(second, property), "unknown") << property;
}

TEST_F(Monitoring, ReleasingTheAdapterEndsTheRecordingWithItsLastTelegrams) {
  std::string file = StartRecording();
  Cycles(30);  // the last batch write lies some cycles back
  ASSERT_TRUE(monitor_.counts.empty());

  const int64_t written = quorvel::testing::SqliteInt(file, "SELECT count(*) FROM STREAM_TelegramData");

  Slot().ReleaseAdapter();
  EXPECT_EQ(QVL_RecordingStatus(0), 0);
  ASSERT_EQ(monitor_.counts.size(), 1u);
  EXPECT_GT(monitor_.records.size(), static_cast<size_t>(written));
  long stopped = Find(QVL_MONITORING_STOPPED);
  EXPECT_GT(stopped, Find(kDelivery));
  EXPECT_GT(Find(QVL_ADAPTER_RELEASED), stopped);
  EXPECT_FALSE(FileOpenInProcess(file));
  EXPECT_EQ(Sqlite(file, "SELECT * FROM STREAM_TelegramData"),
            Lines(RowsOf(monitor_.records), [](const Row&) { return true; }));
}

// Another program holds a read transaction on the file for longer than the
// busy time-out: the worker's cycles go on (an acyclic read completes in its
// usual cycles), nothing fails, the stop completes at once, and once the
// reader lets go the file holds every telegram with its stop time.
TEST_F(Monitoring, AReaderOfTheFileHoldsNothingUpAndLosesNothing) {
  LogIn();
  const std::string file = StartRecording();
  Cycles(40);
  auto reader = std::make_unique<quorvel::testing::StreamFileReader>(file);
  reader->Hold();
  const long held = static_cast<long>(journal_.size());

  Cycles(200);  // 5 s of batches
  ASSERT_EQ(QVL_SendAcyclicRequest_VEE(0, 5, 32518, 29, 0xC0, 0, nullptr), QVL_OK);
  int32_t delay = 0, control = 0, count = 0;
  ASSERT_TRUE(CycleUntil([&] { return QVL_AcyclicResponse(0, &delay, &control, &count) != -1; }, 200));
  EXPECT_EQ(QVL_AcyclicResponse(0, &delay, &control, &count), QVL_OK);
  Cycles(300);  // over 12 s held in all
  EXPECT_EQ(QVL_RecordingStatus(0), 0x14) << "recording goes on";

  ASSERT_EQ(QVL_StopMonitoring(0), QVL_OK);
  Cycle();
  EXPECT_EQ(QVL_RecordingStatus(0), 0) << "the stop does not wait for the reader";
  for (size_t i = static_cast<size_t>(held); i < journal_.size(); ++i) {
    EXPECT_TRUE(journal_[i].code < 100000 || journal_[i].code >= 200000) << journal_[i].code << " " << journal_[i].text;
  }

  reader.reset();
  Cycle();
  EXPECT_FALSE(FileOpenInProcess(file));
  ASSERT_GT(monitor_.records.size(), 1000u);
  EXPECT_EQ(Sqlite(file, "SELECT * FROM STREAM_TelegramData"),
            Lines(RowsOf(monitor_.records), [](const Row&) { return true; }));
  EXPECT_EQ(MetaData(file, "Total telegram count"), std::to_string(monitor_.records.size()));
  EXPECT_NE(MetaData(file, "Stop"), "unknown");
}

// A reader that never lets go: the stopped recording's file is given up
// after the busy time-out, reported once (200302) with what was lost, and
// what the file holds agrees with itself. A teardown waits for the reader
// (bounded) and writes everything when it lets go meanwhile.
TEST_F(Monitoring, AReaderThatNeverLetsGoCostsOnlyWhatWaitsForIt) {
  LogIn();
  const std::string first = StartRecording();
  Cycles(40);
  auto reader = std::make_unique<quorvel::testing::StreamFileReader>(first);
  reader->Hold();
  Cycles(40);
  ASSERT_EQ(QVL_StopMonitoring(0), QVL_OK);
  Cycle();
  ASSERT_EQ(QVL_RecordingStatus(0), 0);
  const int32_t cycles = static_cast<int32_t>(TlxTelegramStream::kBusyTimeoutMs / 25);
  ASSERT_TRUE(CycleUntil([&] { return !EventsWith(kTtsTelegramsDropped).empty(); }, cycles + 10));
  Cycles(10);
  EXPECT_EQ(EventsWith(kTtsTelegramsDropped).size(), 1u);
  for (const JournalEntry& entry : journal_) {
    EXPECT_FALSE(entry.code >= 100000 && entry.code < 200000) << entry.code << " " << entry.text;
  }
  reader.reset();
  EXPECT_FALSE(FileOpenInProcess(first));
  const int64_t rows = quorvel::testing::SqliteInt(first, "SELECT count(*) FROM STREAM_TelegramData");
  EXPECT_LT(rows, static_cast<int64_t>(monitor_.records.size()));
  EXPECT_EQ(MetaData(first, "Total telegram count"), std::to_string(rows));

  // A recording torn down while held: the teardown waits for the reader.
  monitor_.records.clear();
  const std::string second = StartRecording();
  ASSERT_NE(second, first);
  Cycles(40);
  quorvel::testing::StreamFileReader held(second);
  held.Hold();
  Cycles(40);
  clock_.RunAfter(200, [&] { held.LetGo(); });
  Slot().ReleaseAdapter();
  EXPECT_EQ(QVL_RecordingStatus(0), 0);
  EXPECT_EQ(Sqlite(second, "SELECT * FROM STREAM_TelegramData"),
            Lines(RowsOf(monitor_.records), [](const Row&) { return true; }));
}

// Callbacks may call their slot's exports, on their own thread and through
// another thread they wait for: the machine calls out without its lock.
TEST_F(Monitoring, CallbacksMayCallTheExportsOfTheirSlot) {
  auto elsewhere = [](auto call) {
    decltype(call()) result{};
    std::thread([&] { result = call(); }).join();
    return result;
  };
  std::vector<int32_t> seen;
  onEvent_ = [&](const EventRecord& event) {
    if (event.code == 300045) {
      seen.push_back(elsewhere([] { return QVL_SetMonitoringCallbackMode(0, 1, 100); }));
      seen.push_back(QVL_RecordingStatus(0));
    }
    if (event.code == QVL_MONITORING_STOPPED) {
      // Idle only once the stop is complete.
      seen.push_back(elsewhere([] { return QVL_StartMonitoring(0, nullptr, 0, &Monitor::OnTelegrams, 0); }));
    }
  };
  monitor_.onDelivery = [&](int32_t) {
    if (monitor_.counts.size() > 1) return;  // the first delivery stops
    seen.push_back(QVL_RecordingStatus(0));
    seen.push_back(elsewhere([] { return QVL_StopMonitoring(0); }));
    seen.push_back(QVL_RecordingStatus(0));
  };
  std::string file = StartRecording();
  ASSERT_TRUE(CycleUntil([&] { return !monitor_.counts.empty(); }));
  Cycle();
  EXPECT_EQ(QVL_RecordingStatus(0), 0);
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 0x14, 0x14, 0, 0x1C, 100310}));
  EXPECT_EQ(monitor_.counts.front(), 100);
  EXPECT_EQ(Sqlite(file, "SELECT count(*) FROM STREAM_TelegramData"), std::to_string(monitor_.records.size()) + "\n");
}

}  // namespace
}  // namespace quorvel::test

namespace quorvel::test {
namespace {

TEST_F(Monitoring, BlocksSettingsThatWouldDisturbTheRecording) {
  LogIn();
  StartRecording();
  EXPECT_EQ(QVL_SetAdapterTimestamp(0, 0), 100513);
  EXPECT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_CYUSB, -1, 0), 100112);
  EXPECT_TRUE(MonitoringActive());
  StopRecording();
  EXPECT_EQ(QVL_SetAdapterTimestamp(0, 1), QVL_OK);
}

}  // namespace
}  // namespace quorvel::test
