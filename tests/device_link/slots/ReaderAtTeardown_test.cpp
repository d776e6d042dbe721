// An unload, a load or a release of the adapter that waits for another
// program holding a recording's stream file (of a recording stopped before,
// or of the one an unload ends): meanwhile the slot's monitoring and status
// exports answer at once, on other threads and from inside another slot's
// MonitoringCallback, as for a slot without a recording, and the wait still
// ends with the file written complete and closed once the reader lets go.
//
// Two slots on the simulated bus, their workers driven cycle by cycle by the
// test on the fake clock. The teardown runs on a thread of its own and is
// held inside its wait for the reader (the fake clock stops its first retry
// sleep), so the exports meet it there for certain; the reader holds the file
// until the test lets go. A hang ends the program (the watchdog).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "device_link/adapters/ScannedAdapters.h"
#include "device_link/adapters/TlxDevice.h"
#include "device_link/core/EventCodes.h"
#include "device_link/core/LibraryPaths.h"
#include "device_link/slots/AdapterDriver.h"
#include "device_link/slots/AdapterSelection.h"
#include "device_link/slots/AdapterWorker.h"
#include "device_link/slots/Library.h"
#include "quorvel.h"
#include "tests/support/RecorderTestSupport.h"
#include "tests/support/SimulatorFixture.h"
#include "tests/support/SlotRig.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Watchdog.h"

namespace quorvel {
namespace {

using std::chrono::seconds;

// The test's fake clock with a gate: the first sleep of a retry's length on
// the chosen thread stops there until the test opens the gate. The
// teardown's only such sleep is the one between its tries of a held file.
class GatedClock final : public Clock {
 public:
  explicit GatedClock(FakeClock& time) : time_(time) {}
  uint32_t TickMs() override { return time_.TickMs(); }
  int64_t CalendarSeconds() override { return time_.CalendarSeconds(); }
  LocalTime Now() override { return time_.Now(); }
  void SleepMs(uint32_t ms) override {
    if (ms == TlxTelegramStream::kRetryMs && std::this_thread::get_id() == gated_.load()) {
      std::unique_lock<std::mutex> guard(mutex_);
      stopped_ = true;
      opened_.wait(guard, [this] { return open_; });
    }
    time_.SleepMs(ms);
  }

  void GateThisThread() { gated_.store(std::this_thread::get_id()); }
  // True while a sleep of the gated thread stands at the gate.
  bool Holding() {
    std::lock_guard<std::mutex> guard(mutex_);
    return stopped_ && !open_;
  }
  void Open() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  FakeClock& time_;
  std::atomic<std::thread::id> gated_{};
  std::mutex mutex_;
  std::condition_variable opened_;
  bool stopped_ = false;
  bool open_ = false;
};

struct Teardown {
  const char* name;
  std::function<void()> run;
  std::function<void()> check;  // the slots afterwards
  bool recording = false;       // it meets the recording still running, else stopped before
};

void PrintTo(const Teardown& teardown, std::ostream* out) { *out << teardown.name; }

const Teardown kTeardowns[] = {
    {"Unload", [] { QVL_DriverUnload(); },
     [] {
       EXPECT_EQ(QVL_StopMonitoring(0), QVL_INVALID_ADAPTER_THREAD_INDEX);
       EXPECT_EQ(QVL_StopMonitoring(1), QVL_INVALID_ADAPTER_THREAD_INDEX);
     }},
    {"UnloadWhileRecording", [] { QVL_DriverUnload(); },
     [] { EXPECT_EQ(QVL_StopMonitoring(0), QVL_INVALID_ADAPTER_THREAD_INDEX); }, true},
    {"Load",
     [] {
       EventCode loaded = QVL_DriverLoad(2, 0, Simulator::FirmwareFolder().c_str(), nullptr, 0);
       EXPECT_TRUE(loaded == QVL_OK || loaded == QVL_ADAPTER_LOCKING_DISABLED) << loaded;
     },
     [] {
       for (int32_t slot : {0, 1}) {
         EXPECT_EQ(QVL_ConnectionStatus(slot), 0) << slot;
         EXPECT_EQ(QVL_StopMonitoring(slot), QVL_OK) << slot;
       }
     }},
    {"Release", [] { EXPECT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, -1, 0), QVL_OK); },
     [] {
       EXPECT_EQ(QVL_ConnectionStatus(0), 0);
       EXPECT_EQ(QVL_ConnectionStatus(1) & 0x6, 0x6) << "the other slot keeps its adapter";
     }},
};

