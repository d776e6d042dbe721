// Callbacks of several slots that select each other's slots at the same
// moment: each worker's callback switches the next slot's adapter, whose own
// worker is inside a callback that switches the next one, round the ring.
// Switching a slot whose worker runs means joining that worker, so none of
// them may wait: each selection is refused at once, whatever the kind of
// callback, and every worker goes on. A hang aborts the program (the
// watchdog) instead of blocking the suite.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorvel.h"
#include "tests/support/AcyclicRequests.h"
#include "tests/support/SimulatorFixture.h"
#include "tests/support/Watchdog.h"

namespace quorvel {
namespace {

enum class Kind { kEvent, kMonitoring, kAcyclic, kDownload };

// Slot i's callback of kind kinds[i] selects slot i + 1 (round the ring)
// and gets expected[i].
struct Case {
  const char* name;
  std::vector<Kind> kinds;
  std::vector<EventCode> expected;
};

constexpr EventCode kRefused = QVL_INVALID_ADAPTER_THREAD_INDEX;
constexpr EventCode kRecording = 100112;  // the next slot monitors

bool Uses(const Case& c, Kind kind) {
  for (Kind k : c.kinds) {
    if (k == kind) return true;
  }
  return false;
}

// The slots' callbacks meet here, so that every worker is inside its
// callback before any of them selects.
struct Ring {
  int slots = 0;
  std::mutex lock;
  std::condition_variable arrived;
  int inside = 0;
  std::vector<bool> fired;
  std::vector<EventCode> results;
  std::atomic<int> done{0};

  // Once per slot: waits for the other slots' callbacks, then selects the
  // next slot's adapter. The wait has no bound of its own: every worker
  // comes to its callback, and a worker that never does is a hang, which
  // the watchdog ends; a bound would let a slow worker's neighbour select
  // before the ring is closed.
  void Fire(int32_t slot) {
    {
      std::unique_lock<std::mutex> guard(lock);
      if (slot < 0 || slot >= slots || fired[static_cast<size_t>(slot)]) return;
      fired[static_cast<size_t>(slot)] = true;
      ++inside;
      arrived.notify_all();
      arrived.wait(guard, [this] { return inside == slots; });
    }
    int32_t next = (slot + 1) % slots;
    EventCode result = QVL_SelectAdapter(next, QVL_ADAPTER_BY_HEX_ADDRESS, next + 1, 0);
    std::lock_guard<std::mutex> guard(lock);
    results[static_cast<size_t>(slot)] = result;
    ++done;
  }
};

Ring* g_ring = nullptr;

std::vector<Kind> g_kinds;

int32_t OnReady(intptr_t, const EventRecord* record) {
  size_t slot = static_cast<size_t>(record->driverIndex);
  if (record->code == QVL_ADAPTER_FIRMWARE_READY && slot < g_kinds.size() && g_kinds[slot] == Kind::kEvent) {
    g_ring->Fire(record->driverIndex);
  }
  return 0;
}

void OnTelegrams(intptr_t, int32_t driverIndex, int32_t, const TelegramRecord*) { g_ring->Fire(driverIndex); }

void OnAcyclic(intptr_t, int32_t driverIndex, const AcyclicResult*) { g_ring->Fire(driverIndex); }

std::thread::id g_client;

// The final report, on the worker: the job has ended, so nothing guards the
// slot against a switch any more.
void OnDownload(intptr_t, int32_t driverIndex, int32_t kind, const char*) {
  if (kind >= QVL_DOWNLOAD_SUCCEEDED && std::this_thread::get_id() != g_client) g_ring->Fire(driverIndex);
}

class CallbackRing : public testing::SimulatorFixture, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    SimulatorFixture::SetUp();
    const Case& c = GetParam();
    int slots = static_cast<int>(c.kinds.size());
    ring.slots = slots;
    ring.fired.assign(c.kinds.size(), false);
    ring.results.assign(c.kinds.size(), -1);
    g_ring = &ring;
    g_kinds = c.kinds;
    g_client = std::this_thread::get_id();
    // The events are those of the firmware load; the others want ready
    // adapters.
    for (int i = 0; i < slots; ++i)
      AddFx2(static_cast<uint8_t>(i + 1), c.kinds[static_cast<size_t>(i)] != Kind::kEvent);
    Sim().AddFlowmeter();
    EventCode loaded = QVL_DriverLoad(slots, 0, Simulator::FirmwareFolder().c_str(), OnReady, 0);
    ASSERT_TRUE(loaded == QVL_OK || loaded == QVL_ADAPTER_LOCKING_DISABLED) << loaded;
    ASSERT_EQ(QVL_ScanUSB(), slots);
  }
  void TearDown() override {
    QVL_DriverUnload();
    g_ring = nullptr;
    SimulatorFixture::TearDown();
  }

