// Selections of one slot from several threads at once, on real worker
// threads: each selection stops, joins and starts the slot's worker, and
// two of them must never join one worker twice, wait for a worker that no
// one stops, or leave two workers behind. A hang aborts the program (the
// watchdog) instead of blocking the suite.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quorvel.h"
#include "tests/support/AcyclicRequests.h"
#include "tests/support/SimulatorFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Watchdog.h"

namespace quorvel {
namespace {

constexpr int32_t kHexAddress = 1;
constexpr int kCycles = 150;  // per selecting thread

struct Seen {
  std::atomic<int> released{0};
  std::atomic<int> monitoringCalls{0};
  // A callback of slot 1's worker selects on slot 0 while the clients do.
  std::atomic<bool> selectFromSlot1{false};
  std::atomic<int> selectedFromSlot1{0};
  std::mutex lock;
  std::set<int32_t> callbackResults;
};

int32_t OnEvent(intptr_t context, const EventRecord* record) {
  auto* seen = reinterpret_cast<Seen*>(context);
  if (record->code == QVL_ADAPTER_RELEASED && record->driverIndex == 0) ++seen->released;
  return 0;
}

void OnTelegrams(intptr_t context, int32_t driverIndex, int32_t, const TelegramRecord*) {
  auto* seen = reinterpret_cast<Seen*>(context);
  ++seen->monitoringCalls;
  if (driverIndex != 1 || !seen->selectFromSlot1) return;
  EventCode selected = QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, kHexAddress, 0);
  EventCode released = QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, -1, 0);
  if (selected == QVL_OK) ++seen->selectedFromSlot1;
  std::lock_guard<std::mutex> guard(seen->lock);
  seen->callbackResults.insert(selected);
  seen->callbackResults.insert(released);
}

struct Case {
  const char* name;
  int selectors;
  bool worker;        // a further thread works the slot meanwhile
  bool fromCallback;  // slot 1's monitoring callback selects on slot 0 too
};

class SelectionThreads : public testing::SimulatorFixture, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    SimulatorFixture::SetUp();
    AddFx2(kHexAddress, true);
    AddFx2(kHexAddress + 1, true);
    Sim().AddFlowmeter();
    QVL_SetOutputPath(output.Path().c_str());
    EventCode loaded = QVL_DriverLoad(2, 0, Simulator::FirmwareFolder().c_str(), OnEvent, Context());
    ASSERT_TRUE(loaded == QVL_OK || loaded == QVL_ADAPTER_LOCKING_DISABLED) << loaded;
    ASSERT_EQ(QVL_ScanUSB(), 2);
  }
  void TearDown() override {
    QVL_DriverUnload();
    QVL_SetOutputPath("");
    SimulatorFixture::TearDown();
  }

  intptr_t Context() { return reinterpret_cast<intptr_t>(&seen); }

  // Selects the adapter on slot 0 and releases it again, kCycles times.
  void SelectAndRelease() {
    for (int i = 0; i < kCycles; ++i) {
      EventCode selected = QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, kHexAddress, 0);
      if (selected == QVL_OK) ++selections;
      Note(selected);
      // Every other adapter is let become ready, so that the working thread
      // gets to monitor, read and upload on it.
      for (int wait = 0; i % 2 == 1 && wait < 20000 && (QVL_ConnectionStatus(0) & 0x4) == 0; ++wait) {
        std::this_thread::yield();
      }
      Note(QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, -1, 0));
    }
  }

  // What a client does with a slot while others select on it: status, the
  // adapter's version, a login, monitoring to a file and to a callback alone
  // and its stop, a read and an upload. A start that meets a release either
  // lands before it (and is ended by it) or is refused: none is left behind
  // on a slot without adapter, where it would refuse every selection.
  void WorkTheSlot(const std::atomic<bool>& stop) {
    AcyclicRequest request = testsupport::Request(33019, 33);
    for (int i = 0; !stop; ++i) {
      DriverStatusRecord record{};
      QVL_DriverStatus(0, &record);
      char version[] = "unknown";
      QVL_AdapterFirmwareVersion(0, version);
      QVL_SetToken(0, 2, 3);
      QVL_ForceColdstart(0);
      char* path = nullptr;
      QVL_StartMonitoring(0, &path, i % 2, OnTelegrams, Context());
      QVL_SendAcyclicRequest(0, &request, nullptr, 0);
      QVL_InitialiseCustomUpload_VEE(0, 0, 16);
      QVL_StopMonitoring(0);
      std::this_thread::yield();
    }
  }

  // Slot 1 monitors, and its callback selects on slot 0.
  void StartSlot1() {
    ASSERT_EQ(QVL_SelectAdapter(1, QVL_ADAPTER_BY_HEX_ADDRESS, kHexAddress + 1, 0), QVL_OK);
    ASSERT_EQ(QVL_SetMonitoringCallbackMode(1, 0, 100), QVL_OK);
    char* path = nullptr;
    ASSERT_TRUE(testing::WaitUntil([&] { return QVL_StartMonitoring(1, &path, 0, OnTelegrams, Context()) == QVL_OK; }));
    seen.selectFromSlot1 = true;
  }

  // Ends what may still run on the slot: monitoring, an upload.
  static void Settle(int32_t slot) {
    bool settled = testing::WaitUntil([slot] {
      QVL_StopMonitoring(slot);
      return ((QVL_RecordingStatus(slot) | QVL_SoftwareDownloadStatus(slot)) & 0xFFFF) == 0;
    });
    ASSERT_TRUE(settled) << "slot " << slot << " recording " << QVL_RecordingStatus(slot) << " download "
                         << QVL_SoftwareDownloadStatus(slot) << " connection " << QVL_ConnectionStatus(slot);
  }

  void Note(EventCode result) {
    std::lock_guard<std::mutex> guard(resultsLock);
    results.insert(result);
  }

  testing::TempFolder output;
  Seen seen;
  std::atomic<int> selections{0};
  std::mutex resultsLock;
  std::set<int32_t> results;
};

