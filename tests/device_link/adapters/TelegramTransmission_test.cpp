// Telegrams to the bus: the telegram buffer in three acknowledged parts, the
// adapter's checksum check, the echo, and the bounded acknowledge poll.

#include "tests/support/AcyclicRequests.h"
#include "tests/support/AdapterFixture.h"

namespace quorvel::testing {
namespace {

class TelegramTransmissionTest : public AdapterFixture {
 protected:
  // The frames that went over the bus since the log was cleared.
  std::vector<std::vector<uint8_t>> BusFrames() {
    // These frames come from the simulated bus log, not from the adapter's packet log that
    // Protocol() keeps.
    std::vector<std::vector<uint8_t>> frames;
    for (const BusFrame& frame : Sim().Tlx().Log()) frames.push_back(frame.bytes);
    return frames;
  }
};

TEST_F(TelegramTransmissionTest, BroadcastGoesOutInThreePartsAndComesBackAsEcho) {
  // The algorithm is set on the adapter and on the library object, so the checksum the library
  // writes is the one the adapter checks.
  ASSERT_EQ(device_->SetChecksumAlgorithm(QVL_CHECKSUM_ADDITIVE), 0);
  device_->checksumAlgorithm = QVL_CHECKSUM_ADDITIVE;
  device_->token = 2;
  LogIn();
  // Both logs are cleared, so the counts below cover only this send.
  ASSERT_EQ(device_->FlushDataPipe(), 0);
  Protocol().ClearPacketLog();
  Sim().Tlx().ClearLog();

  ASSERT_EQ(device_->SendAcyclicTelegram(testsupport::Request(1, 1, 3, {}, QVL_TELEGRAM_BROADCAST)), 0);

  // The 0xA1, 0xA2 and 0xA3 commands each carry one part of the telegram buffer, and they are sent
  // in that order.
  std::vector<SimPacket> commands = Protocol().Commands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].bytes, Packet({0xA1, 0xE2, 0x04, 0x01, 0x01, 0x00, 0x03}));
  EXPECT_EQ(commands[1].bytes, Packet({0xA2}));
  std::vector<uint8_t> last = Packet({0xA3});
  last[33] = 0xEB;  // buffer bytes 134-135, the 16-bit sum, low byte first
  last[34] = 0x00;
  EXPECT_EQ(commands[2].bytes, last);
  // 3 parts times 2 status reads each gives 6.
  EXPECT_EQ(Protocol().StatusReads(), 6) << "each part acknowledged on the second status read";

  // The flowmeter follows the warm start request with its own broadcast.
  const std::vector<uint8_t> frame = {0xFA, 0x00, 0x00, 0xE2, 0x04, 0x01, 0x01, 0x00, 0x03, 0xEB, 0x00, 0xFB};
  ASSERT_GE(BusFrames().size(), 1u);
  // On the bus the buffer bytes appear framed by 0xFA and 0xFB, carrying the same sum 0xEB 0x00 as
  // the third part.
  EXPECT_EQ(BusFrames()[0], frame);

  ASSERT_EQ(ReceiveTelegrams(*device_), 0);
  ASSERT_GE(device_->telegrams.size(), 1u);
  const TelegramRecord& echo = device_->telegrams[0];
  EXPECT_EQ(echo.type, QVL_TELEGRAM_BROADCAST);
  EXPECT_EQ(echo.node, 2);
  EXPECT_EQ(echo.valid, 1);
  // Request takes object number, sub number, control byte, data and type. Changing the object
  // number, the control byte (3 to 9) or adding one data byte each makes the match fail.
  EXPECT_TRUE(BroadcastSeen(*device_, testsupport::Request(1, 1, 3, {}, QVL_TELEGRAM_BROADCAST)));
  EXPECT_FALSE(BroadcastSeen(*device_, testsupport::Request(1, 1, 9, {}, QVL_TELEGRAM_BROADCAST)));
  EXPECT_FALSE(BroadcastSeen(*device_, testsupport::Request(2, 1, 3, {}, QVL_TELEGRAM_BROADCAST)));
  EXPECT_FALSE(BroadcastSeen(*device_, testsupport::Request(1, 1, 3, {0}, QVL_TELEGRAM_BROADCAST)));
}

