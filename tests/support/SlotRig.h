// SlotRig: slot 0 loaded through the library, with the simulated FX2 adapter
// (firmware running) and the flowmeter at node 21, the worker driven one
// cycle at a time on a fake clock and stream files going to a fresh output
// folder. Events (verbose, so detail events too) and monitoring deliveries
// are written into one journal, so tests can assert on their order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_link/slots/AdapterDriver.h"
#include "device_link/slots/AdapterWorker.h"
#include "device_link/slots/Library.h"
#include "platform/Clock.h"
#include "quorvel.h"
#include "sim/Simulator.h"
#include "tests/support/RecorderTestSupport.h"

namespace quorvel::test {

// Journal code of a monitoring delivery.
inline constexpr int32_t kDelivery = -1000;

struct JournalEntry {
  int32_t code;  // event code, or kDelivery
  std::string source;
  std::string text;
  int32_t count = 0;  // records of a delivery
};

// The monitoring callback's side: every delivery, every record in order.
struct Monitor {
  std::vector<JournalEntry>* journal = nullptr;
  std::vector<int32_t> counts;
  std::vector<TelegramRecord> records;
  std::vector<int32_t> driverIndexes;
  // Runs inside the callback, after the delivery has been noted.
  std::function<void(int32_t count)> onDelivery;

  static void OnTelegrams(intptr_t context, int32_t driverIndex, int32_t count, const TelegramRecord* records);
  intptr_t Context() { return reinterpret_cast<intptr_t>(this); }
};

inline Monitor MonitorOf(std::vector<JournalEntry>* journal) {
  Monitor monitor;
  monitor.journal = journal;
  return monitor;
}

// The unescaped frame a record was decoded from.
std::vector<uint8_t> FrameOf(const TelegramRecord& record);
// True while this process holds a descriptor of `path` open.
bool FileOpenInProcess(const std::string& path);

class SlotOnSimulator : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static Simulator& Sim() { return Simulator::Instance(); }
  AdapterDriver& Slot() { return *Library().Driver(0); }

  void Cycle() { worker_->RunCycle(); }
  void Cycles(int n) {
    for (int i = 0; i < n; ++i) Cycle();
  }
  // Runs cycles until `done` holds (at most `limit`); false when it never did.
  bool CycleUntil(const std::function<bool()>& done, int limit = 400);
  // The operator program's bus login: token 2, next token 3, cold start.
  void LogIn();
  bool MonitoringActive() { return (QVL_RecordingStatus(0) & QVL_RECORDING_MONITORING_ACTIVE) != 0; }

  std::vector<int32_t> Codes() const;
  std::vector<JournalEntry> EventsWith(int32_t code) const;
  // Position of the first entry with `code` at or after `from`; -1 when none.
  long Find(int32_t code, long from = 0) const;

  static int32_t OnEvent(intptr_t context, const EventRecord* record);

  FakeClock clock_;
  quorvel::testing::TempFolder output_;
  // Runs inside the event callback, after the event has been noted.
  std::function<void(const EventRecord&)> onEvent_;
  SimFx2Adapter* adapter_ = nullptr;
  SimFlowmeter* flowmeter_ = nullptr;
  std::unique_ptr<AdapterWorker> worker_;
  std::vector<JournalEntry> journal_;
  Monitor monitor_ = MonitorOf(&journal_);
};

}  // namespace quorvel::test
