/*
 * Tests StateMachineTest, built for driver index 4 on a MachineRig, in two features: the status
 * input and custom cyclic telegrams. The status input delivers Son and Soff broadcasts of object
 * 0x7E00 to a registered callback. The custom cyclic telegrams are sent from slot A or B, and the
 * two features refuse each other. A Request call only changes the Flags word, and the next Cycle
 * carries it out. Each test then checks that word, the callback calls recorded in Calls, the event
 * codes the rig collected and the command packets sent to the adapter.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "device_link/machines/StateMachineTest.h"
#include "telegram/TelegramEncoder.h"
#include "tests/support/MachineRig.h"
#include "tests/support/Records.h"

namespace quorvel::test {
namespace {

// Flags() returns one word that combines these bits, as the tests OR them together, so each
// constant names one bit or state of that word.
constexpr int32_t kStart = QVL_TEST_STATUS_INPUT_START;
constexpr int32_t kActive = QVL_TEST_STATUS_INPUT_ACTIVE;
constexpr int32_t kStop = QVL_TEST_STATUS_INPUT_STOP;
constexpr int32_t kPendingA = QVL_TEST_CYCLIC_A_PENDING;
constexpr int32_t kActiveA = QVL_TEST_CYCLIC_A_ACTIVE;
constexpr int32_t kPendingB = QVL_TEST_CYCLIC_B_PENDING;
constexpr int32_t kActiveB = QVL_TEST_CYCLIC_B_ACTIVE;

// The text becomes the acyclic data bytes. The default object is the one the machine treats as
// status input, and a test passes 0x7E01 to show that other objects are ignored.
Frame StatusBroadcast(const std::string& text, uint16_t objectNo = 0x7E00) {
  std::vector<uint8_t> data(text.begin(), text.end());
  return TelegramEncoder::Acyclic(7, 9, 255, objectNo, 0, data);
}

CustomCyclicTelegram Telegram(int32_t slot, int32_t mode, std::vector<uint8_t> data = {0x11, 0x22}) {
  return testing::Cyclic(slot, mode, data);
}

// The context handed to the machine is the address of this Calls object itself, so Record can cast
// it back and log into the right instance.
struct Calls {
  std::vector<std::pair<intptr_t, int32_t>> on;  // (context, on)
  static void Record(intptr_t context, int32_t driverIndex, int32_t on) {
    // The machine is built with driver index 4, so every callback must report that index.
    EXPECT_EQ(driverIndex, 4);
    reinterpret_cast<Calls*>(context)->on.emplace_back(context, on);
  }
};

class TestMachineTest : public ::testing::Test {
 protected:
  void Cycle(const std::vector<Frame>& frames = {}) { rig.Cycle({&machine}, frames); }
  intptr_t Context(Calls& calls) { return reinterpret_cast<intptr_t>(&calls); }

  MachineRig rig;
  // This must stay declared after rig, because its initializer reads rig.device and rig.logger.
  StateMachineTest machine{4, rig.device, rig.logger};
  Calls first, second;
};

TEST_F(TestMachineTest, StatusInputDeliversSonAndSoffUntilSwitchedOff) {
  // The request only sets the start bit, and telegrams are needed only once the status input is
  // active.
  ASSERT_EQ(machine.RequestStatusInputOn(Context(first), &Calls::Record), QVL_OK);
  EXPECT_EQ(machine.Flags(), kStart);
  EXPECT_TRUE(machine.StartRequested());
  EXPECT_FALSE(machine.NeedsTelegrams());

  // One cycle makes the status input active and passes the broadcasts on in frame order: Son gives
  // 1 and Soff gives 0, while the 0x7E01 frame gives nothing.
  Cycle({StatusBroadcast("Son"), StatusBroadcast("Son", 0x7E01), StatusBroadcast("Soff")});
  EXPECT_EQ(machine.Flags(), kActive);
  EXPECT_TRUE(machine.NeedsTelegrams());
  // The broadcast of another object is no status input.
  EXPECT_EQ(first.on, (std::vector<std::pair<intptr_t, int32_t>>{{Context(first), 1}, {Context(first), 0}}));
  // One code is reported for each delivered broadcast, in the order the broadcasts arrived.
  EXPECT_EQ(rig.TakeCodes(), (std::vector<int32_t>{300035, 300036}));

  // A second request while active keeps the first callback.
  ASSERT_EQ(machine.RequestStatusInputOn(Context(second), &Calls::Record), QVL_OK);
  // The Son lands in first as its third entry, because the second request did not replace the
  // callback.
  Cycle({StatusBroadcast("Son")});
  EXPECT_EQ(first.on.size(), 3u);
  EXPECT_TRUE(second.on.empty());

  // Switching off only adds the stop bit. The next cycle clears the whole word and drops the Son
  // that arrives in that same cycle.
  machine.RequestStatusInputOff();
  EXPECT_EQ(machine.Flags(), kActive | kStop);
  Cycle({StatusBroadcast("Son")});
  EXPECT_EQ(machine.Flags(), 0);
  EXPECT_EQ(first.on.size(), 3u);
  Cycle({StatusBroadcast("Son")});
  EXPECT_EQ(first.on.size(), 3u);
}

// The code is reported even when no callback is registered.
TEST_F(TestMachineTest, SonWithoutCallbackIsStillReported) {
  ASSERT_EQ(machine.RequestStatusInputOn(0, nullptr), QVL_OK);
  Cycle({StatusBroadcast("Son")});
  EXPECT_EQ(rig.TakeCodes(), std::vector<int32_t>{300035});
}

TEST_F(TestMachineTest, TheTwoFeaturesExcludeEachOther) {
  struct Case {
    const char* name;
    int32_t setUp;  // 0: status input requested, 1: active, 2: telegram pending, 3: telegram active
    EventCode statusInput;
    EventCode cyclic;
  };
  // While the status input is requested or active, a cyclic request fails with 100622. While a
  // telegram is pending or active, a status-input request fails with 100118.
  const Case cases[] = {
      {"status input requested", 0, QVL_OK, 100622},
      {"status input active", 1, QVL_OK, 100622},
      {"telegram B pending", 2, 100118, QVL_OK},
      {"telegram B active", 3, 100118, QVL_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset brings the flags back to 0, so each case starts from the same state.
    machine.Reset();
    if (c.setUp <= 1) {
      ASSERT_EQ(machine.RequestStatusInputOn(Context(first), &Calls::Record), QVL_OK);
    } else {
      ASSERT_EQ(machine.RequestCustomCyclicTelegram(Telegram(1, 5)), QVL_OK);
    }
    // A Cycle turns the requested or pending state into the active one.
    if (c.setUp == 1 || c.setUp == 3) Cycle();
    int32_t before = machine.Flags();
    EXPECT_EQ(machine.RequestStatusInputOn(Context(second), &Calls::Record), c.statusInput);
    // A refused request must leave the flags exactly as they were.
    if (c.statusInput != QVL_OK) {
      EXPECT_EQ(machine.Flags(), before);
    }
    before = machine.Flags();
    EXPECT_EQ(machine.RequestCustomCyclicTelegram(Telegram(0, 5)), c.cyclic);
    if (c.cyclic != QVL_OK) {
      EXPECT_EQ(machine.Flags(), before);
    }
  }
}

TEST_F(TestMachineTest, CustomCyclicTelegramsGoToTheirSlotAndFollowTheirMode) {
  struct Case {
    CustomCyclicTelegram telegram;
    uint8_t command;
    int32_t wordAfter;  // starting from the word the earlier cases left
  };
  // The cases run in order on one machine, so the flags accumulate. Slot 0 maps to A with command
  // 0x9F, and every other slot, -1 included, maps to B with command 0xA0. Mode 0 switches the slot
  // off.
  const Case cases[] = {
      {Telegram(0, 5, {1, 2, 3}), 0x9F, kActiveA},
      {Telegram(3, 7, {9}), 0xA0, kActiveA | kActiveB},  // any slot but 0 is B
      {Telegram(0, 0, {1}), 0x9F, kActiveB},             // mode 0 switches A off
      {Telegram(-1, 0, {1}), 0xA0, 0},
  };
  for (const Case& c : cases) {
    // The trace label is slot times 100 plus mode, so slot 3 with mode 7 shows as 307.
    SCOPED_TRACE(c.telegram.slot * 100 + c.telegram.mode);
    rig.adapter().commands.clear();
    ASSERT_EQ(machine.RequestCustomCyclicTelegram(c.telegram), QVL_OK);
    EXPECT_FALSE(machine.StartRequested());  // carried out by the next Step alone
    Cycle();
    EXPECT_EQ(machine.Flags(), c.wordAfter);
    // Each cycle sends exactly one packet: the command, the mode, the data count, then the data
    // from index 3. For example, Telegram(0, 5, {1, 2, 3}) gives 0x9F, 5, 3, 1, 2, 3.
    ASSERT_EQ(rig.adapter().commands.size(), 1u);
    const auto& packet = rig.adapter().commands[0];
    EXPECT_EQ(packet[0], c.command);
    EXPECT_EQ(packet[1], c.telegram.mode);
    EXPECT_EQ(packet[2], c.telegram.dataCount);
    EXPECT_TRUE(std::equal(c.telegram.data, c.telegram.data + c.telegram.dataCount, packet.begin() + 3));
  }
}

TEST_F(TestMachineTest, StopClearsTheActiveTelegramsButKeepsOnesStillToBeSent) {
  ASSERT_EQ(machine.RequestCustomCyclicTelegram(Telegram(0, 5)), QVL_OK);
  ASSERT_EQ(machine.RequestCustomCyclicTelegram(Telegram(1, 5)), QVL_OK);
  Cycle();
  ASSERT_EQ(machine.Flags(), kActiveA | kActiveB);

  // The stop is requested while both slots are active, and a new B telegram is requested before
  // the next cycle.
  machine.RequestStatusInputOff();
  ASSERT_EQ(machine.RequestCustomCyclicTelegram(Telegram(1, 6)), QVL_OK);
  rig.adapter().commands.clear();
  // The first cycle carries out the stop alone: it clears the active A and B bits, keeps the
  // pending B and sends no packet.
  Cycle();
  EXPECT_EQ(machine.Flags(), kPendingB);  // the stop sent nothing
  EXPECT_TRUE(rig.adapter().commands.empty());
  // Only the next cycle sends the pending B, with its mode 6.
  Cycle();
  EXPECT_EQ(machine.Flags(), kActiveB);
  ASSERT_EQ(rig.adapter().commands.size(), 1u);
  EXPECT_EQ(rig.adapter().commands[0][1], 6);
}

TEST_F(TestMachineTest, OnRequestAfterAnOffNotYetCarriedOutKeepsTheStatusInput) {
  struct Case {
    const char* name;
    bool activeFirst;
  };
  for (const Case& c : {Case{"while active", true}, Case{"while idle", false}}) {
    SCOPED_TRACE(c.name);
    machine.Reset();
    first.on.clear();
    second.on.clear();
    if (c.activeFirst) {
      ASSERT_EQ(machine.RequestStatusInputOn(Context(first), &Calls::Record), QVL_OK);
      Cycle();
    }
    // Off followed by On before any cycle lets the On win, whether the status input was active or
    // idle. The callback becomes second's.
    machine.RequestStatusInputOff();
    ASSERT_EQ(machine.RequestStatusInputOn(Context(second), &Calls::Record), QVL_OK);
    Cycle();
    // The Soff reaches only second, so first stays empty in both cases.
    Cycle({StatusBroadcast("Soff")});
    EXPECT_EQ(machine.Flags(), kActive);
    EXPECT_TRUE(first.on.empty());
    EXPECT_EQ(second.on.size(), 1u);
  }
}

TEST_F(TestMachineTest, ResetClearsEverythingAndForgetsTheCallback) {
  ASSERT_EQ(machine.RequestStatusInputOn(Context(first), &Calls::Record), QVL_OK);
  Cycle();
  rig.adapter().commands.clear();
  // Reset clears the flags without sending a command, and it also drops the registered callback.
  machine.Reset();
  EXPECT_EQ(machine.Flags(), 0);
  EXPECT_TRUE(rig.adapter().commands.empty());
  // A fresh status input without a callback calls nothing.
  ASSERT_EQ(machine.RequestStatusInputOn(0, nullptr), QVL_OK);
  Cycle({StatusBroadcast("Son")});
  EXPECT_TRUE(first.on.empty());
}

}  // namespace
}  // namespace quorvel::test
