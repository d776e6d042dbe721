// ExportSlot: a fixture that drives slot 0 of the library through its C
// exports, with a simulated adapter and flowmeter behind it and the slot's
// worker stepped one cycle at a time on the fake clock.
//
// Bring(state) loads a fresh slot and brings it into one of the states in
// which the exports' guards differ; every event the slot reports afterwards
// is collected, so a test asserts on the exact report of one export call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_link/slots/AdapterDriver.h"
#include "device_link/slots/AdapterWorker.h"
#include "platform/Clock.h"
#include "quorvel.h"
#include "sim/Simulator.h"
#include "tests/support/AcyclicRequests.h"

namespace quorvel::exports {

enum class SlotState {
  kNoAdapter,       // slot loaded, no adapter selected
  kOpenFailed,      // adapter gone before it was opened: word 0x1
  kFirmwareFailed,  // opened, firmware too old: word 0xA
  kReadyOffBus,     // ready, the adapter is not on the bus
  kOnBus,           // ready and on the bus, not logged in
  kLoggedIn,        // logged in with token 2 and next token 3
  kTokenPending,    // logged in, a token change requested and not yet sent
  kAcyclicBusy,     // logged in, a request in progress the device never answers
  kStatusInput,     // on the bus, status input active
  kCustomCyclic,    // on the bus, custom cyclic telegram A active
  kEzUsbReady,      // an EZ-USB adapter, ready and on the bus
};

const char* StateName(SlotState state);

// One report of the slot, or none (code 0).
struct Report {
  int32_t code = 0;
  std::string source;
  std::string text;
};
inline const Report kNoReport{};
// A report with the code's table text.
Report Plain(int32_t code, const std::string& exportName);
// A 100520 report naming the argument and its value.
Report OutOfRange(const std::string& exportName, const std::string& argument, int32_t value);

struct Received {
  std::vector<EventRecord> events;
  std::vector<AcyclicResult> results;
  std::vector<std::vector<AcyclicResult>> sequences;
  std::vector<std::pair<intptr_t, int32_t>> statusInput;  // context, on
};

// Callbacks whose context is a Received*.
void OnResult(intptr_t context, int32_t driverIndex, const AcyclicResult* result);
void OnSequence(intptr_t context, int32_t driverIndex, int32_t count, const AcyclicResult* results);
void OnStatusInput(intptr_t context, int32_t driverIndex, int32_t on);

using testsupport::Request;

// One call of an export on a slot in a given state: the result and the one
// report it must make. A refusal must leave the slot as it was (status
// words, adapter settings); a success is checked by `effect`.
struct GuardCase {
  std::string what;
  SlotState state;
  std::function<int32_t()> call;
  int32_t result;
  Report report;
  std::function<void()> effect = nullptr;   // after a call that succeeded
  std::function<void()> prepare = nullptr;  // after Bring, before the call
};

class ExportSlot : public ::testing::Test {
 protected:
  static constexpr int32_t kUsbNumber = 4;
  static constexpr int32_t kHexAddress = 7;

  void SetUp() override;
  void TearDown() override;

  static Simulator& Sim() { return Simulator::Instance(); }
  static AdapterDriver& Driver();

  // Loads a fresh slot 0 (the previous one is torn down) and brings it into
  // `state`; the reports made on the way are dropped.
  void Bring(SlotState state);
  bool Cycle();
  void Cycles(int n);
  // Cycles until `done` holds, at most `limit` cycles; false when it never did.
  bool CycleUntil(const std::function<bool()>& done, int limit = 400);
  // Cycles until the Acyclic machine is idle.
  bool FinishAcyclic(int limit = 3000);

  // The reports of the slot since the last Bring or Forget.
  const std::vector<EventRecord>& Events() const { return received.events; }
  void Forget() { received = {}; }
  // Exactly `expected` was reported (or nothing, for code 0) since the last
  // Forget, with no other report.
  void ExpectReported(const Report& expected);
  size_t Count(int32_t code) const;

  void RunGuards(const std::vector<GuardCase>& cases);

  intptr_t Context() { return reinterpret_cast<intptr_t>(&received); }

  FakeClock clock;
  Received received;
  SimUsbAdapter* adapter = nullptr;
  SimFlowmeter* flowmeter = nullptr;
  std::unique_ptr<AdapterWorker> worker;
};

}  // namespace quorvel::exports