TEST_P(SelectionThreads, TakeTurnsOnOneSlot) {
  const Case& c = GetParam();
  testing::Watchdog watchdog(c.name);
  if (c.fromCallback) {
    ASSERT_NO_FATAL_FAILURE(StartSlot1());
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < c.selectors; ++i) threads.emplace_back([this] { SelectAndRelease(); });
  std::thread worker;
  if (c.worker) worker = std::thread([&] { WorkTheSlot(stop); });
  for (auto& thread : threads) thread.join();
  stop = true;
  if (worker.joinable()) worker.join();
  seen.selectFromSlot1 = false;
  ASSERT_NO_FATAL_FAILURE(Settle(1));
  ASSERT_NO_FATAL_FAILURE(Settle(0));

  // The working thread's monitoring and upload may refuse a switch; a
  // callback never waits for the other selection: it is refused instead.
  for (int32_t result : results) EXPECT_TRUE(result == QVL_OK || result == 100112 || result == 100113) << result;
  std::set<int32_t> fromCallback;
  {
    std::lock_guard<std::mutex> guard(seen.lock);
    fromCallback = seen.callbackResults;
  }
  if (c.fromCallback) {
    EXPECT_FALSE(fromCallback.empty()) << "the callback selected meanwhile";
  }
  for (int32_t result : fromCallback) {
    EXPECT_TRUE(result == QVL_OK || result == QVL_INVALID_ADAPTER_THREAD_INDEX) << result;
  }
  EXPECT_GT(selections, 0);

  // The slot selects as before; then every adapter that was selected on it
  // is released exactly once: no worker was left behind or joined twice.
  ASSERT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, kHexAddress, 0), QVL_OK);
  QVL_DriverUnload();
  EXPECT_EQ(seen.released, selections + seen.selectedFromSlot1 + 1);
}

// Two FX2 adapters without firmware. The library loads firmware into one
// adapter at a time, and a worker waits for another's load before it opens
// its own adapter.
class FirmwareLoadSelection : public testing::SimulatorFixture {
 protected:
  void SetUp() override {
    SimulatorFixture::SetUp();
    AddFx2(kHexAddress);
    AddFx2(kHexAddress + 1);
    EventCode loaded = QVL_DriverLoad(2, 0, Simulator::FirmwareFolder().c_str(), OnLoading, Context());
    ASSERT_TRUE(loaded == QVL_OK || loaded == QVL_ADAPTER_LOCKING_DISABLED) << loaded;
    ASSERT_EQ(QVL_ScanUSB(), 2);
  }
  void TearDown() override {
    QVL_DriverUnload();
    SimulatorFixture::TearDown();
  }

  intptr_t Context() { return reinterpret_cast<intptr_t>(this); }

  // On slot 0's "Adapter firmware loading...", on slot 0's worker, selects
  // slot 1 and tries to select it anew a few times: the new worker of slot 1
  // goes to open its adapter while slot 0 loads, and since switching it
  // would mean joining that worker, the callback is refused instead.
  static int32_t OnLoading(intptr_t context, const EventRecord* record) {
    auto* self = reinterpret_cast<FirmwareLoadSelection*>(context);
    if (record->code == QVL_ADAPTER_FIRMWARE_READY) ++self->ready[record->driverIndex & 1];
    if (record->driverIndex != 0 || record->code != QVL_ADAPTER_FIRMWARE_LOADING || self->reselected.exchange(true)) {
      return 0;
    }
    for (int i = 0; i < 5; ++i) {
      self->selections.push_back(QVL_SelectAdapter(1, QVL_ADAPTER_BY_HEX_ADDRESS, kHexAddress + 1, 0));
      // Gives the new worker the time to get to its adapter; the test
      // fails on a hang, not on this pause.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  // Lives until after the unload of TearDown, which waits for the workers.
  testing::Watchdog watchdog{"a selection from inside the firmware loading report"};
  std::atomic<bool> reselected{false};
  std::vector<EventCode> selections;  // slot 0's worker only, read after it has loaded
  std::atomic<int> ready[2] = {0, 0};
};

TEST_F(FirmwareLoadSelection, CallbackOnFirmwareLoadingSelectsAnotherSlotWhoseAdapterNeedsItsFirmware) {
  ASSERT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, kHexAddress, 0), QVL_OK);
  ASSERT_TRUE(testing::WaitUntil([this] { return ready[0] > 0 && ready[1] > 0; }))
      << "slot 0 ready " << ready[0] << ", slot 1 ready " << ready[1];
  EXPECT_TRUE(reselected);
  std::vector<EventCode> expected(5, QVL_INVALID_ADAPTER_THREAD_INDEX);
  expected[0] = QVL_OK;
  EXPECT_EQ(selections, expected);
  EXPECT_EQ(QVL_ConnectionStatus(0) & 0x6, 0x6);
  EXPECT_EQ(QVL_ConnectionStatus(1) & 0x6, 0x6);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Clients, SelectionThreads,
                         ::testing::Values(Case{"TwoSelecting", 2, false, false},
                                           Case{"TwoSelectingOneWorkingTheSlot", 2, true, false},
                                           Case{"ThreeSelecting", 3, false, false},
                                           Case{"SelectingWhileACallbackOfSlot1Selects", 1, false, true}),
                         CaseName);

}  // namespace
}  // namespace quorvel
