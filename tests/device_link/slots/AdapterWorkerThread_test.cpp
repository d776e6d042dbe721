// A callback on a slot's worker thread that tries to tear down the slots is
// refused instead of waiting for (or joining) its own thread; an unload
// while other slots' workers run frees no slot that they can still reach.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "device_link/adapters/AdapterLock.h"
#include "device_link/core/LibraryPaths.h"
#include "platform/Clock.h"
#include "quorvel.h"
#include "sim/Simulator.h"
#include "tests/support/SimulatorFixture.h"
#include "tests/support/Watchdog.h"

namespace quorvel {
namespace {

struct FromCallback {
  std::atomic<bool> done{false};
  EventCode load = 0, select = 0, selectOther = 0;
};

int32_t OnEvent(intptr_t context, const EventRecord* record) {
  auto* seen = reinterpret_cast<FromCallback*>(context);
  if (record->driverIndex != 0 || record->code != QVL_ADAPTER_SELECTED || seen->done) return 0;
  QVL_DriverUnload();  // ignored on a worker
  seen->load = QVL_DriverLoad(1, 0, "", nullptr, 0);
  seen->select = QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, 1, 0);
  seen->selectOther = QVL_SelectAdapter(1, QVL_ADAPTER_CYUSB, -1, 0);  // another slot: allowed
  seen->done = true;
  return 0;
}

TEST(WorkerThread, CallbacksCannotTearDownTheirOwnWorker) {
  setenv("QUORVEL_USB", "sim", 1);
  Simulator::Instance().Clear();
  SimFx2Config config;
  config.firmwareRunning = true;
  config.adapter.hexAddress = 1;
  Simulator::Instance().AddFx2Adapter(config);

  FromCallback seen;
  ASSERT_NE(QVL_DriverLoad(2, 0, "", OnEvent, reinterpret_cast<intptr_t>(&seen)), QVL_OUT_OF_RANGE);
  ASSERT_GE(QVL_ScanUSB(), 1);
  ASSERT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, 1, 0), QVL_OK);
  for (int i = 0; i < 1000 && !seen.done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(seen.done);
  EXPECT_EQ(seen.load, QVL_INVALID_ADAPTER_THREAD_INDEX);
  EXPECT_EQ(seen.select, QVL_INVALID_ADAPTER_THREAD_INDEX);
  EXPECT_EQ(seen.selectOther, QVL_OK);
  EXPECT_EQ(QVL_EnableVerboseMode(0), 2);  // both slots are still loaded

  QVL_DriverUnload();
  EXPECT_EQ(QVL_EnableVerboseMode(0), 0);
  Simulator::Instance().Clear();
}

// Selects the simulated adapter on slot 0 and waits until its worker reports it.
void SelectOnSlot0(const std::atomic<bool>& selected) {
  ASSERT_GE(QVL_ScanUSB(), 1);
  ASSERT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, 1, 0), QVL_OK);
  for (int i = 0; i < 1000 && !selected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(selected);
}

void AddAdapter() {
  setenv("QUORVEL_USB", "sim", 1);
  Simulator::Instance().Clear();
  SimFx2Config config;
  config.firmwareRunning = true;
  config.adapter.hexAddress = 1;
  Simulator::Instance().AddFx2Adapter(config);
}

struct FromTeardown {
  std::atomic<bool> selected{false};
  std::atomic<int> released{0};
  EventCode load = 0;
};

int32_t ReloadOnRelease(intptr_t context, const EventRecord* record) {
  auto* seen = reinterpret_cast<FromTeardown*>(context);
  if (record->code == QVL_ADAPTER_SELECTED) seen->selected = true;
  if (record->code != QVL_ADAPTER_RELEASED) return 0;
  ++seen->released;
  QVL_DriverUnload();  // ignored inside a teardown
  seen->load = QVL_DriverLoad(4, 0, "", ReloadOnRelease, reinterpret_cast<intptr_t>(seen));
  return 0;
}

// The callbacks that a teardown fires ("Adapter released") cannot load or
// unload the slots that the teardown is still working through: refused, and
// the outer call's result stands.
TEST(WorkerThread, CallbacksOfATeardownCannotReloadTheSlots) {
  AddAdapter();
  FromTeardown seen;
  const intptr_t context = reinterpret_cast<intptr_t>(&seen);
  ASSERT_NE(QVL_DriverLoad(3, 0, "", ReloadOnRelease, context), QVL_OUT_OF_RANGE);
  SelectOnSlot0(seen.selected);
  QVL_DriverUnload();
  EXPECT_EQ(seen.released, 1);
  EXPECT_EQ(seen.load, QVL_INVALID_ADAPTER_THREAD_INDEX);
  EXPECT_EQ(QVL_EnableVerboseMode(0), 0) << "the unload unloaded everything";

  // The same through a load, which tears the old slots down first.
  seen.selected = false;
  seen.load = 0;
  ASSERT_NE(QVL_DriverLoad(3, 0, "", ReloadOnRelease, context), QVL_OUT_OF_RANGE);
  SelectOnSlot0(seen.selected);
  EXPECT_NE(QVL_DriverLoad(2, 0, "", nullptr, 0), QVL_INVALID_ADAPTER_THREAD_INDEX);
  EXPECT_EQ(seen.released, 2);
  EXPECT_EQ(seen.load, QVL_INVALID_ADAPTER_THREAD_INDEX);
  EXPECT_EQ(QVL_EnableVerboseMode(0), 2) << "the outer load's slots";
  QVL_DriverUnload();
  Simulator::Instance().Clear();
}

