/*
 * Test helpers that drive slot 0 through the library's exported QVL_ functions on the simulated
 * hardware. Bring loads the driver, adds a simulated flowmeter and an FX2 or EZ-USB adapter,
 * installs the device and starts a worker. It then runs worker cycles until the status words show
 * the requested SlotState. Events and callbacks are collected in a Received. RunGuards brings up
 * each case's state and makes the call. It then checks the result, the single expected report, and
 * that a refused call left the status words and settings unchanged.
 */
#include "tests/support/ExportSlot.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "device_link/adapters/cyusb/CyUsbInterface.h"
#include "device_link/adapters/ezusb/EzUsbInterface.h"
#include "device_link/core/EventCodes.h"
#include "device_link/slots/Library.h"
#include "usb/EzUsbDevice.h"

namespace quorvel::exports {
namespace {

// An EventCallback whose context must be the address of a Received. It appends a copy of each
// record.
int32_t Collect(intptr_t context, const EventRecord* record) {
  reinterpret_cast<Received*>(context)->events.push_back(*record);
  return 0;
}

// Puts each report on its own line, for assertion messages.
std::string Describe(const std::vector<EventRecord>& events) {
  std::ostringstream out;
  for (const EventRecord& e : events) out << "\n  " << e.code << " \"" << e.source << "\" \"" << e.text << "\"";
  return out.str();
}

// What a refused call must leave unchanged.
struct Snapshot {
  // words holds the connection, test and acyclic status words; settings holds the four values from
  // QVL_AdapterSettings.
  int32_t words[3];
  int32_t settings[4];
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take() {
  Snapshot s{{QVL_ConnectionStatus(0), QVL_TestStatus(0), QVL_AcyclicCommunicationStatus(0)}, {}};
  QVL_AdapterSettings(0, &s.settings[0], &s.settings[1], &s.settings[2], &s.settings[3]);
  return s;
}

}  // namespace

const char* StateName(SlotState state) {
  switch (state) {
    case SlotState::kNoAdapter:
      return "no adapter";
    case SlotState::kOpenFailed:
      return "open failed";
    case SlotState::kFirmwareFailed:
      return "firmware failed";
    case SlotState::kReadyOffBus:
      return "ready, off the bus";
    case SlotState::kOnBus:
      return "on the bus";
    case SlotState::kLoggedIn:
      return "logged in";
    case SlotState::kTokenPending:
      return "token change pending";
    case SlotState::kAcyclicBusy:
      return "acyclic request pending";
    case SlotState::kStatusInput:
      return "status input active";
    case SlotState::kCustomCyclic:
      return "custom cyclic telegram active";
    case SlotState::kEzUsbReady:
      return "EZ-USB adapter on the bus";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

// The report an export makes with the code's stock text, with source "Quorvel - <export>". The
// text is empty when EventText returns null.
Report Plain(int32_t code, const std::string& exportName) {
  const char* text = EventText(code);
  return {code, "Quorvel - " + exportName, text ? text : ""};
}

// For example, argument "token" and value 9 give "Value 'token': <9> is out of range".
Report OutOfRange(const std::string& exportName, const std::string& argument, int32_t value) {
  return {QVL_OUT_OF_RANGE, "Quorvel - " + exportName,
          "Value '" + argument + "': <" + std::to_string(value) + "> is out of range"};
}

void OnResult(intptr_t context, int32_t, const AcyclicResult* result) {
  reinterpret_cast<Received*>(context)->results.push_back(*result);
}

// Copies count results; a count of 0 stores an empty sequence.
void OnSequence(intptr_t context, int32_t, int32_t count, const AcyclicResult* results) {
  reinterpret_cast<Received*>(context)->sequences.emplace_back(results, results + count);
}

void OnStatusInput(intptr_t context, int32_t, int32_t on) {
  reinterpret_cast<Received*>(context)->statusInput.emplace_back(context, on);
}

void ExportSlot::SetUp() {
  setenv("QUORVEL_USB", "sim", 1);
  SetSystemClock(&clock);
  Sim().Clear();
}

// The worker stops before the driver is unloaded, and the system clock is restored only after the
// simulator is cleared.
void ExportSlot::TearDown() {
  worker.reset();
  QVL_DriverUnload();
  Sim().Clear();
  SetSystemClock(nullptr);
}

AdapterDriver& ExportSlot::Driver() { return *Library().Driver(0); }

bool ExportSlot::Cycle() { return worker->RunCycle(); }

void ExportSlot::Cycles(int n) {
  for (int i = 0; i < n; ++i) Cycle();
}

// done is checked before each cycle and once more after the last, so the result reflects the final
// cycle even when the limit runs out.
bool ExportSlot::CycleUntil(const std::function<bool()>& done, int limit) {
  for (int i = 0; i < limit && !done(); ++i) Cycle();
  return done();
}

bool ExportSlot::FinishAcyclic(int limit) {
  return CycleUntil([] { return (QVL_AcyclicCommunicationStatus(0) & QVL_ACYCLIC_BUSY) == 0; }, limit);
}

// Tears down any earlier state first, so RunGuards can call Bring once per case.
void ExportSlot::Bring(SlotState state) {
  worker.reset();
  Sim().Clear();
  adapter = nullptr;
  flowmeter = nullptr;
  int32_t loaded = QVL_DriverLoad(1, 0, Simulator::FirmwareFolder().c_str(), Collect, Context());
  // QVL_ADAPTER_LOCKING_DISABLED also counts as a successful load.
  ASSERT_TRUE(loaded == QVL_OK || loaded == QVL_ADAPTER_LOCKING_DISABLED) << loaded;
  if (state == SlotState::kNoAdapter) {
    Forget();
    return;
  }

  flowmeter = &Sim().AddFlowmeter();
  AdapterDescriptor descriptor{};
  descriptor.hexAddress = kHexAddress;
  std::unique_ptr<TlxDevice> device;
  if (state == SlotState::kEzUsbReady) {
    SimEzUsbConfig config;
    config.adapter.hexAddress = kHexAddress;
    config.firmwareRunning = true;
    adapter = &Sim().AddEzUsbAdapter(config);
    descriptor.adapterType = QVL_ADAPTER_EZUSB;
    descriptor.usbNumber = 0;
    std::string name = EzUsbDevice::DeviceName(0);
    // Copies the name together with its terminating NUL.
    std::memcpy(descriptor.deviceName, name.c_str(), name.size() + 1);
    device = std::make_unique<EzUsbInterface>(Simulator::FirmwareFolder(), descriptor, Driver().Logger());
  } else {
    SimFx2Config config;
    config.adapter.hexAddress = kHexAddress;
    config.firmwareRunning = true;
    // With this firmware version, two cycles later the slot reports FIRMWARE_FAILED.
    if (state == SlotState::kFirmwareFailed) config.firmwareVersion = "3.10";
    adapter = &Sim().AddFx2Adapter(config);
    descriptor.adapterType = QVL_ADAPTER_CYUSB;
    descriptor.usbNumber = kUsbNumber;
    device = std::make_unique<CyUsbInterface>(Simulator::FirmwareFolder(), descriptor, Driver().Logger());
  }
  Driver().InstallAdapter(std::move(device));
  worker = std::make_unique<AdapterWorker>(Driver());
  worker->Start();

  auto word = [] { return QVL_ConnectionStatus(0); };
  auto onBus = [&] { return CycleUntil([&] { return (word() & QVL_CONNECTION_BUS_CONNECTED) != 0; }); };
  auto logIn = [&] {
    ASSERT_TRUE(onBus());
    ASSERT_EQ(QVL_SetToken(0, 2, 3), QVL_OK);
    ASSERT_EQ(QVL_ForceColdstart(0), QVL_OK);
    ASSERT_TRUE(CycleUntil([] { return QVL_IsAdapterLoggedIn(0) == 1; }));
  };
  switch (state) {
    case SlotState::kNoAdapter:
      break;
    case SlotState::kOpenFailed:
      // Unplugged before the first cycle, so opening fails and the word is exactly OPEN_FAILED.
      Sim().Unplug(*adapter);
      Cycle();
      ASSERT_EQ(word(), QVL_CONNECTION_OPEN_FAILED);
      break;
    case SlotState::kFirmwareFailed:
      Cycles(2);
      ASSERT_EQ(word(), QVL_CONNECTION_ADAPTER_OPENED | QVL_CONNECTION_FIRMWARE_FAILED);
      break;
    case SlotState::kReadyOffBus:
      // The offBus fault keeps the bus bit off; after three cycles the adapter is opened and its
      // firmware is ready.
      adapter->Protocol().Faults().offBus = true;
      Cycles(3);
      ASSERT_EQ(word(), QVL_CONNECTION_ADAPTER_OPENED | QVL_CONNECTION_FIRMWARE_READY);
      break;
    case SlotState::kOnBus:
    case SlotState::kEzUsbReady:
      ASSERT_TRUE(onBus());
      break;
    case SlotState::kLoggedIn:
      ASSERT_NO_FATAL_FAILURE(logIn());
      break;
    case SlotState::kTokenPending:
      ASSERT_NO_FATAL_FAILURE(logIn());
      // A second SetToken after login leaves a token change pending while the slot stays logged
      // in.
      ASSERT_EQ(QVL_SetToken(0, 2, 3), QVL_OK);
      ASSERT_TRUE(word() & QVL_CONNECTION_LOGGED_IN);
      break;
    case SlotState::kAcyclicBusy: {
      ASSERT_NO_FATAL_FAILURE(logIn());
      // Every response is dropped, so the request stays busy.
      flowmeter->DropResponses(SimFlowmeter::kAlways);
      AcyclicRequest request = Request(33019, 33);
      ASSERT_EQ(QVL_SendAcyclicRequest(0, &request, OnResult, Context()), QVL_OK);
      break;
    }
    case SlotState::kStatusInput:
      ASSERT_TRUE(onBus());
      ASSERT_EQ(QVL_SetAdapterStatusInput(0, 1, OnStatusInput, Context()), QVL_OK);
      // Waits until the status input is active and its request bit has cleared.
      ASSERT_TRUE(CycleUntil([&] {
        return QVL_TestStatus(0) == QVL_TEST_STATUS_INPUT_ACTIVE && !(word() & QVL_CONNECTION_STATUS_INPUT_REQUEST);
      }));
      break;
    case SlotState::kCustomCyclic: {
      ASSERT_TRUE(onBus());
      CustomCyclicTelegram telegram{0, 5, 2, {0x12, 0x34}};
      ASSERT_EQ(TEST_SendCustomCyclicTelegram(0, &telegram), QVL_OK);
      Cycle();
      ASSERT_EQ(QVL_TestStatus(0), QVL_TEST_CYCLIC_A_ACTIVE);
      break;
    }
  }
  Forget();
}

void ExportSlot::ExpectReported(const Report& expected) {
  const std::vector<EventRecord>& events = Events();
  // A code of 0 means the call must report nothing.
  if (expected.code == 0) {
    EXPECT_TRUE(events.empty()) << "unexpected reports:" << Describe(events);
    return;
  }
  ASSERT_EQ(events.size(), 1u) << "reports:" << Describe(events);
  EXPECT_EQ(events[0].driverIndex, 0);
  EXPECT_EQ(events[0].code, expected.code);
  EXPECT_EQ(std::string(events[0].source), expected.source);
  EXPECT_EQ(std::string(events[0].text), expected.text);
}

void ExportSlot::RunGuards(const std::vector<GuardCase>& cases) {
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.what + " / " + StateName(c.state));
    ASSERT_NO_FATAL_FAILURE(Bring(c.state));
    if (c.prepare) c.prepare();
    // The snapshot is taken after prepare, so changes made by prepare are not charged to the call.
    Snapshot before = Take();
    Forget();
    EXPECT_EQ(c.call(), c.result);
    ExpectReported(c.report);
    // An effect check replaces the unchanged-slot check. A successful call without an effect is
    // checked only for its result and report.
    if (c.effect) {
      c.effect();
    } else if (c.result != QVL_OK) {
      EXPECT_TRUE(Take() == before) << "a refused call changed the slot";
      EXPECT_TRUE(received.results.empty() && received.sequences.empty()) << "a refused call called back";
    }
  }
}

size_t ExportSlot::Count(int32_t code) const {
  return static_cast<size_t>(
      std::count_if(Events().begin(), Events().end(), [code](const EventRecord& e) { return e.code == code; }));
}

}  // namespace quorvel::exports