// An export on slot 0 while its teardown waits, and what it answers.
struct Call {
  const char* name;
  std::function<int32_t()> call;
  int32_t result;
  bool inCallback;  // from slot 1's MonitoringCallback, else on a thread of its own
};

void PrintTo(const Call& call, std::ostream* out) { *out << call.name; }

int32_t StartToFile() {
  char* path = nullptr;
  return QVL_StartMonitoring(0, &path, 1, nullptr, 0);
}

const Call kCalls[] = {
    {"StopMonitoring", [] { return QVL_StopMonitoring(0); }, QVL_OK, false},
    {"SetMonitoringCallbackMode", [] { return QVL_SetMonitoringCallbackMode(0, 1, 200); }, QVL_OK, false},
    {"RecordingStatus", [] { return QVL_RecordingStatus(0); }, 0, false},
    {"StartMonitoring", StartToFile, QVL_ADAPTER_NOT_READY, false},
    {"StopMonitoringInAnotherSlotsCallback", [] { return QVL_StopMonitoring(0); }, QVL_OK, true},
    {"SetMonitoringCallbackModeInAnotherSlotsCallback", [] { return QVL_SetMonitoringCallbackMode(0, 0, 300); }, QVL_OK,
     true},
};

class ReaderAtTeardown : public testing::SimulatorFixture,
                         public ::testing::WithParamInterface<std::tuple<Teardown, Call>> {
 protected:
  void SetUp() override {
    SimulatorFixture::SetUp();
    SetSystemClock(&gated_);
    Paths().SetOutputPath(output_.Path());
    for (uint8_t hex : {1, 2}) AddFx2(hex, true);
    Sim().AddFlowmeter();
    EventCode loaded =
        QVL_DriverLoad(2, 0, Simulator::FirmwareFolder().c_str(), &OnEvent, reinterpret_cast<intptr_t>(this));
    ASSERT_TRUE(loaded == QVL_OK || loaded == QVL_ADAPTER_LOCKING_DISABLED) << loaded;
    ASSERT_EQ(QVL_ScanUSB(), 2);
    std::vector<AdapterDescriptor> adapters = ScannedAdapters::Instance().List();
    for (int32_t slot : {0, 1}) {
      AdapterDriver& driver = *Library().Driver(slot);
      driver.InstallAdapter(
          CreateAdapterInterface(Simulator::FirmwareFolder(), adapters[static_cast<size_t>(slot)], driver.Logger()));
      workers_[slot] = std::make_unique<AdapterWorker>(driver);
      workers_[slot]->Start();
    }
    for (int32_t slot : {0, 1}) {
      ASSERT_TRUE(CycleUntil(slot, [slot] { return (QVL_ConnectionStatus(slot) & QVL_CONNECTION_BUS_CONNECTED) != 0; }))
          << slot;
    }
  }
  void TearDown() override {
    for (auto& worker : workers_) worker.reset();
    QVL_DriverUnload();
    Paths().SetOutputPath("");
    SimulatorFixture::TearDown();
  }

  bool CycleUntil(int32_t slot, const std::function<bool()>& done, int limit = 400) {
    for (int i = 0; i < limit && !done(); ++i) workers_[slot]->RunCycle();
    return done();
  }
  void Cycles(int32_t slot, int n) {
    for (int i = 0; i < n; ++i) workers_[slot]->RunCycle();
  }
  size_t Reported(int32_t code) {
    std::lock_guard<std::mutex> guard(eventsLock_);
    size_t count = 0;
    for (int32_t c : events_) count += c == code;
    return count;
  }

  static int32_t OnEvent(intptr_t context, const EventRecord* record) {
    auto& test = *reinterpret_cast<ReaderAtTeardown*>(context);
    std::lock_guard<std::mutex> guard(test.eventsLock_);
    test.events_.push_back(record->code);
    return 0;
  }
  // Slot 1's callback makes the call once, at its first delivery.
  static void OnSlot1(intptr_t context, int32_t, int32_t, const TelegramRecord*) {
    auto& test = *reinterpret_cast<ReaderAtTeardown*>(context);
    if (test.called_.exchange(true)) return;
    test.result_ = std::get<1>(test.GetParam()).call();
    test.answered_ = true;
  }

  GatedClock gated_{clock_};
  quorvel::testing::TempFolder output_;
  std::unique_ptr<AdapterWorker> workers_[2];
  std::mutex eventsLock_;
  std::vector<int32_t> events_;
  test::Monitor monitor_;
  std::atomic<bool> called_{false};
  std::atomic<bool> answered_{false};
  std::atomic<int32_t> result_{-1};
};

