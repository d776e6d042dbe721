// The Test and Acyclic machines against the simulated adapter and flowmeter:
// the real adapter layer, bus and device, stepped one worker cycle at a time
// on the fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "device_link/adapters/TelegramReception.h"
#include "device_link/adapters/cyusb/CyUsbInterface.h"
#include "device_link/machines/StateMachineAcyclic.h"
#include "device_link/machines/StateMachineTest.h"
#include "platform/Clock.h"
#include "sim/Simulator.h"
#include "telegram/TelegramEncoder.h"
#include "tests/support/AcyclicRequests.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/SimulatorFixture.h"

namespace quorvel::test {
namespace {

// Collects what the three callbacks report; each callback gets the address of one Received back as
// its context.
struct Received {
  std::vector<AcyclicResult> single;
  std::vector<std::vector<AcyclicResult>> sequences;
  std::vector<int32_t> statusInput;
};

void OnResult(intptr_t context, int32_t, const AcyclicResult* result) {
  reinterpret_cast<Received*>(context)->single.push_back(*result);
}
void OnSequence(intptr_t context, int32_t, int32_t count, const AcyclicResult* results) {
  reinterpret_cast<Received*>(context)->sequences.emplace_back(results, results + count);
}
void OnStatusInput(intptr_t context, int32_t, int32_t on) {
  reinterpret_cast<Received*>(context)->statusInput.push_back(on);
}

using testsupport::Request;

class OnSimulator : public testing::SimulatorFixture {
 protected:
  void SetUp() override {
    SimulatorFixture::SetUp();
    // The simulated FX2 adapter at address 7 and the CyUsbInterface opened with hexAddress 7 are
    // the two ends of one link.
    adapter = &AddFx2(7, true);
    flowmeter = &Sim().AddFlowmeter();
    AdapterDescriptor descriptor{};
    descriptor.hexAddress = 7;
    descriptor.adapterType = QVL_ADAPTER_CYUSB;
    device = std::make_unique<CyUsbInterface>("", descriptor, logger);
    ASSERT_EQ(device->Open(), QVL_OK);
    // What the Connect machine takes over from the adapter's status.
    device->checksumAlgorithm = adapter->Protocol().Crc16() ? QVL_CHECKSUM_CRC_16 : QVL_CHECKSUM_ADDITIVE;
    // A cold start, then one millisecond past the login delay on the fake clock, after which the
    // simulated adapter must report that it is logged in.
    ASSERT_EQ(device->ForceColdstart(), QVL_OK);
    Advance(adapter->Protocol().Settings().loginDelayMs + 1);
    ASSERT_TRUE(adapter->Protocol().LoggedIn());
  }

  void TearDown() override {
    device.reset();
    SimulatorFixture::TearDown();
  }

  // One worker cycle: starts, reception, steps, sleep.
  void Cycle() {
    std::vector<AbstractStateMachine*> machines = {&test, &acyclic};
    for (AbstractStateMachine* machine : machines) {
      if (machine->StartRequested()) machine->AcknowledgeStart();
    }
    ReceiveTelegrams(*device);
    for (AbstractStateMachine* machine : machines) {
      // A nonzero step result is logged under the machine's name, so the tests can count warning
      // codes through the recorded events.
      if (EventCode code = machine->Step()) LogMessage(logger, code, {}, machine->Name());
    }
    device->receivedThisCycle = 0;
    clock.SleepMs(25);
  }
  int RunAcyclic(int limit = 2000) {
    int cycles = 0;
    while ((acyclic.Flags() & QVL_ACYCLIC_BUSY) && cycles++ < limit) Cycle();
    return cycles;
  }
  size_t Count(int32_t code) const { return events.Count(code); }
  intptr_t Context() { return reinterpret_cast<intptr_t>(&received); }

  FakeClock& clock = clock_;
  Received received;
  testing::EventRecorder events;
  AdapterLogger& logger = events.Logger();
  SimFx2Adapter* adapter = nullptr;
  SimFlowmeter* flowmeter = nullptr;
  std::unique_ptr<TlxDevice> device;
  StateMachineTest test{0, device, logger};
  StateMachineAcyclic acyclic{0, device, logger};
};

TEST_F(OnSimulator, ReadsAndWritesParameters) {
  std::vector<AcyclicRequest> requests = {
      Request(33019, 33, 0xC1, {0x2C, 0x01}),  // written
      Request(33019, 33),                      // and read back
      Request(33112, 33, 0xC1, {1, 2, 3, 4}),  // read-only
  };
  // The three requests run as one sequence, so one callback gets all three results: the write and
  // the read-back succeed, and the write to the read-only object comes back as 200212 with control
  // byte 0x43.
  ASSERT_EQ(acyclic.StartSequence(requests, false, Context(), &OnSequence), QVL_OK);
  RunAcyclic();
  ASSERT_EQ(received.sequences.size(), 1u);
  const auto& results = received.sequences[0];
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].result, QVL_OK);
  EXPECT_EQ(results[1].result, QVL_OK);
  EXPECT_EQ(std::vector<uint8_t>(results[1].data, results[1].data + results[1].dataCount),
            (std::vector<uint8_t>{0x2C, 0x01}));
  EXPECT_EQ(results[2].result, 200212);
  EXPECT_EQ(results[2].controlByte, 0x43);
  EXPECT_EQ(flowmeter->ObjectValue(33019, 33), (std::vector<uint8_t>{0x2C, 0x01}));
}

