/*
 * Checks AcyclicJob and BroadcastWaiter, which both report their progress by moving an int32_t
 * counter that the caller owns. AcyclicJob::Start moves the counter from 0 to 1 and hands one
 * request to the StateMachineAcyclic the job was built with. Each later Poll, run after that
 * machine's step in the same cycle, reads the result and moves the counter to 2. A strict job
 * writes 0 into the optional status word when it fails, while a tolerant one leaves it alone and
 * logs extra detail lines. BroadcastWaiter::Start moves its counter by one, and Poll moves it once
 * more when the text arrives or the time runs out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "device_link/adapters/TlxDevice.h"
#include "device_link/machines/AcyclicJob.h"
#include "device_link/machines/BroadcastWaiter.h"
#include "device_link/machines/StateMachineAcyclic.h"
#include "telegram/TelegramEncoder.h"
#include "tests/support/MachineRig.h"

namespace quorvel::test {
namespace {

// Source name that every event the job logs must carry; Texts checks it on each event.
constexpr const char* kSource = "Quorvel - TlxTelegramStream";

// A user of the job that runs after the Acyclic machine in the worker cycle,
// as the Record and download machines do.
class AcyclicJobTest : public ::testing::Test {
 protected:
  // Cycles until the counter has moved past 1, answering each transmission
  // in the next cycle with `answer`; returns the cycles run.
  int RunJob(const std::vector<Frame>& answer, bool echoed = true) {
    // Only telegrams sent after this point count; each new transmission is answered in the
    // following cycle.
    size_t seen = rig.adapter().sentTelegrams.size();
    int cycles = 0;
    while (counter == 1 && cycles < 2000) {
      std::vector<Frame> frames;
      auto& sent = rig.adapter().sentTelegrams;
      if (sent.size() > seen) {
        seen = sent.size();
        // In the failing cases `echoed` is false and the answer is empty, so the bus stays silent
        // and the request fails.
        if (echoed) frames.push_back(TestAdapter::EchoOf(sent.back()));
        frames.insert(frames.end(), answer.begin(), answer.end());
      }
      rig.Cycle({&acyclic}, frames);
      job.Poll();
      ++cycles;
    }
    return cycles;
  }
  std::vector<std::string> Texts(int32_t code) {
    std::vector<std::string> texts;
    for (const Event& event : rig.EventsWith(code)) {
      EXPECT_EQ(event.source, kSource);
      texts.push_back(event.text);
    }
    return texts;
  }

  MachineRig rig;
  StateMachineAcyclic acyclic{0, rig.device, rig.logger};
  int32_t counter = 0;
  std::atomic<int32_t> status{7};
  AcyclicJob job{kSource, acyclic, counter, &status};
};

Frame Response(int32_t controlByte, std::vector<uint8_t> data) {
  // The response uses the same 33 and 42206 that each case passes to Start.
  return TelegramEncoder::Acyclic(6, 21, 33, 42206, static_cast<uint8_t>(controlByte), data);
}

// Broadcast code 10: the result's control byte, one unused byte, the data.
Frame DelayedResponse(uint8_t controlByte, std::vector<uint8_t> data) {
  // Worked example: DelayedResponse(0x45, {3}) carries the data 0x45, 0, 3 behind broadcast code
  // 10.
  data.insert(data.begin(), {controlByte, 0});
  return TelegramEncoder::Acyclic(7, 21, 33, 42206, 10, data);
}

TEST_F(AcyclicJobTest, OutcomesOfARequest) {
  struct Case {
    const char* name;
    bool tolerant;
    bool write;
    std::vector<Frame> answer;
    bool echoed;
    bool ok;
    int32_t controlByte;
    size_t dataBytes;
    int32_t statusAfter;
    std::vector<std::string> details;  // after "Starting acyclic request..."
  };
  const std::vector<uint8_t> ten(10, 0x5A);
  // Strict failures set the status word to 0, while tolerant runs and successes leave the 7 set
  // before each case.
  const Case cases[] = {
      {"strict read answered with 0x41",
       false,
       false,
       {Response(0x41, ten)},
       true,
       true,
       0x41,
       10,
       7,
       {"02/09 PR: Acyclic response successfully received"}},
      {"strict write answered with 0x43",
       false,
       true,
       {Response(0x43, {1, 2})},
       true,
       false,
       0x43,
       2,
       0,
       {"02/09 PR: Acyclic response successfully received"}},
      {"tolerant write answered with 0x43",
       true,
       true,
       {Response(0x43, {1, 2})},
       true,
       false,
       0x43,
       2,
       7,
       {"02/09 PR: Acyclic response successfully received",
        "02/09 PR: Error code in response found, CTRL-Byte = 0x43"}},
      {"tolerant read that fails", true, false, {}, false, false, 0, 0, 7, {"02/09 PR: Acyclic request failed"}},
      {"strict read that fails", false, false, {}, false, false, 0, 0, 0, {}},
      {"strict read with an error code in its delayed response",
       false,
       false,
       {Response(1, {30, 0}), DelayedResponse(0x45, {3})},
       true,
       false,
       0x45,
       0,
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counter, status and events are reset, so each case runs the same job object from a fresh
    // start.
    counter = 0;
    status = 7;
    rig.events.Clear();
    rig.taken = 0;
    std::vector<uint8_t> data = c.write ? std::vector<uint8_t>{9, 8} : std::vector<uint8_t>{};
    ASSERT_EQ(job.Start(c.tolerant, "02/09 PR", c.write, 42206, 33, data), QVL_OK);
    EXPECT_EQ(counter, 1);
    int cycles = RunJob(c.answer, c.echoed);
    EXPECT_EQ(counter, 2);
    if (c.echoed) {
      EXPECT_EQ(cycles, 2);  // sent in the first cycle, answered in the second
    }
    EXPECT_EQ(job.Ok(), c.ok);
    EXPECT_EQ(job.ResponseControlByte(), c.controlByte);
    EXPECT_EQ(job.ResponseData().size(), c.dataBytes);
    EXPECT_EQ(status.load(), c.statusAfter);
    const TelegramBuffer& sent = rig.adapter().sentTelegrams.back();
    // Byte 5 of the sent telegram is 0xC1 for a write and 0xC0 for a read, and byte 1 is 6 or 4
    // respectively.
    EXPECT_EQ(sent[5], c.write ? 0xC1 : 0xC0);
    EXPECT_EQ(sent[1], c.write ? 6 : 4);
    // The detail lines are the 400001 texts followed by the 400000 texts other than the start
    // line, which must come first among the 400000 texts.
    std::vector<std::string> details = Texts(400001);
    for (const std::string& text : Texts(400000)) {
      if (text != "02/09 PR: Starting acyclic request...") details.push_back(text);
    }
    EXPECT_EQ(details, c.details);
    EXPECT_EQ(Texts(400000).front(), "02/09 PR: Starting acyclic request...");
  }
  // The last case had no response data, so after the loop the job holds none: ResponseData
  // reflects only the latest request.
  EXPECT_EQ(job.ResponseData(), std::vector<uint8_t>{});
}

TEST_F(AcyclicJobTest, RefusedStartMovesTheCounterOnceAndEndsAStrictJob) {
  AcyclicRequest other{};
  other.type = 5;
  // A request of another type keeps the Acyclic machine occupied, so the job cannot hand its own
  // request over.
  ASSERT_EQ(acyclic.StartRequest(other, 0, nullptr), QVL_OK);
  // The refused strict start moves the counter from 0 to 1 only and clears the status word.
  EXPECT_EQ(job.Start(false, "01/05 CG raw", false, 1, 1, {}), QVL_ACYCLIC_REQUESTS_PENDING);
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(status.load(), 0);

  acyclic.Reset();
  counter = 0;
  status = 7;
  // 129 data bytes are refused with QVL_OUT_OF_RANGE, and nothing reaches the Acyclic machine,
  // whose flags stay 0.
  EXPECT_EQ(job.Start(false, "01/05 CG raw", true, 1, 1, std::vector<uint8_t>(129)), QVL_OUT_OF_RANGE);
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(status.load(), 0);
  EXPECT_EQ(acyclic.Flags(), 0);
}

TEST_F(AcyclicJobTest, JobWithoutStatusWordOnlyReports) {
  int32_t steps = 0;
  // With a null status pointer the job only counts and logs; no answer ever arrives, so it ends
  // without success and without data.
  AcyclicJob header(kSource, acyclic, steps, nullptr);
  ASSERT_EQ(header.Start(false, "Header", false, 1, 1, {}), QVL_OK);
  while (steps == 1) {
    rig.Cycle({&acyclic});
    header.Poll();
  }
  EXPECT_FALSE(header.Ok());
  EXPECT_TRUE(header.ResponseData().empty());
}

class BroadcastWaiterTest : public ::testing::Test {
 protected:
  // One worker cycle in which the waiter polls with `frames` on the bus.
  void Poll(const std::vector<Frame>& frames = {}) {
    rig.adapter().PutFrames(frames);
    waiter.Poll();
    // Clearing receivedThisCycle and sleeping 25 ms stand in for the rest of a worker cycle.
    rig.device->receivedThisCycle = 0;
    rig.clock.SleepMs(25);
  }
  static Frame Text(const std::string& text, uint8_t type = 7) {
    // Text telegrams default to type 7; the tests below show that a type 6 telegram with matching
    // text does not end a wait.
    return TelegramEncoder::Acyclic(type, 21, 0, 1, 0, std::vector<uint8_t>(text.begin(), text.end()));
  }

  MachineRig rig;
  int32_t counter = 4;
  BroadcastWaiter waiter{rig.device, counter};
};

TEST_F(BroadcastWaiterTest, TextArrivesInTheFirstPoll) {
  // Before any Start the waiter counts as timed out, and after a matched text it does not.
  EXPECT_TRUE(waiter.TimedOut());
  waiter.Start("Flashing", 15);
  EXPECT_EQ(counter, 5);
  EXPECT_FALSE(waiter.TimedOut());
  Poll({Text("Flashing done")});
  EXPECT_EQ(counter, 6);
  EXPECT_FALSE(waiter.TimedOut());
}

TEST_F(BroadcastWaiterTest, OtherTelegramsDoNotEndTheWait) {
  waiter.Start("BOOTLDR", 15);
  // BOOTLOADER lacks the exact text, the type 6 telegram has the wrong type, and the lowercase
  // text differs in case, so none of them ends the wait; xBOOTLDRx contains the text and does.
  Poll({Text("BOOTLOADER"), Text("BOOTLDR", 6), Text("bootldr")});
  EXPECT_EQ(counter, 5);
  Poll({Text("xBOOTLDRx")});
  EXPECT_EQ(counter, 6);
  // It can be started again for the next wait.
  waiter.Start("Flashing done", 15);
  // Start alone moves the counter from 6 to 7, and a poll with nothing on the bus leaves it there.
  Poll();
  EXPECT_EQ(counter, 7);
}

TEST_F(BroadcastWaiterTest, TimesOutWithinOneSecondAfterTheTimeOut) {
  waiter.Start("BOOTLDR", 15);
  uint32_t started = rig.clock.TickMs();
  while (counter == 5) Poll();
  uint32_t waited = rig.clock.TickMs() - started;
  EXPECT_TRUE(waiter.TimedOut());
  EXPECT_EQ(counter, 6);
  EXPECT_GT(waited, 15000u);
  // Worked bounds: a 15 s time-out ends after more than 15000 ms and at most 16025 ms, which is
  // one second plus one 25 ms cycle past it.
  EXPECT_LE(waited, 16025u);
}

TEST_F(BroadcastWaiterTest, WithoutAdapterOnlyTheTimeCounts) {
  // With no device no telegrams are read, so only the clock can end the wait: even with a time-out
  // of 0 the first poll still waits, and the poll after 2000 ms times out.
  rig.device.reset();
  waiter.Start("BOOTLDR", 0);
  waiter.Poll();
  EXPECT_EQ(counter, 5);
  rig.clock.Advance(2000);
  waiter.Poll();
  EXPECT_EQ(counter, 6);
  EXPECT_TRUE(waiter.TimedOut());
}

}  // namespace
}  // namespace quorvel::test
