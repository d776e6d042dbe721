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
#include <string>
#include <thread>
#include <vector>

#include "device_link/adapters/AdapterLock.h"
#include "device_link/core/LibraryPaths.h"
#include "device_link/slots/AdapterLockKeeper.h"
#include "platform/Clock.h"
#include "quorvel.h"
#include "sim/Simulator.h"
#include "tests/support/SimulatorFixture.h"
#include "tests/support/SteppedClock.h"
#include "tests/support/TempFolder.h"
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
  ASSERT_TRUE(testing::WaitUntil([&] { return seen.done.load(); }));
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
  ASSERT_TRUE(testing::WaitUntil([&] { return selected.load(); }));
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
  EXPECT_TRUE(testing::WaitUntil([&] { return seen.released.load(); }));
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

  // Holds the calling thread until let go. No bound: one would let the
  // slot go on before the test is done with it, however loaded the machine;
  // a hang is the watchdog's.
  void Hold() {
    std::unique_lock<std::mutex> guard(lock);
    inside = true;
    changed.notify_all();
    changed.wait(guard, [&] { return letGo; });
  }
  // Returns once a thread is held.
  void WaitInside() {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return inside; });
  }
  void LetGo() {
    std::lock_guard<std::mutex> guard(lock);
    letGo = true;
    changed.notify_all();
  }
};

// Holds the worker inside the callback of "Adapter selected" until let go.
int32_t HoldOnSelected(intptr_t context, const EventRecord* record) {
  if (record->code == QVL_ADAPTER_SELECTED) reinterpret_cast<HeldUp*>(context)->Hold();
  return 0;
}

// Holds the thread that starts an upload inside the job's first report.
void HoldOnStepList(intptr_t context, int32_t, int32_t kind, const char*) {
  if (kind == QVL_DOWNLOAD_STEP_LIST) reinterpret_cast<HeldUp*>(context)->Hold();
}

// What holds the slot up for longer than an entry lives.
enum class HeldBy { kEventOnTheWorker, kDownloadReportOnTheClient };

class LockEntry : public ::testing::TestWithParam<HeldBy> {
 protected:
  void SetUp() override {
    AddAdapter();
    Simulator::Instance().AddFlowmeter();
    SetSystemClock(&clock);
  }
  // Also after a failed assertion: the held threads go first, so that the
  // unload can stop the worker.
  void TearDown() override {
    clock.Release();
    held.LetGo();
    if (client.joinable()) client.join();
    QVL_DriverUnload();
    SetSystemClock(nullptr);
    Simulator::Instance().Clear();
  }

  testing::SteppedClock clock;
  HeldUp held;
  std::thread client;
};

// While a callback (or anything else) holds the worker's cycle or the slot
// up for longer than an entry lives, the adapter's entry in the shared lock
// file stays fresh, so another program that selects the adapter is refused;
// after the release no late refresh puts the entry back.
//
// The keeper looks at the clock in real time, a few times a second. Once
// the slot is held up, only the test moves the time, one second at a time
// (a worker that runs waits in its sleeps), and waits at each second until
// the entry has been refreshed as the rule wants: a refresh that is due gets
// done however late the keeper's thread comes to run, and a fault (no
// refresh) is found at the same time of the clock every run.
TEST_P(LockEntry, StaysFreshWhileTheSlotIsHeldUp) {
  testing::Watchdog watchdog("a slot held up while its lock entry is kept");
  const bool onWorker = GetParam() == HeldBy::kEventOnTheWorker;
  ASSERT_EQ(QVL_DriverLoad(1, 0, "", onWorker ? HoldOnSelected : nullptr, reinterpret_cast<intptr_t>(&held)), QVL_OK);
  ASSERT_GE(QVL_ScanUSB(), 1);
  AdapterDescriptor adapter{};
  ASSERT_EQ(QVL_ScanAdapter(1, &adapter), QVL_OK);
  ASSERT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, 1, 0), QVL_OK);
  if (!onWorker) {
    ASSERT_TRUE(testing::WaitUntil([] { return (QVL_ConnectionStatus(0) & 0x6) == 0x6; }));
    ASSERT_EQ(QVL_SetToken(0, 2, 3), QVL_OK);
    ASSERT_EQ(QVL_ForceColdstart(0), QVL_OK);
    ASSERT_TRUE(testing::WaitUntil([] { return (QVL_ConnectionStatus(0) & 0xA0) == QVL_CONNECTION_LOGGED_IN; }));
    client = std::thread(
        [&] { EXPECT_EQ(QVL_InitialiseCustomUpload(0, 0, 64, HoldOnStepList, reinterpret_cast<intptr_t>(&held)), 0); });
  }
  held.WaitInside();
  clock.Hold();

  const AdapterLockFile file(Paths().AdapterLockFilePath());
  // The entry's last refresh, or none (0, also while the file cannot be read).
  auto refreshTime = [&]() -> int64_t {
    for (const AdapterLockEntry& entry : file.Read().value_or(std::vector<AdapterLockEntry>{})) {
      if (entry.Matches(adapter)) return entry.refreshTime;
    }
    return 0;
  };
  bool kept = true;
  for (int second = 1; second <= 12; ++second) {
    clock.Advance(1000);
    const int64_t now = clock.CalendarSeconds();
    // Bounded, as a watchdog: a keeper that no longer refreshes fails here
    // once, and the claims below show what that lets another program do.
    if (kept) {
      kept = testing::WaitUntil([&] { return refreshTime() >= now - AdapterLockKeeper::kRefreshSeconds; });
      EXPECT_TRUE(kept) << "not refreshed when held up for " << second << " s";
    }
    EXPECT_FALSE(AdapterLockFile(file.Path()).Claim(adapter, false, now))
        << "another program gets the adapter after " << second << " s";
  }

  clock.Release();
  held.LetGo();
  if (client.joinable()) client.join();
  QVL_DriverUnload();
  const std::vector<AdapterLockEntry> entries = file.Read().value();
  for (const AdapterLockEntry& entry : entries) EXPECT_FALSE(entry.Matches(adapter)) << "released for good";
}