TEST_P(ReaderAtTeardown, ExportsAnswerWhileTheTeardownWaitsForTheReader) {
  const Teardown& teardown = std::get<0>(GetParam());
  const Call& call = std::get<1>(GetParam());
  quorvel::testing::Watchdog watchdog(call.name, seconds(240));

  // Slot 0 records; another program takes the file and holds it past the
  // stop (or the teardown).
  char* path = nullptr;
  ASSERT_EQ(QVL_StartMonitoring(0, &path, 1, &test::Monitor::OnTelegrams, monitor_.Context()), QVL_OK);
  ASSERT_NE(path, nullptr);
  const std::string file = path;
  ASSERT_TRUE(CycleUntil(0, [] { return (QVL_RecordingStatus(0) & QVL_RECORDING_MONITORING_ACTIVE) != 0; }));
  Cycles(0, 40);
  auto reader = std::make_unique<quorvel::testing::StreamFileReader>(file);
  reader->Hold();
  Cycles(0, 40);
  if (!teardown.recording) {
    ASSERT_EQ(QVL_StopMonitoring(0), QVL_OK);
    Cycles(0, 1);
    ASSERT_EQ(QVL_RecordingStatus(0), 0);
    ASSERT_GT(monitor_.records.size(), 0u);
    ASSERT_TRUE(test::FileOpenInProcess(file)) << "the stopped file waits for its reader";
  }
  if (call.inCallback) {
    ASSERT_EQ(QVL_SetMonitoringCallbackMode(1, 0, 100), QVL_OK);
    ASSERT_EQ(QVL_StartMonitoring(1, nullptr, 0, &OnSlot1, reinterpret_cast<intptr_t>(this)), QVL_OK);
  }

  std::atomic<bool> returned{false};
  std::thread tearing([&] {
    gated_.GateThisThread();
    teardown.run();
    returned = true;
  });
  std::thread caller;
  // Whatever fails below, the reader and the teardown are let go and every
  // thread ends.
  struct Ending {
    std::function<void()> end;
    ~Ending() { end(); }
  } ending{[&] {
    reader->LetGo();
    gated_.Open();
    if (caller.joinable()) caller.join();
    tearing.join();
  }};
  ASSERT_TRUE(quorvel::testing::WaitUntil([&] { return gated_.Holding(); })) << "the teardown waits for the reader";

  if (call.inCallback) {
    // Slot 1's worker; its own teardown waits for it, as for a worker it joins.
    caller = std::thread([&] {
      AdapterDriver::Selection held(*Library().Driver(1), true);
      for (int i = 0; i < 400 && !called_; ++i) workers_[1]->RunCycle();
    });
  } else {
    caller = std::thread([&] {
      result_ = call.call();
      answered_ = true;
    });
  }
  bool answered = quorvel::testing::WaitUntil([&] { return answered_.load(); }, seconds(30));
  EXPECT_TRUE(answered) << call.name << " waits for the teardown's wait for the reader";
  if (answered) {
    EXPECT_EQ(result_, call.result);
    EXPECT_FALSE(returned) << "the teardown still waits";
    EXPECT_TRUE(gated_.Holding());
  }

  ending.end();
  ending.end = [] {};
  EXPECT_TRUE(returned);
  EXPECT_EQ(result_, call.result);
  // The reader let go within the wait: the file is complete and closed.
  reader.reset();
  EXPECT_FALSE(test::FileOpenInProcess(file));
  EXPECT_EQ(quorvel::testing::SqliteInt(file, "SELECT count(*) FROM STREAM_TelegramData"),
            static_cast<int64_t>(monitor_.records.size()));
  EXPECT_EQ(quorvel::testing::MetaData(file, "Total telegram count"), std::to_string(monitor_.records.size()));
  if (!teardown.recording) {
    EXPECT_NE(quorvel::testing::MetaData(file, "Stop"), "unknown");
  }
  EXPECT_GT(monitor_.records.size(), 0u);
  EXPECT_EQ(Reported(kTtsTelegramsDropped), 0u);
  teardown.check();
}

INSTANTIATE_TEST_SUITE_P(Exports, ReaderAtTeardown,
                         ::testing::Combine(::testing::ValuesIn(kTeardowns), ::testing::ValuesIn(kCalls)),
                         [](const ::testing::TestParamInfo<std::tuple<Teardown, Call>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace quorvel
