/*
 * Tests for TlxBus, the simulated bus. Each frame goes to every attached node in attach order and
 * is stamped with the bus tick. A frame sent from inside a callback waits until the frame being
 * delivered has reached every node. Run advances the millisecond tick and polls each node once per
 * step, wrapping at 2^32. Every Probe writes into one shared journal, so the order of events
 * across nodes can be checked with a single vector comparison.
 */
#include "sim/TlxBus.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Records what it sees as text ("name:frame-id@tick", "name:poll@tick") and
// can react to a frame.
class Probe : public TlxBusNode {
 public:
  Probe(std::string name, std::vector<std::string>& journal) : name_(std::move(name)), journal_(journal) {}
  void OnFrame(const std::vector<uint8_t>& frame, uint32_t tickMs) override {
    // Only the first byte names the frame, and at() throws on an empty frame. Every frame in these
    // tests has at least one byte.
    journal_.push_back(name_ + ":" + std::to_string(frame.at(0)) + "@" + std::to_string(tickMs));
    if (onFrame) onFrame(frame);
  }
  void Poll(uint32_t tickMs) override {
    if (onPoll) onPoll(tickMs);
  }
  std::function<void(const std::vector<uint8_t>&)> onFrame;
  std::function<void(uint32_t)> onPoll;

 private:
  std::string name_;
  std::vector<std::string>& journal_;
};

TEST(TlxBusTest, EveryNodeSeesEveryFrameAndResponsesNeverOvertakeTheirRequest) {
  TlxBus bus(100);
  std::vector<std::string> journal;
  Probe a("a", journal), b("b", journal), c("c", journal);
  bus.Attach(&a);
  bus.Attach(&b);
  // The expected journal shows a only once per frame, so the second Attach is ignored.
  bus.Attach(&a);  // attaching twice changes nothing
  bus.Attach(&c);
  // b answers frame 1 with frame 2 from inside its callback.
  b.onFrame = [&](const std::vector<uint8_t>& frame) {
    if (frame[0] == 1) bus.Transmit(&b, {2});
  };

  bus.Transmit(&a, {1});

  // Frame 2 was sent inside b's callback for frame 1, yet c still receives frame 1 first. Both
  // frames carry tick 100 because Run was never called.
  EXPECT_EQ(journal, (std::vector<std::string>{"a:1@100", "b:1@100", "c:1@100", "a:2@100", "b:2@100", "c:2@100"}));
  // The log holds both frames in the order they were sent, with their senders.
  ASSERT_EQ(bus.Log().size(), 2u);
  EXPECT_EQ(bus.Log()[0].sender, &a);
  EXPECT_EQ(bus.Log()[1].sender, &b);
  EXPECT_EQ(bus.Log()[1].bytes, std::vector<uint8_t>{2});
}

TEST(TlxBusTest, CurrentSenderNamesTheNodeOfTheFrameBeingDelivered) {
  TlxBus bus;
  std::vector<std::string> journal;
  Probe a("a", journal), b("b", journal);
  bus.Attach(&a);
  bus.Attach(&b);
  std::vector<const TlxBusNode*> senders;
  b.onFrame = [&](const std::vector<uint8_t>&) { senders.push_back(bus.CurrentSender()); };
  bus.Transmit(&a, {1});
  // A null sender is accepted, and during delivery CurrentSender then reports nullptr. Once
  // delivery ends it is nullptr again.
  bus.Transmit(nullptr, {2});
  EXPECT_EQ(senders, (std::vector<const TlxBusNode*>{&a, nullptr}));
  EXPECT_EQ(bus.CurrentSender(), nullptr);
}

TEST(TlxBusTest, RunPollsEveryNodeOncePerMillisecondInTimeOrderAcrossTheWrap) {
  // The bus starts two ticks before the wrap. Run(1) steps through 0xFFFFFFFF, 0 and 1, and the
  // start tick itself is never polled.
  TlxBus bus(0xFFFFFFFE);
  std::vector<std::string> journal;
  Probe a("a", journal), b("b", journal);
  bus.Attach(&a);
  bus.Attach(&b);
  std::vector<std::string> polls;
  a.onPoll = [&](uint32_t t) { polls.push_back("a" + std::to_string(t)); };
  b.onPoll = [&](uint32_t t) {
    polls.push_back("b" + std::to_string(t));
    if (t == 0) bus.Transmit(&b, {7});  // stamped with the tick of the step
  };

  bus.Run(1);
  // After Run(1) the tick is 1, and 0 counts as earlier, so Run(0) takes no steps.
  bus.Run(0);  // behind the bus's time: nothing happens

  EXPECT_EQ(polls, (std::vector<std::string>{"a4294967295", "b4294967295", "a0", "b0", "a1", "b1"}));
  // Frame 7 was sent during the poll at tick 0, so it is delivered at once and stamped 0.
  EXPECT_EQ(journal, (std::vector<std::string>{"a:7@0", "b:7@0"}));
  EXPECT_EQ(bus.NowMs(), 1u);
}

TEST(TlxBusTest, DetachedNodeGetsNoFurtherCallbacksEvenWithinADelivery) {
  TlxBus bus(0);
  std::vector<std::string> journal;
  Probe a("a", journal), b("b", journal);
  bus.Attach(&a);
  bus.Attach(&b);
  // b comes after a in attach order but is detached during a's callback, so frame 1 never reaches
  // b.
  a.onFrame = [&](const std::vector<uint8_t>&) { bus.Detach(&b); };
  bus.Transmit(nullptr, {1});
  bus.Run(5);
  EXPECT_EQ(journal, std::vector<std::string>{"a:1@0"});
}

TEST(TlxBusTest, StartsAtTheProcessClocksPresentTick) {
  // A bus built without a start tick reads the tick from the system clock. The assertion after the
  // clock is removed shows that the value is taken once, at construction.
  FakeClock clock(1'798'761'600'000LL, 0xFFFFFF00);
  SetSystemClock(&clock);
  TlxBus bus;
  SetSystemClock(nullptr);
  EXPECT_EQ(bus.NowMs(), 0xFFFFFF00u);
}

TEST(TlxBusTest, LogKeepsTheNewestFramesUpToItsCapacity) {
  TlxBus bus;
  // Three frames with capacity 2: the oldest (1) is dropped, and 2 and 3 remain in the order they
  // were sent.
  bus.SetLogCapacity(2);
  for (uint8_t i = 1; i <= 3; ++i) bus.Transmit(nullptr, {i});
  ASSERT_EQ(bus.Log().size(), 2u);
  EXPECT_EQ(bus.Log()[0].bytes, std::vector<uint8_t>{2});
  EXPECT_EQ(bus.Log()[1].bytes, std::vector<uint8_t>{3});
  bus.ClearLog();
  EXPECT_TRUE(bus.Log().empty());
}

}  // namespace
}  // namespace quorvel