struct Thrown {
  std::atomic<bool> selected{false};
  std::atomic<bool> released{false};
  std::atomic<int32_t> failure{0};
};

int32_t ThrowOnSelected(intptr_t context, const EventRecord* record) {
  auto* seen = reinterpret_cast<Thrown*>(context);
  if (record->code == QVL_ADAPTER_RELEASED) seen->released = true;
  if (record->code == 100907) seen->failure = record->code;
  if (record->code != QVL_ADAPTER_SELECTED || seen->selected.exchange(true)) return 0;
  throw std::runtime_error("thrown by the client");
}

// An exception that a client's callback throws on the worker ends that worker
// only: the failure is reported, the adapter released, the process lives on
// and the slot can select again.
TEST(WorkerThread, AnExceptionOnTheWorkerEndsOnlyTheWorker) {
  AddAdapter();
  Thrown seen;
  ASSERT_NE(QVL_DriverLoad(1, 0, "", ThrowOnSelected, reinterpret_cast<intptr_t>(&seen)), QVL_OUT_OF_RANGE);
  SelectOnSlot0(seen.selected);
  for (int i = 0; i < 1000 && !seen.released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(seen.released);
  EXPECT_EQ(seen.failure, 100907);
  EXPECT_EQ(QVL_ConnectionStatus(0), 0);

  seen.released = false;
  ASSERT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, 1, 0), QVL_OK) << "the slot is usable again";
  QVL_DriverUnload();
  EXPECT_TRUE(seen.released);
  Simulator::Instance().Clear();
}

struct HeldUp {
  std::mutex lock;
  std::condition_variable changed;
  bool inside = false;
  bool letGo = false;
};

// Holds the worker inside the callback of "Adapter selected" until let go.
int32_t HoldOnSelected(intptr_t context, const EventRecord* record) {
  auto* held = reinterpret_cast<HeldUp*>(context);
  if (record->code != QVL_ADAPTER_SELECTED) return 0;
  std::unique_lock<std::mutex> guard(held->lock);
  held->inside = true;
  held->changed.notify_all();
  held->changed.wait_for(guard, std::chrono::seconds(30), [&] { return held->letGo; });
  return 0;
}