// The request reaches the flowmeter, which answers; both show in the next read.
TEST_F(TelegramTransmissionTest, ReadRequestWithCrcIsAnsweredOnTheBus) {
  device_->checksumAlgorithm = QVL_CHECKSUM_CRC_16;
  device_->token = 2;
  LogIn();
  ASSERT_EQ(device_->FlushDataPipe(), 0);
  ASSERT_EQ(device_->SendAcyclicTelegram(testsupport::Request(1056, 13, 0xC0, {}, QVL_TELEGRAM_ACYCLIC_REQUEST)), 0);
  Advance(20);
  ASSERT_EQ(ReceiveTelegrams(*device_), 0);
  ASSERT_EQ(device_->telegrams.size(), 2u);
  const TelegramRecord& request = device_->telegrams[0];
  EXPECT_EQ(request.type, QVL_TELEGRAM_ACYCLIC_REQUEST);
  // The test's message lists the layout: six covered bytes, then the CRC, start, spare, flags and
  // end bytes.
  EXPECT_EQ(request.rawLength, 12) << "six covered bytes, CRC, start, spare, flags, end";
  EXPECT_EQ(request.checksumKind, QVL_CHECKSUM_KIND_CRC_16);
  EXPECT_EQ(request.valid, 1);
  const TelegramRecord& response = device_->telegrams[1];
  EXPECT_EQ(response.type, QVL_TELEGRAM_ACYCLIC_RESPONSE);
  EXPECT_EQ(response.node, 21);
  EXPECT_EQ(response.objectNo, 1056);
  EXPECT_EQ(response.controlByte, 0x41);
}

TEST_F(TelegramTransmissionTest, TheAdapterSendsNothingItCannotVouchFor) {
  struct Case {
    const char* what;
    int32_t libraryAlgorithm;
    bool logIn;
    bool lostEcho;
    size_t busFrames;
    size_t captured;
    int32_t rejected;
  };
  const Case cases[] = {
      {"checksum of the other algorithm", QVL_CHECKSUM_ADDITIVE, true, false, 0, 0, 1},
      {"not logged in", QVL_CHECKSUM_CRC_16, false, false, 0, 0, 0},
      {"lost echo", QVL_CHECKSUM_CRC_16, true, true, 1, 0, 0},
  };
  // Each case calls SetUp and TearDown itself, so every case starts with a new adapter and device.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // "Other algorithm": the adapter rejects the telegram and counts it, and nothing reaches the
    // bus. "Not logged in": nothing is sent and nothing is rejected. "Lost echo": the frame goes
    // out but is not captured.
    SetUp();
    device_->checksumAlgorithm = c.libraryAlgorithm;
    if (c.logIn) LogIn();
    Protocol().Faults().lostEcho = c.lostEcho;
    ASSERT_EQ(device_->FlushDataPipe(), 0);
    Sim().Tlx().ClearLog();
    EXPECT_EQ(device_->SendAcyclicTelegram(testsupport::Request(1, 1, 11, {}, QVL_TELEGRAM_BROADCAST)), 0)
        << "the parts are taken all the same";
    EXPECT_EQ(BusFrames().size(), c.busFrames);
    EXPECT_EQ(Protocol().RejectedTelegrams(), c.rejected);
    ASSERT_EQ(ReceiveTelegrams(*device_), 0);
    EXPECT_EQ(device_->telegrams.size(), c.captured);
    TearDown();
  }
}

TEST_F(TelegramTransmissionTest, AcknowledgePollWaitsForByte22) {
  // With N status reads before the acknowledge, each part costs N + 1 reads, and three parts cost
  // 3(N + 1). For N = 5 that is 18.
  for (int32_t readsBefore : {0, 1, 5}) {
    SCOPED_TRACE(readsBefore);
    Protocol().Faults().ackAfterReads = readsBefore;
    Protocol().ClearPacketLog();
    uint8_t buffer[kTelegramBufferSize] = {};
    ASSERT_EQ(device_->TransmitTelegramBuffer(buffer), 0);
    EXPECT_EQ(Protocol().StatusReads(), 3 * (readsBefore + 1));
  }
}

// A stuck adapter must not hold the worker: the poll gives up after about a
// second and the remaining parts are not sent.
TEST_F(TelegramTransmissionTest, AcknowledgeThatNeverComesEndsWith100907) {
  // kNever never acknowledges. The poll runs on the simulated clock, so the 1000 to 1100 ms window
  // is measured with clock_.
  Protocol().Faults().ackAfterReads = SimAdapterFaults::kNever;
  uint32_t start = clock_.TickMs();
  uint8_t buffer[kTelegramBufferSize] = {};
  EXPECT_EQ(device_->TransmitTelegramBuffer(buffer), 100907);
  uint32_t waited = clock_.TickMs() - start;
  EXPECT_GE(waited, 1000u);
  EXPECT_LE(waited, 1100u);
  // Only the first part, 0xA1, went out before the poll gave up.
  ASSERT_EQ(Protocol().Commands().size(), 1u);
  EXPECT_EQ(Protocol().Commands()[0].Code(), 0xA1);

  Protocol().Faults().ackAfterReads = 1;
  // A failing status read also ends the transfer with 100907, even though the adapter would
  // acknowledge after one read.
  Protocol().Faults().transferFault = [](AdapterPipe pipe, const uint8_t*) {
    return pipe == AdapterPipe::Status ? UsbResult::Io : UsbResult::Ok;
  };
  EXPECT_EQ(device_->TransmitTelegramBuffer(buffer), 100907) << "a failed status read";
}

}  // namespace
}  // namespace quorvel::testing