TEST_F(OnSimulator, CalibrationAnnouncesItsDelayAndAnswersLater) {
  ASSERT_EQ(acyclic.StartRequest(Request(1102, 13), Context(), &OnResult), QVL_OK);
  RunAcyclic();
  // The first callback announces the delay, with control byte 1 and the flowmeter's default
  // calibration delay; the second carries the final 0x41 answer.
  ASSERT_EQ(received.single.size(), 2u);
  EXPECT_EQ(received.single[0].controlByte, 1);
  EXPECT_EQ(received.single[0].delay, static_cast<int32_t>(SimFlowmeter::kDefaultCalibrationDelayMs));
  EXPECT_EQ(received.single[1].result, QVL_OK);
  EXPECT_EQ(received.single[1].controlByte, 0x41);
}

TEST_F(OnSimulator, DisturbedResponsesAreRetried) {
  struct Case {
    const char* name;
    void (*fault)(SimFlowmeter&);
    int32_t warning;
  };
  // Each fault disturbs only the next response, so the request logs its warning once and still
  // ends with OK and two data bytes.
  const Case cases[] = {
      {"response with a bad checksum", [](SimFlowmeter& f) { f.CorruptResponses(1); }, 200203},
      {"cyclic telegram between echo and response",
       [](SimFlowmeter& f) { f.QueueAfterNextRequest(TelegramEncoder::Float(9, 0, 1.0f)); }, 200203},
      {"response for another object",
       [](SimFlowmeter& f) { f.QueueAfterNextRequest(TelegramEncoder::Acyclic(6, 21, 34, 33019, 0x41, {})); }, 200206},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    received = {};
    events.Clear();
    c.fault(*flowmeter);
    ASSERT_EQ(acyclic.StartRequest(Request(33019, 33), Context(), &OnResult), QVL_OK);
    RunAcyclic();
    EXPECT_EQ(Count(c.warning), 1u);
    ASSERT_EQ(received.single.size(), 1u);
    EXPECT_EQ(received.single[0].result, QVL_OK);
    EXPECT_EQ(received.single[0].dataCount, 2);
  }
}

TEST_F(OnSimulator, SilentDeviceEndsTheRequestInBoundedTime) {
  // With cyclic telegrams off and every response dropped, the bus is silent; 200207 is logged
  // three times and the request fails with QVL_ACYCLIC_RESPONSE_FAILED inside the cycle limit.
  flowmeter->SetCyclicPeriodMs(0);
  flowmeter->DropResponses(SimFlowmeter::kAlways);
  ASSERT_EQ(acyclic.StartRequest(Request(33019, 33), Context(), &OnResult), QVL_OK);
  int cycles = RunAcyclic();
  EXPECT_LT(cycles, 2000);
  EXPECT_EQ(Count(200207), 3u);
  ASSERT_EQ(received.single.size(), 1u);
  EXPECT_EQ(received.single[0].result, QVL_ACYCLIC_RESPONSE_FAILED);
}

TEST_F(OnSimulator, WarmstartBroadcastIsEchoed) {
  // This request makes no callback, yet ReadResponse still returns OK and the flowmeter is left
  // restarting.
  ASSERT_EQ(acyclic.StartRequest(Request(1, 1, 3, {}, 7), Context(), &OnResult), QVL_OK);
  RunAcyclic();
  int32_t delay, controlByte, dataCount;
  EXPECT_EQ(acyclic.ReadResponse(delay, controlByte, dataCount), QVL_OK);
  EXPECT_TRUE(received.single.empty());
  EXPECT_TRUE(flowmeter->Restarting());
}

TEST_F(OnSimulator, StatusInputAndCustomCyclicTelegrams) {
  ASSERT_EQ(test.RequestStatusInputOn(Context(), &OnStatusInput), QVL_OK);
  // Cycle runs no Connect machine, so the status input is switched on at the device by hand.
  ASSERT_EQ(device->SetStatusInput(true), QVL_OK);  // the Connect machine's part
  Cycle();
  flowmeter->SendStatusInput(true);
  Cycle();
  flowmeter->SendStatusInput(false);
  Cycle();
  // The two changes sent by the flowmeter reach the callback as 1 and then 0.
  EXPECT_EQ(received.statusInput, (std::vector<int32_t>{1, 0}));

  test.RequestStatusInputOff();
  Cycle();
  CustomCyclicTelegram telegram{1, 5, 2, {0xAB, 0xCD}};
  // After one more cycle the Test machine's flags are exactly QVL_TEST_CYCLIC_B_ACTIVE, and the
  // last logged packet has code 0xA0.
  ASSERT_EQ(test.RequestCustomCyclicTelegram(telegram), QVL_OK);
  Cycle();
  EXPECT_EQ(test.Flags(), QVL_TEST_CYCLIC_B_ACTIVE);
  std::vector<SimPacket> packets = adapter->Protocol().PacketLog();
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.back().Code(), 0xA0);
}

}  // namespace
}  // namespace quorvel::test
