/*
 * Drives one slot's StateMachineAcyclic on a MachineRig test adapter, one cycle at a time, handing
 * it the frames the bus shows in each cycle and checking its flag word, the telegrams it sends,
 * the event codes it logs and the callbacks it makes. Slot joins the rig, the machine and a Calls
 * recorder, whose address is passed as the callback context. The usual order is Start, a Cycle
 * that sends, then a Cycle carrying the echo and, in that one or a later cycle, the response.
 * RunUntilIdle with Answering plays the bus for the longer runs: retries, sequences and
 * broadcasts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "device_link/machines/StateMachineAcyclic.h"
#include "telegram/TelegramEncoder.h"
#include "tests/support/AcyclicRequests.h"
#include "tests/support/MachineRig.h"

namespace quorvel::test {
namespace {

// Set in every expected flag word while an operation runs; RunUntilIdle keeps cycling only while
// this bit is set.
constexpr int32_t kBusy = QVL_ACYCLIC_BUSY;
// The sender that Response and DelayedResponse write into their frames.
constexpr int32_t kDeviceNode = 21;
// A transmission that is never echoed: its sending cycle, kMaxTicks cycles
// of waiting and the cycle that gives up.
constexpr int kCyclesPerEchoWait = StateMachineAcyclic::kMaxTicks + 2;

using testsupport::Request;

// The defaults 1102.13 match the Request(1102, 13) that most tests start, so a response for
// another object has to name it, as sub 14 does in WhatFollowsTheEcho. With corrupt set, the
// frame's checksum is spoiled and the machine retransmits instead of finishing.
Frame Response(int32_t controlByte, std::vector<uint8_t> data = {}, uint16_t objectNo = 1102, uint8_t subNo = 13,
               bool corrupt = false) {
  FrameOptions options;
  options.corruptChecksum = corrupt;
  return TelegramEncoder::Acyclic(6, kDeviceNode, subNo, objectNo, static_cast<uint8_t>(controlByte), data, options);
}

// Broadcast code 10: the result's control byte, one unused byte, the data.
Frame DelayedResponse(uint8_t controlByte, std::vector<uint8_t> data, bool corrupt = false) {
  // For example DelayedResponse(0x41, {7, 8, 9}) carries data {0x41, 0, 7, 8, 9}, and the machine
  // reports control byte 0x41 with data {7, 8, 9}.
  data.insert(data.begin(), {controlByte, 0});
  FrameOptions options;
  options.corruptChecksum = corrupt;
  // A type-7 telegram with 10 in the control byte's place, always for object 1102.13.
  return TelegramEncoder::Acyclic(7, kDeviceNode, 13, 1102, 10, data, options);
}

// Bytes(4) is {1, 2, 3, 4}. Counting starts at 1 so that a missing or shifted byte shows, and up
// to 132 bytes the values do not wrap.
std::vector<uint8_t> Bytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), uint8_t{1});
  return bytes;
}

// Records every callback. The machine's context is the address of a Calls, cast back here, and the
// driver index must be 2, the index the Slot's machine is built with.
struct Calls {
  std::vector<AcyclicResult> single;
  std::vector<std::vector<AcyclicResult>> sequences;
  static void Single(intptr_t context, int32_t driverIndex, const AcyclicResult* result) {
    EXPECT_EQ(driverIndex, 2);
    // Copied by value, so the tests can read the result after the callback has returned.
    reinterpret_cast<Calls*>(context)->single.push_back(*result);
  }
  static void Sequence(intptr_t context, int32_t driverIndex, int32_t count, const AcyclicResult* results) {
    EXPECT_EQ(driverIndex, 2);
    // Keeps the count results as one entry, so each sequence callback shows up once in sequences.
    reinterpret_cast<Calls*>(context)->sequences.emplace_back(results, results + count);
  }
};

// One slot's Acyclic machine on a test adapter, with a recorded callback.
struct Slot {
  Slot() = default;
  // One machine cycle through the rig; frames are what the adapter reads in that cycle, and none
  // means nothing arrived.
  void Cycle(const std::vector<Frame>& frames = {}) { rig.Cycle({&machine}, frames); }
  intptr_t Context() { return reinterpret_cast<intptr_t>(&calls); }
  EventCode Start(const AcyclicRequest& request) { return machine.StartRequest(request, Context(), &Calls::Single); }
  size_t Sent() { return rig.adapter().sentTelegrams.size(); }
  // Reads sentTelegrams.back(), so it is only valid after a cycle that has sent something.
  Frame EchoOfLast() { return TestAdapter::EchoOf(rig.adapter().sentTelegrams.back()); }
  // Sends the started request and lets the bus show its echo.
  void SendAndEcho() {
    // The first cycle transmits. The second shows only the echo, which leaves the machine waiting
    // for its response.
    Cycle();
    ASSERT_EQ(Sent(), 1u);
    Cycle({EchoOfLast()});
  }
  // Cycles until the machine is idle, answering each new transmission in the
  // next cycle with `answer` (given the sent buffer); returns the cycles run.
  int RunUntilIdle(const std::function<std::vector<Frame>(const TelegramBuffer&)>& answer, int limit = 5000) {
    // Telegrams sent before the call count as already answered, so answer sees only new
    // transmissions.
    size_t seen = Sent();
    int cycles = 0;
    // limit stops a machine that never goes idle; the return value then equals limit.
    while ((machine.Flags() & kBusy) && cycles < limit) {
      std::vector<Frame> frames;
      if (Sent() > seen) {
        seen = Sent();
        // The answer goes into this cycle, which is the one after the cycle that sent, just as a
        // real bus echoes after sending.
        frames = answer(rig.adapter().sentTelegrams.back());
      }
      Cycle(frames);
      ++cycles;
    }
    return cycles;
  }
  // ReadResponse supplies only the code here and its other outputs are dropped; the result comes
  // from CurrentResult.
  AcyclicResult Result(EventCode& code) {
    int32_t delay, controlByte, dataCount;
    code = machine.ReadResponse(delay, controlByte, dataCount);
    bool busy;
    return machine.CurrentResult(busy);
  }

  MachineRig rig;
  // Declared after rig, and members are built in declaration order, so rig.device and rig.logger
  // already exist when the machine takes them.
  StateMachineAcyclic machine{2, rig.device, rig.logger};
  Calls calls;
};

// Echo and a 0x41 response to every request; nothing for the objects in
// `silent` (never echoed).
std::function<std::vector<Frame>(const TelegramBuffer&)> Answering(std::vector<int> silent = {}) {
  // Objects listed in silent get neither echo nor response, so their requests run into the echo
  // time-out.
  return [silent](const TelegramBuffer& sent) -> std::vector<Frame> {
    // The object number sits low byte first in bytes 3 and 4, as the telegram checked in
    // ReadRequestRunsThroughEchoAndResponse shows: 1102 & 0xFF, then 1102 >> 8.
    int objectNo = sent[3] | (sent[4] << 8);
    if (std::find(silent.begin(), silent.end(), objectNo) != silent.end()) return {};
    Frame echo = TestAdapter::EchoOf(sent);
    // A header whose top three bits are all set marks a broadcast (0xE0 + 31); a request starts
    // with 0xA0 + 31.
    if ((sent[0] & 0xE0) == 0xE0) return {echo};  // a broadcast has no response
    // The response's one data byte repeats the object number, so a sequence's results show which
    // request each answer belongs to (results[2].data[0] == 3).
    return {echo, Response(0x41, {static_cast<uint8_t>(objectNo)}, static_cast<uint16_t>(objectNo), sent[2])};
  };
}

TEST(AcyclicMachine, ReadRequestRunsThroughEchoAndResponse) {
  Slot slot;
  ASSERT_EQ(slot.Start(Request(1102, 13)), QVL_OK);
  // Before any cycle the machine has only taken the request; nothing has been sent yet.
  EXPECT_EQ(slot.machine.Flags(), kBusy | QVL_ACYCLIC_REQUEST_REQUESTED);
  EXPECT_TRUE(slot.machine.StartRequested());
  EXPECT_TRUE(slot.machine.NeedsTelegrams());
  int32_t delay = -5, controlByte = -5, dataCount = -5;
  // While the request is pending, the outputs are set to zero, so the three -5 values add up to 0.
  EXPECT_EQ(slot.machine.ReadResponse(delay, controlByte, dataCount), QVL_ACYCLIC_PENDING);
  EXPECT_EQ(delay + controlByte + dataCount, 0);

  slot.Cycle();
  EXPECT_EQ(slot.machine.Flags(), kBusy | QVL_ACYCLIC_REQUEST_WAIT_RESPONSE);
  ASSERT_EQ(slot.Sent(), 1u);
  const TelegramBuffer& sent = slot.rig.adapter().sentTelegrams[0];
  // The header byte, then 4, sub 13, object 1102 low byte first, and the request's control byte
  // 0xC0.
  EXPECT_EQ(std::vector<uint8_t>(sent.begin(), sent.begin() + 6),
            (std::vector<uint8_t>{0xA0 + 31, 4, 13, 1102 & 0xFF, 1102 >> 8, 0xC0}));

  // Echo and response may arrive in one read.
  slot.Cycle({slot.EchoOfLast(), Response(0x41, {1, 2, 3, 4})});
  EXPECT_EQ(slot.machine.Flags(), 0);
  ASSERT_EQ(slot.calls.single.size(), 1u);
  const AcyclicResult& result = slot.calls.single[0];
  EXPECT_EQ(result.result, QVL_OK);
  EXPECT_EQ(result.objectNo, 1102);
  EXPECT_EQ(result.subNo, 13);
  EXPECT_EQ(result.controlByte, 0x41);
  EXPECT_EQ(result.dataCount, 4);
  EXPECT_EQ(slot.machine.ReadResponse(delay, controlByte, dataCount), QVL_OK);
  EXPECT_EQ(controlByte, 0x41);
  EXPECT_EQ(dataCount, 4);
  uint8_t buffer[128] = {};
  // At most 2 bytes are copied: buffer[1] holds 2, and buffer[2] keeps its 0.
  EXPECT_EQ(slot.machine.CopyResponseData(buffer, 2), 2);
  EXPECT_EQ(buffer[1], 2);
  EXPECT_EQ(buffer[2], 0);
  std::vector<uint8_t> data(10, 0xEE);
  // This overload copies only the dataCount bytes and leaves the rest of the vector as it was.
  slot.machine.CopyResponseData(data);
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  // Three codes, one for each step of the run; the third carries the text with the response's
  // data.
  EXPECT_EQ(slot.rig.TakeCodes(), (std::vector<int32_t>{400012, 400021, 400025}));
  EXPECT_EQ(slot.rig.events.Events()[2].text,
            "Acyclic response received: CTRL-Byte 0x41, object 1102.13, data count: 4, data: 0x{ 01 02 03 04 }");
}

// The last Request argument 0 still produces a request header (0xA0 + 31) and so a callback.
TEST(AcyclicMachine, EveryRequestThatIsNoBroadcastGetsItsCallback) {
  Slot slot;
  ASSERT_EQ(slot.Start(Request(1102, 13, 0xC0, {}, 0)), QVL_OK);  // sent as a request all the same
  slot.Cycle();
  EXPECT_EQ(slot.rig.adapter().sentTelegrams[0][0], 0xA0 + 31);
  slot.Cycle({slot.EchoOfLast(), Response(0x41)});
  ASSERT_EQ(slot.calls.single.size(), 1u);
  EXPECT_EQ(slot.calls.single[0].result, QVL_OK);
}

// While one operation runs, each way of starting another is refused with PENDING, and the flag
// word does not change.
TEST(AcyclicMachine, OneOperationAtATime) {
  Slot slot;
  ASSERT_EQ(slot.Start(Request(1102, 13)), QVL_OK);
  slot.Cycle();
  int32_t word = slot.machine.Flags();
  CustomAcyclicTelegram custom{136, {}};
  EXPECT_EQ(slot.Start(Request(1, 1)), QVL_ACYCLIC_REQUESTS_PENDING);
  EXPECT_EQ(slot.machine.StartSequence({Request(1, 1)}, false, 0, nullptr), QVL_ACYCLIC_REQUESTS_PENDING);
  EXPECT_EQ(slot.machine.StartCustomTelegram(custom, 0, nullptr), QVL_ACYCLIC_REQUESTS_PENDING);
  EXPECT_EQ(slot.machine.Flags(), word);
  slot.Cycle({slot.EchoOfLast(), Response(0x41)});
  ASSERT_EQ(slot.calls.single.size(), 1u);
  EXPECT_EQ(slot.calls.single[0].objectNo, 1102);
  EXPECT_EQ(slot.Start(Request(1, 1)), QVL_OK);
}

TEST(AcyclicMachine, WhatFollowsTheEcho) {
  struct Case {
    const char* name;
    std::vector<Frame> frames;  // in the cycle after the echo
    EventCode stepCode;         // reported by the worker for the cycle
    int32_t word;
    EventCode result = QVL_OK;  // of the finished request, when the word is 0
    int32_t dataCount = 0;
  };
  // The word after a disturbed wait: the next cycle sends the request again.
  const int32_t retransmit = kBusy | QVL_ACYCLIC_REQUEST_TO_SEND;
  // Control telegrams from one node are let through, but from two nodes, or any other foreign or
  // bad frame, the wait is given up and the request is retransmitted.
  const Case cases[] = {
      {"response", {Response(0x41, {5})}, 0, 0, QVL_OK, 1},
      {"cyclic telegram", {TelegramEncoder::FloatTimestamp(21, 0, 1.5f, 9), Response(0x41)}, 200203, retransmit},
      {"undecodable telegram", {{0xFA, 0, 0, 0xA5, 3, 0, 0, 0, 0xFB}, Response(0x41)}, 200203, retransmit},
      {"control telegrams of one node",
       {TelegramEncoder::Control(5), TelegramEncoder::Control(5), Response(0x41)},
       0,
       0,
       QVL_OK,
       0},
      {"control telegrams of two nodes",
       {TelegramEncoder::Control(5), TelegramEncoder::Control(7), Response(0x41)},
       200203,
       retransmit},
      {"response for another object", {Response(0x41, {}, 1102, 14)}, 200206, retransmit},
      {"another request", {TelegramEncoder::Acyclic(5, 3, 1, 200, 0xC0, {})}, 200204, retransmit},
      {"a broadcast", {TelegramEncoder::Acyclic(7, 3, 1, 1, 3, {})}, 200204, retransmit},
      {"response with a bad checksum", {Response(0x41, {5}, 1102, 13, true)}, 200203, retransmit},
      {"error code in the response", {Response(0x40, {0xEE})}, 0, 0, 200212, 1},
      {"response with 132 data bytes", {Response(0x41, Bytes(132))}, 0, 0, QVL_OK, 128},
      {"delay announced", {Response(1, {30, 0})}, 0, kBusy | QVL_ACYCLIC_WAIT_DELAYED_RESPONSE},
      {"nothing", {}, 0, kBusy | QVL_ACYCLIC_REQUEST_WAIT_RESPONSE},
  };
  // A fresh Slot for each case, so no state carries over from one case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Slot slot;
    ASSERT_EQ(slot.Start(Request(1102, 13)), QVL_OK);
    slot.SendAndEcho();
    // Drops the codes of the send and echo cycles, so only the codes of the cycle under test are
    // compared.
    slot.rig.TakeCodes();
    slot.Cycle(c.frames);
    std::vector<int32_t> codes = slot.rig.TakeCodes();
    EXPECT_EQ(slot.machine.Flags(), c.word);
    if (c.stepCode != 0) {
      EXPECT_EQ(codes, std::vector<int32_t>{c.stepCode});
    }
    if (c.word != 0) {
      // A delay announcement already calls back once (see DelayedResponse), so a callback is
      // allowed in that case.
      EXPECT_TRUE(slot.calls.single.empty() || c.word & QVL_ACYCLIC_WAIT_DELAYED_RESPONSE);
      continue;
    }
    ASSERT_EQ(slot.calls.single.size(), 1u);
    EXPECT_EQ(slot.calls.single[0].result, c.result);
    EXPECT_EQ(slot.calls.single[0].dataCount, c.dataCount);
    if (c.result != QVL_OK) {
      // A failing result is also logged, as the last code of the cycle.
      EXPECT_EQ(codes.back(), c.result);  // the machine reports it
    }
  }
}

// 132 data bytes arrive; the first 128 reach the callback, and 200214 warns about the rest.
TEST(AcyclicMachine, OversizedResponseKeepsItsFirst128BytesAndWarns) {
  Slot slot;
  ASSERT_EQ(slot.Start(Request(1102, 13)), QVL_OK);
  slot.SendAndEcho();
  slot.Cycle({Response(0x41, Bytes(132))});
  ASSERT_EQ(slot.calls.single.size(), 1u);
  std::vector<uint8_t> expected = Bytes(128);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), slot.calls.single[0].data));
  auto warnings = slot.rig.EventsWith(200214);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].text, "Acyclic response with unexpected size: 132 data bytes, the first 128 are kept");
}

TEST(AcyclicMachine, RetransmissionWaitsForItsOwnEcho) {
  Slot slot;
  ASSERT_EQ(slot.Start(Request(1102, 13)), QVL_OK);
  slot.SendAndEcho();
  // A cyclic telegram after the echo makes the machine give up the wait, which logs 200203.
  slot.Cycle({TelegramEncoder::Float(21, 0, 2.0f)});  // 200203
  slot.Cycle();                                       // sent again, no acknowledgement needed
  EXPECT_EQ(slot.Sent(), 2u);
  EXPECT_EQ(slot.rig.adapter().sentTelegrams[0], slot.rig.adapter().sentTelegrams[1]);
  // A response that comes before the retransmission's echo does not count as the answer.
  slot.Cycle({Response(0x41)});  // not an answer before the echo
  EXPECT_EQ(slot.machine.Flags(), kBusy | QVL_ACYCLIC_REQUEST_WAIT_RESPONSE);
  slot.Cycle({slot.EchoOfLast(), Response(0x41)});
  ASSERT_EQ(slot.calls.single.size(), 1u);
  EXPECT_EQ(slot.calls.single[0].result, QVL_OK);
}

TEST(AcyclicMachine, UnansweredRequestsAreRetriedThenFail) {
  struct Case {
    const char* name;
    bool echoed;  // the bus shows each transmission's echo, but nothing after it
  };
  for (const Case& c : {Case{"no echo", false}, Case{"echo, then silence", true}}) {
    SCOPED_TRACE(c.name);
    Slot slot;
    ASSERT_EQ(slot.Start(Request(1102, 13)), QVL_OK);
    int cycles = slot.RunUntilIdle([&](const TelegramBuffer& sent) {
      return c.echoed ? std::vector<Frame>{TestAdapter::EchoOf(sent)} : std::vector<Frame>{};
    });
    // Four transmissions; after its echo (one cycle after the sending one) a
    // request waits for its response as long as for the echo.
    EXPECT_EQ(slot.Sent(), 4u);
    // Without an echo, each of the four transmissions takes kCyclesPerEchoWait cycles. With an
    // echo, the response wait starts one cycle later and lasts as long again, which adds one cycle
    // per transmission.
    EXPECT_EQ(cycles, 4 * (c.echoed ? kCyclesPerEchoWait + 1 : kCyclesPerEchoWait));
    auto warnings = slot.rig.EventsWith(200207);
    // Four transmissions give only three 200207 warnings: the last time-out ends in
    // QVL_ACYCLIC_RESPONSE_FAILED.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0].text, c.echoed ? "Acyclic timeout occured, no response to the acyclic request"
                                         : "Acyclic timeout occured, acyclic request not sent");
    EXPECT_EQ(slot.rig.EventsWith(QVL_ACYCLIC_RESPONSE_FAILED).size(), 1u);
    ASSERT_EQ(slot.calls.single.size(), 1u);
    EXPECT_EQ(slot.calls.single[0].result, QVL_ACYCLIC_RESPONSE_FAILED);
    EventCode code;
    slot.Result(code);
    EXPECT_EQ(code, QVL_ACYCLIC_RESPONSE_FAILED);
  }
}

// retries + 1 transmissions and one warning for each retry: for example 10 gives 11 transmissions
// and 10 warnings, and 0 gives a single transmission and no warning.
TEST(AcyclicMachine, RetriesFollowTheSetting) {
  for (int32_t retries : {0, 1, 10}) {
    SCOPED_TRACE(retries);
    Slot slot;
    slot.machine.SetMaxRetries(retries);
    ASSERT_EQ(slot.Start(Request(1102, 13)), QVL_OK);
    slot.RunUntilIdle(Answering({1102}));
    EXPECT_EQ(slot.Sent(), static_cast<size_t>(retries + 1));
    EXPECT_EQ(slot.rig.EventsWith(200207).size(), static_cast<size_t>(retries));
  }
}

// Every write fails, so each of the four attempts logs a USB error, and the echo wait that follows
// it times out as if nothing had been sent.
TEST(AcyclicMachine, SendErrorsAreReportedAndTheEchoTimeOutRetries) {
  Slot slot;
  slot.rig.adapter().failCommandWrites = true;
  ASSERT_EQ(slot.Start(Request(1102, 13)), QVL_OK);
  slot.RunUntilIdle(Answering());
  EXPECT_EQ(slot.rig.EventsWith(QVL_USB_COMMUNICATION_ERROR).size(), 4u);
  EXPECT_EQ(slot.rig.EventsWith(200207).size(), 3u);
  ASSERT_EQ(slot.calls.single.size(), 1u);
  EXPECT_EQ(slot.calls.single[0].result, QVL_ACYCLIC_RESPONSE_FAILED);
}

TEST(AcyclicMachine, DelayedResponse) {
  struct Case {
    const char* name;
    std::vector<Frame> frames;  // in the cycle after the announcement
    EventCode result;
    int32_t controlByte;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {"arrives", {DelayedResponse(0x41, {7, 8, 9})}, QVL_OK, 0x41, {7, 8, 9}},
      {"arrives with an error code", {DelayedResponse(0x45, {})}, 200213, 0x45, {}},
      {"arrives with a bad checksum", {DelayedResponse(0x41, {7}, true)}, 100209, 0, {}},
      {"never arrives", {}, 100209, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Slot slot;
    ASSERT_EQ(slot.Start(Request(1102, 13)), QVL_OK);
    slot.SendAndEcho();
    // The data {30, 0} reads as 3000 ms, which is 30 times 100.
    slot.Cycle({Response(1, {30, 0})});  // 3000 ms announced
    int64_t announcedMs = slot.rig.clock.TickMs();
    EXPECT_EQ(slot.machine.Flags(), kBusy | QVL_ACYCLIC_WAIT_DELAYED_RESPONSE);
    // The announcement itself calls back, with control byte 1 and the delay; the final result
    // comes in a second callback.
    ASSERT_EQ(slot.calls.single.size(), 1u);
    EXPECT_EQ(slot.calls.single[0].controlByte, 1);
    EXPECT_EQ(slot.calls.single[0].delay, 3000);
    int32_t delay, controlByte, dataCount;
    EXPECT_EQ(slot.machine.ReadResponse(delay, controlByte, dataCount), QVL_ACYCLIC_PENDING);
    EXPECT_EQ(delay, 3000);
    EXPECT_EQ(controlByte, 1);

    slot.Cycle(c.frames);
    while (slot.machine.Flags() != 0) slot.Cycle();
    ASSERT_EQ(slot.calls.single.size(), 2u);
    const AcyclicResult& result = slot.calls.single[1];
    EXPECT_EQ(result.result, c.result);
    EXPECT_EQ(result.controlByte, c.controlByte);
    EXPECT_EQ(std::vector<uint8_t>(result.data, result.data + result.dataCount), c.data);
    // The bounds around twice the 3000 ms leave room for the wait being counted in whole calendar
    // seconds.
    if (c.result == 100209) {
      // Twice the announced delay in whole seconds of the calendar clock.
      int64_t waitedMs = slot.rig.clock.TickMs() - announcedMs;
      EXPECT_GT(waitedMs, 5000);
      EXPECT_LE(waitedMs, 6025);
    }
    if (c.result != QVL_OK) {
      EXPECT_EQ(slot.rig.EventsWith(c.result).size(), 1u);
    }
  }
}

TEST(AcyclicMachine, SequenceWithWholeSequenceRetries) {
  Slot slot;
  std::vector<AcyclicRequest> requests = {Request(1, 1), Request(2, 1), Request(3, 1)};
  ASSERT_EQ(slot.machine.StartSequence(requests, true, slot.Context(), &Calls::Sequence), QVL_OK);
  // Object 2 is silent, so each round fails at the second request and object 3 is never sent.
  slot.RunUntilIdle(Answering({2}));

  auto retries = slot.rig.EventsWith(200217);
  ASSERT_EQ(retries.size(), 3u);
  EXPECT_EQ(retries[0].text, "Acyclic sequence failed, retry 01");
  EXPECT_EQ(retries[2].text, "Acyclic sequence failed, retry 03");
  EXPECT_EQ(slot.rig.EventsWith(100218).size(), 1u);
  // The single requests are not retransmitted: each round sends 1 and 2.
  EXPECT_EQ(slot.Sent(), 8u);
  EXPECT_TRUE(slot.rig.EventsWith(200207).empty());
  EXPECT_TRUE(slot.rig.EventsWith(QVL_ACYCLIC_RESPONSE_FAILED).empty());
  ASSERT_EQ(slot.calls.sequences.size(), 1u);
  const auto& results = slot.calls.sequences[0];
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].result, QVL_OK);
  EXPECT_EQ(results[1].result, 200207);
  EventCode code;
  slot.Result(code);
  EXPECT_EQ(code, 200207);  // the failing request's result
  // The retry setting still reads 3 after the sequence has used its own count.
  EXPECT_EQ(slot.machine.MaxRetries(), 3);
}

TEST(AcyclicMachine, SequenceWithoutWholeSequenceRetriesGoesOnAfterAFailure) {
  Slot slot;
  std::vector<AcyclicRequest> requests = {Request(1, 1), Request(2, 1), Request(3, 1)};
  ASSERT_EQ(slot.machine.StartSequence(requests, false, slot.Context(), &Calls::Sequence), QVL_OK);
  slot.RunUntilIdle(Answering({2}));
  // One for object 1, four for the silent object 2, then one for object 3.
  EXPECT_EQ(slot.Sent(), 1u + 4u + 1u);
  EXPECT_EQ(slot.rig.EventsWith(200207).size(), 3u);
  ASSERT_EQ(slot.calls.sequences.size(), 1u);
  const auto& results = slot.calls.sequences[0];
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].result, QVL_OK);
  EXPECT_EQ(results[1].result, QVL_ACYCLIC_RESPONSE_FAILED);
  EXPECT_EQ(results[2].result, QVL_OK);
  EXPECT_EQ(results[2].data[0], 3);
  // A sequence reports only through its sequence callback.
  EXPECT_TRUE(slot.calls.single.empty());
}

TEST(AcyclicMachine, RetrySettingChangedDuringASequenceIsKept) {
  Slot slot;
  ASSERT_EQ(slot.machine.StartSequence({Request(1, 1), Request(2, 1)}, true, 0, nullptr), QVL_OK);
  slot.machine.SetMaxRetries(7);
  slot.RunUntilIdle(Answering({2}));
  // Set to 7 after the start, yet the sequence still retries 3 times.
  EXPECT_EQ(slot.rig.EventsWith(200217).size(), 3u);  // the sequence keeps its own count
  EXPECT_EQ(slot.machine.MaxRetries(), 7);
}

TEST(AcyclicMachine, Broadcasts) {
  struct Case {
    const char* name;
    bool echoed;
    EventCode result;
    size_t transmissions;
  };
  for (const Case& c : {Case{"echoed", true, QVL_OK, 1}, Case{"never echoed", false, 100220, 4}}) {
    SCOPED_TRACE(c.name);
    Slot slot;
    // Control byte 3 and the last argument 7 make this a broadcast, which is sent with header 0xE0
    // + 31.
    ASSERT_EQ(slot.Start(Request(1, 1, 3, {}, 7)), QVL_OK);
    EXPECT_EQ(slot.machine.Flags(), kBusy | QVL_ACYCLIC_BROADCAST_REQUESTED);
    int cycles = slot.RunUntilIdle([&](const TelegramBuffer& sent) {
      EXPECT_EQ(slot.machine.Flags(), kBusy | QVL_ACYCLIC_BROADCAST_WAIT_ECHO);
      EXPECT_EQ(sent[0], 0xE0 + 31);
      return c.echoed ? std::vector<Frame>{TestAdapter::EchoOf(sent)} : std::vector<Frame>{};
    });
    // An echoed broadcast takes two cycles, send and echo; an unechoed one takes four full echo
    // waits.
    EXPECT_EQ(cycles, c.echoed ? 2 : 4 * kCyclesPerEchoWait);
    EventCode code;
    slot.Result(code);
    EXPECT_EQ(code, c.result);
    EXPECT_EQ(slot.Sent(), c.transmissions);
    // One 200219 for each retransmission, and 400020 only on success.
    EXPECT_EQ(slot.rig.EventsWith(200219).size(), c.transmissions - 1);
    EXPECT_EQ(slot.rig.EventsWith(400020).size(), c.echoed ? 1u : 0u);
    EXPECT_TRUE(slot.calls.single.empty());  // broadcasts have no callback
  }
}

TEST(AcyclicMachine, CustomTelegrams) {
  // A type-7 telegram finishes in its sending cycle, without callback.
  {
    Slot slot;
    CustomAcyclicTelegram custom{136, {0xE2, 4, 1, 1, 0, 3}};
    // A byte near the end is set so that the check below shows all 136 bytes are sent unchanged.
    custom.telegram[134] = 0xEB;
    ASSERT_EQ(slot.machine.StartCustomTelegram(custom, slot.Context(), &Calls::Single), QVL_OK);
    EXPECT_EQ(slot.machine.Flags(), kBusy | QVL_ACYCLIC_CUSTOM_REQUESTED);
    slot.Cycle();
    EXPECT_EQ(slot.machine.Flags(), 0);
    ASSERT_EQ(slot.Sent(), 1u);
    EXPECT_TRUE(std::equal(custom.telegram, custom.telegram + 136, slot.rig.adapter().sentTelegrams[0].begin()));
    EXPECT_TRUE(slot.calls.single.empty());
    EventCode code;
    slot.Result(code);
    EXPECT_EQ(code, QVL_OK);
  }
  // A type-5 telegram runs like a request; a retry sends it again unchanged.
  {
    Slot slot;
    // A request header 0xA9 with control byte 0xC1 and two data bytes, which the 400010 text
    // decodes.
    CustomAcyclicTelegram custom{136, {0xA9, 6, 13, 1102 & 0xFF, 1102 >> 8, 0xC1, 0x55, 0x66}};
    ASSERT_EQ(slot.machine.StartCustomTelegram(custom, slot.Context(), &Calls::Single), QVL_OK);
    slot.SendAndEcho();
    slot.Cycle({TelegramEncoder::Float(21, 0, 1.0f)});
    // The custom telegram has its own resend state, and the next cycle sends it again byte for
    // byte.
    EXPECT_EQ(slot.machine.Flags(), kBusy | QVL_ACYCLIC_CUSTOM_TO_SEND);
    slot.Cycle();
    ASSERT_EQ(slot.Sent(), 2u);
    EXPECT_TRUE(std::equal(custom.telegram, custom.telegram + 136, slot.rig.adapter().sentTelegrams[1].begin()));
    slot.Cycle({slot.EchoOfLast(), Response(0x41, {1})});
    ASSERT_EQ(slot.calls.single.size(), 1u);
    EXPECT_EQ(slot.calls.single[0].result, QVL_OK);
    auto prepared = slot.rig.EventsWith(400010);
    // Each preparation of the telegram logs 400010, once for each of the two transmissions.
    ASSERT_EQ(prepared.size(), 2u);
    EXPECT_EQ(prepared[0].text,
              "Custom acyclic telegram prepared: CTRL-Byte 0xC1, object 1102.13, data count: 2, data: 0x{ 55 66 }");
  }
}

TEST(AcyclicMachine, ResetFailsTheRunningOperation) {
  // A single request: its callback receives 100208.
  {
    Slot slot;
    ASSERT_EQ(slot.Start(Request(1102, 13)), QVL_OK);
    slot.SendAndEcho();
    slot.machine.Reset();
    EXPECT_EQ(slot.machine.Flags(), 0);
    ASSERT_EQ(slot.calls.single.size(), 1u);
    EXPECT_EQ(slot.calls.single[0].result, QVL_ACYCLIC_RESPONSE_FAILED);
    EXPECT_EQ(slot.rig.EventsWith(QVL_ACYCLIC_RESPONSE_FAILED).size(), 1u);
    // A reset while idle makes no callback, and the slot accepts a new request after it.
    slot.machine.Reset();  // idle: nothing more
    EXPECT_EQ(slot.calls.single.size(), 1u);
    EXPECT_EQ(slot.Start(Request(1, 1)), QVL_OK);
  }
  // A sequence: 100218, and its callback gets the results so far.
  {
    Slot slot;
    ASSERT_EQ(slot.machine.StartSequence({Request(1, 1), Request(2, 1)}, true, slot.Context(), &Calls::Sequence),
              QVL_OK);
    slot.Cycle();
    // The first request's echo and response arrive together; the next cycle sends the second
    // request, which the reset then fails.
    slot.Cycle(Answering()(slot.rig.adapter().sentTelegrams.back()));
    slot.Cycle();
    slot.machine.Reset();
    EXPECT_EQ(slot.rig.EventsWith(100218).size(), 1u);
    ASSERT_EQ(slot.calls.sequences.size(), 1u);
    ASSERT_EQ(slot.calls.sequences[0].size(), 2u);
    EXPECT_EQ(slot.calls.sequences[0][0].result, QVL_OK);
    EXPECT_EQ(slot.calls.sequences[0][1].result, QVL_ACYCLIC_RESPONSE_FAILED);
    // The reset leaves the retry setting at 3.
    EXPECT_EQ(slot.machine.MaxRetries(), 3);
  }
}

TEST(AcyclicMachine, RequestsOutOfRangeAreRefusedBeforeAnythingIsQueued) {
  struct Case {
    AcyclicRequest request;
    const char* argument;
    int32_t value;
  };
  const Case cases[] = {
      {Request(65536, 0), "objectNo", 65536},
      {Request(-1, 0), "objectNo", -1},
      {Request(1, 256), "subNo", 256},
      {Request(1, -1), "subNo", -1},
      {Request(1, 1, 256), "controlByte", 256},
      {[] {
         AcyclicRequest r = Request(1, 1);
         r.dataCount = 129;
         return r;
       }(),
       "dataCount", 129},
      {[] {
         AcyclicRequest r = Request(1, 1);
         r.dataCount = -1;
         return r;
       }(),
       "dataCount", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    // A static check that returns the code, the name of the bad argument and its value, without
    // needing a machine.
    StateMachineAcyclic::RangeCheck check = StateMachineAcyclic::CheckRequest(c.request);
    EXPECT_EQ(check.code, QVL_OUT_OF_RANGE);
    EXPECT_STREQ(check.argument, c.argument);
    EXPECT_EQ(check.value, c.value);
    Slot slot;
    EXPECT_EQ(slot.Start(c.request), QVL_OUT_OF_RANGE);
    // A sequence is refused whole, even when its bad request is the last.
    EXPECT_EQ(slot.machine.StartSequence({Request(1, 1), c.request}, false, 0, nullptr), QVL_OUT_OF_RANGE);
    EXPECT_EQ(slot.machine.Flags(), 0);
  }
  // The largest allowed values (65535, 255, 255 and 128 bytes) pass, and argument is then null.
  AcyclicRequest edge = Request(65535, 255, 255, Bytes(128));
  EXPECT_EQ(StateMachineAcyclic::CheckRequest(edge).code, QVL_OK);
  EXPECT_EQ(StateMachineAcyclic::CheckRequest(edge).argument, nullptr);

  Slot slot;
  // An empty sequence is refused with its own code.
  EXPECT_EQ(slot.machine.StartSequence({}, false, 0, nullptr), QVL_INVALID_ARRAY_SIZE);
  // A custom telegram's size must be 136, as in CustomTelegrams; 135 is out of range.
  CustomAcyclicTelegram custom{135, {}};
  EXPECT_EQ(slot.machine.StartCustomTelegram(custom, 0, nullptr), QVL_OUT_OF_RANGE);
  EXPECT_EQ(slot.machine.Flags(), 0);
}

}  // namespace
}  // namespace quorvel::test