// While a callback (or anything else) holds the worker's cycle up for longer
// than an entry lives, the adapter's entry in the shared lock file stays
// fresh, so another program that selects the adapter is refused; after the
// release no late refresh puts the entry back.
TEST(WorkerThread, TheLockEntryStaysFreshWhileTheCycleIsHeldUp) {
  AddAdapter();
  FakeClock clock;
  SetSystemClock(&clock);
  HeldUp held;
  ASSERT_EQ(QVL_DriverLoad(1, 0, "", HoldOnSelected, reinterpret_cast<intptr_t>(&held)), QVL_OK);
  ASSERT_GE(QVL_ScanUSB(), 1);
  AdapterDescriptor adapter{};
  ASSERT_EQ(QVL_ScanAdapter(1, &adapter), QVL_OK);
  ASSERT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, 1, 0), QVL_OK);
  {
    std::unique_lock<std::mutex> guard(held.lock);
    ASSERT_TRUE(held.changed.wait_for(guard, std::chrono::seconds(10), [&] { return held.inside; }));
  }

  const AdapterLockFile file(Paths().AdapterLockFilePath());
  auto refreshedNow = [&] {
    for (const AdapterLockEntry& entry : file.Read()) {
      if (entry.Matches(adapter) && entry.refreshTime == clock.CalendarSeconds()) return true;
    }
    return false;
  };
  for (int second = 0; second < 12; ++second) {
    clock.Advance(1000);
    if (second % 5 != 4) continue;
    // Bounded: a keeper that never refreshes fails here instead of hanging.
    for (int i = 0; i < 500 && !refreshedNow(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(refreshedNow()) << "held up for " << second + 1 << " s";
    EXPECT_FALSE(AdapterLockFile(file.Path()).Claim(adapter, false, clock.CalendarSeconds()))
        << "another program gets the adapter after " << second + 1 << " s";
  }

  {
    std::lock_guard<std::mutex> guard(held.lock);
    held.letGo = true;
    held.changed.notify_all();
  }
  QVL_DriverUnload();
  for (const AdapterLockEntry& entry : file.Read()) EXPECT_FALSE(entry.Matches(adapter)) << "released for good";
  SetSystemClock(nullptr);
  Simulator::Instance().Clear();
}

// Unloading while the workers of other slots run: their callbacks use the
// slot being torn down, and no slot may be freed while a worker can still
// reach it, nor may any selection start a worker that would outlive its slot.
class UnloadWhileWorkersRun : public testing::SimulatorFixture {
 protected:
  struct Seen {
    std::atomic<bool> selectOnRelease{false};  // on the unloading thread
    std::thread::id unloading;
    std::atomic<int> monitoringCalls{0};
    std::mutex lock;
    std::set<int32_t> fromWorker;    // selections by slot 1's monitoring callback
    std::vector<int32_t> onRelease;  // selections for slot 2 by "Adapter released" of slot 0
  };

  void SetUp() override {
    SimulatorFixture::SetUp();
    AddFx2(1, true);
    AddFx2(2, true);
    AddFx2(3, true);
    Sim().AddFlowmeter();
  }
  void TearDown() override {
    QVL_DriverUnload();
    SimulatorFixture::TearDown();
  }

  // Three slots, two with an adapter; slot 1 monitors with a callback that
  // uses slot 0.
  void LoadAndSelect() {
    EventCode loaded = QVL_DriverLoad(3, 0, Simulator::FirmwareFolder().c_str(), OnEvent, Context());
    ASSERT_TRUE(loaded == QVL_OK || loaded == QVL_ADAPTER_LOCKING_DISABLED) << loaded;
    ASSERT_EQ(QVL_ScanUSB(), 3);
    ASSERT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, 1, 0), QVL_OK);
    ASSERT_EQ(QVL_SelectAdapter(1, QVL_ADAPTER_BY_HEX_ADDRESS, 2, 0), QVL_OK);
    ASSERT_EQ(QVL_SetMonitoringCallbackMode(1, 0, 100), QVL_OK);
    char* path = nullptr;
    ASSERT_TRUE(testing::WaitUntil([&] { return QVL_StartMonitoring(1, &path, 0, UseSlot0, Context()) == QVL_OK; }));
    int calls = seen.monitoringCalls;
    ASSERT_TRUE(testing::WaitUntil([&] { return seen.monitoringCalls >= calls + 2; })) << "slot 1's callback runs";
  }

  static int32_t OnEvent(intptr_t context, const EventRecord* record) {
    auto* seen = reinterpret_cast<Seen*>(context);
    if (record->driverIndex != 0 || record->code != QVL_ADAPTER_RELEASED || !seen->selectOnRelease) return 0;
    if (std::this_thread::get_id() != seen->unloading) return 0;
    EventCode result = QVL_SelectAdapter(2, QVL_ADAPTER_BY_HEX_ADDRESS, 3, 0);
    std::lock_guard<std::mutex> guard(seen->lock);
    seen->onRelease.push_back(result);
    return 0;
  }

  static void UseSlot0(intptr_t context, int32_t, int32_t, const TelegramRecord*) {
    auto* seen = reinterpret_cast<Seen*>(context);
    ++seen->monitoringCalls;
    DriverStatusRecord record{};
    QVL_DriverStatus(0, &record);
    char version[] = "unknown";
    QVL_AdapterFirmwareVersion(0, version);
    QVL_ConnectionStatus(0);
    QVL_AppendToLogFile(0, 300000, "client", "");
    EventCode selected = QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, 1, 0);
    std::lock_guard<std::mutex> guard(seen->lock);
    seen->fromWorker.insert(selected);
  }

  intptr_t Context() { return reinterpret_cast<intptr_t>(&seen); }

  Seen seen;
};

TEST_F(UnloadWhileWorkersRun, NoSlotIsFreedWhileAWorkerCanReachIt) {
  testing::Watchdog watchdog("unloads while slot 1's callback uses slot 0");
  for (int round = 0; round < 40; ++round) {
    ASSERT_NO_FATAL_FAILURE(LoadAndSelect());
    QVL_DriverUnload();
    // Every worker has ended: no callback runs after the unload.
    int calls = seen.monitoringCalls;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(seen.monitoringCalls, calls) << round;
    EXPECT_EQ(QVL_EnableVerboseMode(0), 0);
  }
  std::lock_guard<std::mutex> guard(seen.lock);
  for (int32_t result : seen.fromWorker) {
    EXPECT_TRUE(result == QVL_OK || result == QVL_INVALID_ADAPTER_THREAD_INDEX) << result;
  }
}

// The callbacks of a teardown run while every slot still exists, but none of
// them can start a worker: selections are refused until the unload is done.
TEST_F(UnloadWhileWorkersRun, TeardownCallbacksCannotStartWorkers) {
  testing::Watchdog watchdog("an unload whose callbacks select");
  ASSERT_NO_FATAL_FAILURE(LoadAndSelect());
  seen.unloading = std::this_thread::get_id();
  seen.selectOnRelease = true;
  QVL_DriverUnload();
  seen.selectOnRelease = false;
  std::lock_guard<std::mutex> guard(seen.lock);
  EXPECT_EQ(seen.onRelease, std::vector<int32_t>{QVL_INVALID_ADAPTER_THREAD_INDEX});
  EXPECT_EQ(QVL_EnableVerboseMode(0), 0);
}

}  // namespace
}  // namespace quorvel
