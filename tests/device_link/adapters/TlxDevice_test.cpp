// The adapter commands as the adapter receives them: every operation's
// packets, byte for byte, from the simulated adapter's packet log, the
// events it reports, and the setting the adapter holds afterwards.

#include <functional>

#include "tests/support/AdapterFixture.h"
#include "tests/support/Records.h"

namespace quorvel::testing {
namespace {

// run performs the operation. packets lists every command packet expected, in order. events lists
// the event codes reported. adapterTookIt, when not null, checks the setting the simulated adapter
// holds afterwards.
struct CommandCase {
  const char* name;
  std::function<EventCode(TlxDevice&)> run;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int32_t> events;
  std::function<bool(SimAdapter&)> adapterTookIt;
};

const std::vector<CommandCase>& Cases() {
  // The table is built once, and ValuesIn copies each case into the parameterised suite.
  static const std::vector<CommandCase> cases = {
      {"status input on",
       [](TlxDevice& d) { return d.SetStatusInput(true); },
       {Packet({0xE0, 1})},
       {300030},
       [](SimAdapter& a) { return a.StatusInputOn(); }},
      {"status input off",
       [](TlxDevice& d) { return d.SetStatusInput(false); },
       {Packet({0xE0, 0})},
       {300031},
       [](SimAdapter& a) { return !a.StatusInputOn(); }},
      {"checksum check off",
       [](TlxDevice& d) { return d.SetChecksumCheck(false); },
       {Packet({0xDA, 0})},
       {},
       [](SimAdapter& a) { return !a.ChecksumCheck(); }},
      {"checksum parameter low byte",
       [](TlxDevice& d) { return d.SetChecksumParameter(0x1234); },
       {Packet({0xDE, 0x34})},
       {},
       [](SimAdapter& a) { return a.ChecksumParameter() == 0x34; }},
      {"algorithm additive",
       [](TlxDevice& d) { return d.SetChecksumAlgorithm(QVL_CHECKSUM_ADDITIVE); },
       {Packet({0xDC, 0})},
       {},
       [](SimAdapter& a) { return !a.Crc16(); }},
      {"algorithm crc",
       [](TlxDevice& d) { return d.SetChecksumAlgorithm(QVL_CHECKSUM_CRC_16); },
       {Packet({0xDC, 1})},
       {},
       [](SimAdapter& a) { return a.Crc16(); }},
      {"algorithm 0 counts as crc",
       [](TlxDevice& d) { return d.SetChecksumAlgorithm(0); },
       {Packet({0xDC, 1})},
       {},
       nullptr},
      {"algorithm other counts as additive",
       [](TlxDevice& d) { return d.SetChecksumAlgorithm(7); },
       {Packet({0xDC, 0})},
       {},
       nullptr},
      {"logout on error",
       [](TlxDevice& d) { return d.SetLogoutOnTelegramError(true); },
       {Packet({0xE4, 1})},
       {},
       [](SimAdapter& a) { return a.LogoutOnError(); }},
      {"logout threshold big-endian",
       [](TlxDevice& d) { return d.SetLogoutThreshold(1000); },
       {Packet({0xAE, 0x03, 0xE8})},
       {},
       [](SimAdapter& a) { return a.LogoutThreshold() == 1000; }},
      {"logout threshold low 16 bits",
       [](TlxDevice& d) { return d.SetLogoutThreshold(0x12345); },
       {Packet({0xAE, 0x23, 0x45})},
       {},
       nullptr},
      {"cold start", [](TlxDevice& d) { return d.ForceColdstart(); }, {Packet({0xD7})}, {}, nullptr},
      {"flush",
       [](TlxDevice& d) { return d.FlushDataPipe(); },
       {Packet({0x9E})},
       {},
       [](SimAdapter& a) { return a.DataReads() == 3; }},
      {"stop circular buffer",
       [](TlxDevice& d) { return d.StopCircularBuffer(); },
       {Packet({0xA4, 0})},
       {300053},
       [](SimAdapter& a) { return !a.Capturing(); }},
      {"start circular buffer",
       [](TlxDevice& d) { return d.StartCircularBuffer(); },
       {Packet({0xA4, 1}), Packet({0x9E})},
       {300052},
       [](SimAdapter& a) { return a.Capturing(); }},
      {"address and data pointer",
       [](TlxDevice& d) { return d.SetAddressAndDataPointer(0x7F00, 0x7F01, 58, 59); },
       {Packet({0xBA, 58, 0x7F, 0x00, 59, 0x7F, 0x01})},
       {300055},
       [](SimAdapter& a) {
         // The adapter stores address then index for each pointer, while the packet sends index,
         // address high byte, address low byte.
         return a.Pointers() == std::array<uint32_t, 4>{0x7F00, 58, 0x7F01, 59};
       }},
      {"custom cyclic telegram A",
       [](TlxDevice& d) {
         // Slot 0 is sent with 0xA1's neighbour 0x9F and a packet of mode, length and data bytes:
         // mode 5, two bytes 0x11 0x22.
         d.SetCustomCyclicTelegram(Cyclic(0, 5, {0x11, 0x22}));
         return 0;
       },
       {Packet({0x9F, 5, 2, 0x11, 0x22})},
       {},
       [](SimAdapter& a) { return a.CustomCyclicTelegram(0).mode == 5 && a.CustomCyclicTelegram(0).data.size() == 2; }},
      {"custom cyclic telegram of slot 5 is B",
       [](TlxDevice& d) {
         // Slot 5 goes out with 0xA0 and lands in the adapter's second custom telegram.
         d.SetCustomCyclicTelegram(Cyclic(5, 1, {0x33}));
         return 0;
       },
       {Packet({0xA0, 1, 1, 0x33})},
       {},
       [](SimAdapter& a) { return a.CustomCyclicTelegram(1).mode == 1; }},
      {"read token", [](TlxDevice& d) { return d.ReadToken(); }, {Packet({0xD0})}, {}, nullptr},
      {"write token",
       [](TlxDevice& d) {
         // The write sends 0x9C with next token and token, then 0xD5 0 0, then reads the token
         // back with 0xD0.
         d.token = 2;
         d.nextToken = 3;
         return d.WriteToken();
       },
       {Packet({0x9C, 3, 2}), Packet({0xD5, 0, 0}), Packet({0xD0})},
       {},
       [](SimAdapter& a) { return a.Token() == 2 && a.NextToken() == 3; }},
      {"time stamps on",
       [](TlxDevice& d) { return d.SetTimestamp(true); },
       {Packet({0xE3, 1})},
       {300015},
       [](SimAdapter& a) { return a.TimestampsOn(); }},
      {"time stamps off",
       [](TlxDevice& d) { return d.SetTimestamp(false); },
       {Packet({0xE3, 0})},
       {300016},
       [](SimAdapter& a) { return !a.TimestampsOn(); }},
  };
  // Other worked encodings in the table: the checksum parameter sends only its low byte (0x1234
  // gives 0x34). The logout threshold is sent big-endian and cut to 16 bits (1000 gives 0x03 0xE8,
  // 0x12345 gives 0x23 0x45). Algorithm 0 is sent like CRC (1), and 7 like additive (0).
  return cases;
}

class CommandEncodingTest : public AdapterFixture, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandEncodingTest, AdapterReceivesThesePackets) {
  const CommandCase& c = GetParam();
  // The received packets come from the adapter's own log of command packets.
  ASSERT_EQ(c.run(*device_), 0);
  std::vector<std::vector<uint8_t>> received;
  for (const SimPacket& packet : Protocol().Commands()) received.push_back(packet.bytes);
  EXPECT_EQ(received, c.packets);
  // EventCodes() gives the codes the fixture's event recorder collected during the run.
  EXPECT_EQ(EventCodes(), c.events);
  if (c.adapterTookIt) {
    EXPECT_TRUE(c.adapterTookIt(Protocol()));
  }
}

// gtest parameter names may hold only letters, digits and underscores, so every other character
// becomes '_'. For example, "algorithm 0 counts as crc" becomes algorithm_0_counts_as_crc.
INSTANTIATE_TEST_SUITE_P(All, CommandEncodingTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

using AdapterCommandTest = AdapterFixture;

TEST_F(AdapterCommandTest, TokenAndStateFollowTheAdapter) {
  device_->token = 2;
  device_->nextToken = 3;
  ASSERT_EQ(device_->WriteToken(), 0);
  // After the write the adapter is logged out and stays so until loginDelayMs of simulated time
  // has passed.
  EXPECT_FALSE(Protocol().LoggedIn()) << "a token write logs the adapter out";
  device_->token = 9;
  // ReadToken overwrites both fields with the adapter's values, so the 9 set just before becomes 2
  // again.
  ASSERT_EQ(device_->ReadToken(), 0);
  EXPECT_EQ(device_->token, 2);
  EXPECT_EQ(device_->nextToken, 3);
  Advance(Protocol().Settings().loginDelayMs);
  EXPECT_TRUE(Protocol().LoggedIn()) << "until the bus accepts it again";

  ASSERT_EQ(device_->StopCircularBuffer(), 0);
  EXPECT_EQ(device_->receptionStopped, 1);
  ASSERT_EQ(device_->StartCircularBuffer(), 0);
  EXPECT_EQ(device_->receptionStopped, 0);
  // Restarting reception resets expectedSequence to -1, besides clearing the stopped flag.
  EXPECT_EQ(device_->expectedSequence, -1);
}

TEST_F(AdapterCommandTest, PointerReportNamesBothObjects) {
  ASSERT_EQ(device_->SetAddressAndDataPointer(0x7F00, 0x7F00, 58, 59), 0);
  ASSERT_EQ(events_.Size(), 1u);
  // 0x7F00 is 32512, and each pointer is reported as object number, a dot, then the index.
  EXPECT_EQ(events_.Events()[0].text, "Address pointer 32512.58 and data pointer 32512.59 set");
}

// Every command ends at the first failed transfer with 100907 and leaves the
// adapter object as far as it got.
TEST_F(AdapterCommandTest, FailedTransfersEndTheCommand) {
  // The installed fault fails only command packets whose first byte is code, with a pipe error,
  // and lets every other transfer succeed.
  auto failCommand = [this](uint8_t code) {
    Protocol().Faults().transferFault = [code](AdapterPipe pipe, const uint8_t* packet) {
      return pipe == AdapterPipe::Command && packet[0] == code ? UsbResult::Pipe : UsbResult::Ok;
    };
  };

  failCommand(0xA4);
  EXPECT_EQ(device_->StopCircularBuffer(), 100907);
  EXPECT_EQ(device_->receptionStopped, 0) << "a failed 0xA4 leaves the flag alone";
  EXPECT_EQ(events_.Size(), 0u);

  // Start sends 0xA4 and then the 0x9E flush. The flag is cleared once 0xA4 succeeds, and event
  // 300052 comes only after the flush.
  device_->receptionStopped = 1;
  failCommand(0x9E);
  EXPECT_EQ(device_->StartCircularBuffer(), 100907);
  EXPECT_EQ(device_->receptionStopped, 0) << "cleared before the flush failed";
  EXPECT_EQ(events_.Size(), 0u) << "no 300052 without a flush";

  // The 0x9C packet succeeds and sets the adapter's token to 4, then 0xD5 fails.
  failCommand(0xD5);
  device_->token = 4;
  EXPECT_EQ(device_->WriteToken(), 100907);
  EXPECT_EQ(Protocol().Token(), 4) << "the first packet arrived";

  failCommand(0xE0);
  EXPECT_EQ(device_->SetStatusInput(true), 100907);
  EXPECT_EQ(events_.Size(), 0u);

  // When the reply read times out, ReadToken leaves the device's token as it was.
  Protocol().Faults().transferFault = [](AdapterPipe pipe, const uint8_t*) {
    return pipe == AdapterPipe::Reply ? UsbResult::Timeout : UsbResult::Ok;
  };
  device_->token = 4;
  EXPECT_EQ(device_->ReadToken(), 100907);
  EXPECT_EQ(device_->token, 4);
}

TEST_F(AdapterCommandTest, SonSoffBroadcastsReachTheCallbackAndTheLog) {
  struct Calls {
    std::vector<int32_t> on;
  } calls;
  // context carries the address of calls and is cast back here. The driver index 3 given to
  // DetectSonSoff is passed through unchanged.
  auto callback = [](intptr_t context, int32_t driverIndex, int32_t on) {
    EXPECT_EQ(driverIndex, 3);
    reinterpret_cast<Calls*>(context)->on.push_back(on);
  };
  ASSERT_EQ(device_->FlushDataPipe(), 0);
  flowmeter_->SendStatusInput(true);
  flowmeter_->SendStatusInput(false);
  // The same text from another object is not the status input.
  Sim().Tlx().Transmit(nullptr, TelegramEncoder::Acyclic(7, 21, 255, 0x7E01, 0, std::vector<uint8_t>{'S', 'o', 'n'}));
  ASSERT_EQ(ReceiveTelegrams(*device_), 0);
  ASSERT_EQ(device_->telegrams.size(), 3u);

  device_->DetectSonSoff(callback, reinterpret_cast<intptr_t>(&calls), 3);
  // The calls follow the order of the telegrams: on (1), then off (0).
  EXPECT_EQ(calls.on, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(EventCodes(), (std::vector<int32_t>{300035, 300036}));

  events_.Clear();
  // With a null callback the same two events are still logged.
  device_->DetectSonSoff(nullptr, 0, 3);
  EXPECT_EQ(EventCodes(), (std::vector<int32_t>{300035, 300036})) << "reported without a callback too";
}

}  // namespace
}  // namespace quorvel::testing