  void SelectAll() {
    for (int32_t slot = 0; slot < ring.slots; ++slot) {
      ASSERT_EQ(QVL_SelectAdapter(slot, QVL_ADAPTER_BY_HEX_ADDRESS, slot + 1, 0), QVL_OK) << slot;
    }
    for (int32_t slot = 0; slot < ring.slots; ++slot) {
      ASSERT_TRUE(testing::WaitUntil([slot] { return (QVL_ConnectionStatus(slot) & 0x6) == 0x6; })) << slot;
    }
  }

  // Each adapter passes the token to the next one's node.
  void LogInAll() {
    for (int32_t slot = 0; slot < ring.slots; ++slot) {
      ASSERT_EQ(QVL_SetToken(slot, slot + 2, (slot + 1) % ring.slots + 2), QVL_OK);
    }
    // One cold start of the bus, which takes every adapter in.
    ASSERT_EQ(QVL_ForceColdstart(0), QVL_OK);
    for (int32_t slot = 0; slot < ring.slots; ++slot) {
      ASSERT_TRUE(testing::WaitUntil([slot] {
        return (QVL_ConnectionStatus(slot) & 0xA0) == QVL_CONNECTION_LOGGED_IN;
      })) << "slot "
          << slot << " " << QVL_ConnectionStatus(slot);
    }
  }

  // Starts, on every slot, the work whose callback selects.
  void StartWork(const std::vector<Kind>& kinds) {
    AcyclicRequest request = testsupport::Request(33019, 33);
    for (int32_t slot = 0; slot < ring.slots; ++slot) {
      char* path = nullptr;
      switch (kinds[static_cast<size_t>(slot)]) {
        case Kind::kEvent:
          break;
        case Kind::kMonitoring:
          ASSERT_EQ(QVL_SetMonitoringCallbackMode(slot, 0, 100), QVL_OK);
          ASSERT_EQ(QVL_StartMonitoring(slot, &path, 0, OnTelegrams, 0), QVL_OK);
          break;
        case Kind::kAcyclic:
          ASSERT_EQ(QVL_SendAcyclicRequest(slot, &request, OnAcyclic, 0), QVL_OK);
          break;
        case Kind::kDownload:
          ASSERT_EQ(QVL_InitialiseCustomUpload(slot, 0, 64, OnDownload, 0), QVL_OK);
          break;
      }
    }
  }

  Ring ring;
};

TEST_P(CallbackRing, NoCallbackWaitsForAnother) {
  const Case& c = GetParam();
  testing::Watchdog watchdog(c.name, std::chrono::seconds(120));
  ASSERT_NO_FATAL_FAILURE(SelectAll());
  if (Uses(c, Kind::kAcyclic) || Uses(c, Kind::kDownload)) {
    ASSERT_NO_FATAL_FAILURE(LogInAll());
  }
  ASSERT_NO_FATAL_FAILURE(StartWork(c.kinds));
  ASSERT_TRUE(testing::WaitUntil([&] { return ring.done == ring.slots; })) << ring.done << " of " << ring.slots;

  std::lock_guard<std::mutex> guard(ring.lock);
  EXPECT_EQ(ring.results, c.expected);
  for (int32_t slot = 0; slot < ring.slots; ++slot) {
    // Nothing changed: each slot keeps its adapter and its worker.
    EXPECT_EQ(QVL_ConnectionStatus(slot) & 0x6, 0x6) << "slot " << slot;
  }
  for (int32_t slot = 0; slot < ring.slots; ++slot) QVL_StopMonitoring(slot);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CallbackRing,
    ::testing::Values(
        Case{"EventsOfTwoSlots", {Kind::kEvent, Kind::kEvent}, {kRefused, kRefused}},
        Case{"EventsOfThreeSlots", {Kind::kEvent, Kind::kEvent, Kind::kEvent}, {kRefused, kRefused, kRefused}},
        Case{"AcyclicResultsOfTwoSlots", {Kind::kAcyclic, Kind::kAcyclic}, {kRefused, kRefused}},
        Case{"DownloadReportsOfTwoSlots", {Kind::kDownload, Kind::kDownload}, {kRefused, kRefused}},
        // A slot that monitors refuses a switch as ever; the
        // monitoring callback does not wait for the next one.
        Case{"MonitoringAcyclicAndDownload",
             {Kind::kMonitoring, Kind::kAcyclic, Kind::kDownload},
             {kRefused, kRefused, kRecording}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