INSTANTIATE_TEST_SUITE_P(HeldUp, LockEntry,
                         ::testing::Values(HeldBy::kEventOnTheWorker, HeldBy::kDownloadReportOnTheClient),
                         [](const ::testing::TestParamInfo<HeldBy>& info) {
                           return std::string(info.param == HeldBy::kEventOnTheWorker ? "EventOnTheWorker"
                                                                                      : "DownloadReportOnTheClient");
                         });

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

// Client threads that call slot exports while the main thread loads and
// unloads the slots over and over: each export works on a slot that lives
// until it returns, or answers as for a bad index; none reaches a freed one.
class ExportsDuringLoads : public testing::SimulatorFixture {
 protected:
  void SetUp() override {
    SimulatorFixture::SetUp();
    AddFx2(1, true);
    AddFx2(2, true);
    Sim().AddFlowmeter();
    QVL_SetOutputPath(output.Path().c_str());
  }
  void TearDown() override {
    QVL_DriverUnload();
    QVL_SetOutputPath("");
    SimulatorFixture::TearDown();
  }

  // One round of what a client does with both slots.
  static void UseTheSlots(int round, std::set<int32_t>& results) {
    const int32_t slot = round % 2;
    AcyclicRequest request{};
    request.type = 5;
    request.objectNo = 33019;
    request.subNo = 33;
    request.controlByte = 0xC0;
    DriverStatusRecord record{};
    char version[] = "unknown";
    char* path = nullptr;
    results.insert(QVL_SelectAdapter(slot, QVL_ADAPTER_BY_HEX_ADDRESS, slot + 1, 0));
    results.insert(QVL_DriverStatus(slot, &record));
    results.insert(QVL_AdapterFirmwareVersion(slot, version));
    results.insert(QVL_SendAcyclicRequest(slot, &request, nullptr, 0));
    results.insert(QVL_StartMonitoring(slot, &path, round % 3 == 0, nullptr, 0));
    results.insert(QVL_InitialiseCustomUpload_VEE(slot, 0, 16));
    results.insert(QVL_SetAcyclicParameter(3));
    QVL_ConnectionStatus(slot);
    QVL_EnableVerboseMode(round % 2);
    QVL_AppendToLogFile(round % 3 - 1, 400001, "client", "a line");
    results.insert(QVL_StopMonitoring(slot));
    results.insert(QVL_SelectAdapter(slot, QVL_ADAPTER_BY_HEX_ADDRESS, -1, 0));
  }

  testing::TempFolder output;
};

TEST_F(ExportsDuringLoads, NoExportReachesAFreedSlot) {
  testing::Watchdog watchdog("exports during loads and unloads");
  ASSERT_NE(QVL_DriverLoad(2, 0, Simulator::FirmwareFolder().c_str(), nullptr, 0), QVL_OUT_OF_RANGE);
  ASSERT_EQ(QVL_ScanUSB(), 2);
  std::atomic<bool> stop{false};
  std::vector<std::set<int32_t>> results(4);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < results.size(); ++i) {
    clients.emplace_back([&, i] {
      for (int round = static_cast<int>(i); !stop; ++round) UseTheSlots(round, results[i]);
    });
  }
  for (int i = 0; i < 50; ++i) {
    EventCode loaded = QVL_DriverLoad(2, 0, Simulator::FirmwareFolder().c_str(), nullptr, 0);
    EXPECT_TRUE(loaded == QVL_OK || loaded == QVL_ADAPTER_LOCKING_DISABLED) << loaded;
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
    QVL_DriverUnload();
  }
  stop = true;
  for (auto& client : clients) client.join();

  // Each answer is one a client can meet on a loaded slot, or the bad index.
  const std::set<int32_t> expected = {
      QVL_OK, QVL_INVALID_ADAPTER_THREAD_INDEX, QVL_ADAPTER_NOT_READY, QVL_ADAPTER_NOT_LOGGED_IN, QVL_ADAPTER_LOCKED,
      100102,   // adapter in use by another slot
      100112,   // switch while monitoring
      100113,   // switch while downloading
      100201,   // acyclic requests pending
      100211,   // acyclic while downloading
      100216,   // acyclic while the file header is read
      100309,   // monitoring while downloading
      100310,   // monitoring already enabled
      100402};  // download pending
  for (const auto& seen : results) {
    for (int32_t result : seen) EXPECT_TRUE(expected.count(result)) << result;
  }
  EXPECT_EQ(QVL_EnableVerboseMode(0), 0) << "no slot is left loaded";
}

}  // namespace
}  // namespace quorvel
