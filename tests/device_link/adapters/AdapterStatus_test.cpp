// Status packets: their decoding, the two-read rule, and the adapter's
// settings and bus state as the status shows them.

#include "tests/support/AdapterFixture.h"

namespace quorvel::testing {
namespace {

// Each case sets only the listed bytes of a 64-byte packet.
struct DecodeCase {
  std::vector<std::pair<int, uint8_t>> bytes;  // index, value; the rest 0
  AdapterStatus expected;
};

// The cases fix the mapping. A nonzero byte 14 clears onBus, and byte 19 equal to 7 selects
// CRC-16. Byte 20 is the checksum parameter. Bytes 24 and 25 are the logout threshold, high byte
// first, so 0x03, 0xE8 give 1000.
TEST(AdapterStatusDecode, ListedBytesOnly) {
  auto status = [](int32_t parameter, int32_t threshold, int32_t algorithm, uint8_t onBus, uint8_t loggedIn,
                   uint8_t logoutOnError, uint8_t check) {
    // Parameters follow AdapterStatus's field order.
    return AdapterStatus{parameter, threshold, algorithm, onBus, loggedIn, logoutOnError, check};
  };
  const DecodeCase cases[] = {
      {{}, status(0, 0, QVL_CHECKSUM_ADDITIVE, 1, 0, 0, 0)},
      {{{14, 1}}, status(0, 0, QVL_CHECKSUM_ADDITIVE, 0, 0, 0, 0)},
      {{{19, 7}}, status(0, 0, QVL_CHECKSUM_CRC_16, 1, 0, 0, 0)},
      {{{16, 2}, {18, 9}, {23, 1}}, status(0, 0, QVL_CHECKSUM_ADDITIVE, 1, 1, 1, 1)},
      {{{20, 0xC8}, {24, 0x03}, {25, 0xE8}}, status(200, 1000, QVL_CHECKSUM_ADDITIVE, 1, 0, 0, 0)},
      // Bytes outside the table, the acknowledgement among them, mean nothing here.
      {{{0, 0xFF}, {15, 0xFF}, {21, 0xFF}, {22, 1}, {63, 0xFF}}, status(0, 0, QVL_CHECKSUM_ADDITIVE, 1, 0, 0, 0)},
  };
  for (const DecodeCase& c : cases) {
    uint8_t packet[64] = {};
    for (auto [index, value] : c.bytes) packet[index] = value;
    AdapterStatus s = AdapterStatus::Decode(packet);
    const AdapterStatus& e = c.expected;
    EXPECT_EQ(std::tie(s.checksumParameter, s.logoutThreshold, s.checksumAlgorithm, s.onBus, s.loggedIn,
                       s.logoutOnError, s.checksumCheck),
              std::tie(e.checksumParameter, e.logoutThreshold, e.checksumAlgorithm, e.onBus, e.loggedIn,
                       e.logoutOnError, e.checksumCheck));
  }
}

using AdapterStatusTest = AdapterFixture;

// The adapter hands out the packet it prepared at the previous read: one
// read shows the past, the second of two shows the present.
TEST_F(AdapterStatusTest, OnlyTheSecondOfTwoReadsIsCurrent) {
  AdapterStatus status;
  ASSERT_TRUE(device_->ReadAdapterStatus(status));
  EXPECT_EQ(status.loggedIn, 0);
  ASSERT_EQ(device_->ForceColdstart(), 0);
  // Waiting the login delay lets the adapter log in. The single pipe read that follows still
  // returns the packet prepared before.
  Advance(Protocol().Settings().loginDelayMs);

  uint8_t packet[64];
  ASSERT_EQ(device_->ReadStatusPipe(packet), 0);
  EXPECT_EQ(AdapterStatus::Decode(packet).loggedIn, 0) << "a single read is stale";
  Advance(1000);
  ASSERT_TRUE(device_->ReadAdapterStatus(status));
  EXPECT_EQ(status.loggedIn, 1);
  EXPECT_EQ(status.onBus, 1);
  // Two reads in each ReadAdapterStatus plus the single pipe read make 5, so ForceColdstart reads
  // no status here.
  EXPECT_EQ(Protocol().StatusReads(), 5);
}

TEST_F(AdapterStatusTest, ShowsTheSettingsTheCommandsMade) {
  ASSERT_EQ(device_->SetChecksumParameter(17), 0);
  ASSERT_EQ(device_->SetChecksumAlgorithm(QVL_CHECKSUM_ADDITIVE), 0);
  ASSERT_EQ(device_->SetChecksumCheck(false), 0);
  ASSERT_EQ(device_->SetLogoutOnTelegramError(true), 0);
  ASSERT_EQ(device_->SetLogoutThreshold(300), 0);
  AdapterStatus status;
  ASSERT_TRUE(device_->ReadAdapterStatus(status));
  EXPECT_EQ(status.checksumParameter, 17);
  EXPECT_EQ(status.checksumAlgorithm, QVL_CHECKSUM_ADDITIVE);
  EXPECT_EQ(status.checksumCheck, 0);
  EXPECT_EQ(status.logoutOnError, 1);
  EXPECT_EQ(status.logoutThreshold, 300);
}

TEST_F(AdapterStatusTest, OffTheBusTheAdapterIsLoggedOutAndRejoinsLater) {
  LogIn();
  // With offBus set, the status shows the adapter off the bus and logged out at once.
  Protocol().Faults().offBus = true;
  AdapterStatus status;
  ASSERT_TRUE(device_->ReadAdapterStatus(status));
  EXPECT_EQ(status.onBus, 0);
  EXPECT_EQ(status.loggedIn, 0);

  Protocol().Faults().offBus = false;
  // One millisecond after the fault clears, the adapter is on the bus again; it logs in only after
  // the login delay.
  Advance(1);
  ASSERT_TRUE(device_->ReadAdapterStatus(status));
  EXPECT_EQ(status.onBus, 1);
  EXPECT_EQ(status.loggedIn, 0) << "not before the bus accepts it";
  Advance(Protocol().Settings().loginDelayMs);
  ASSERT_TRUE(device_->ReadAdapterStatus(status));
  EXPECT_EQ(status.loggedIn, 1);
}

TEST_F(AdapterStatusTest, FailedReads) {
  int reads = 0;
  // Fails only the first status read of the pair, whose outcome ReadAdapterStatus ignores.
  Protocol().Faults().transferFault = [&reads](AdapterPipe pipe, const uint8_t*) {
    return pipe == AdapterPipe::Status && ++reads == 1 ? UsbResult::Io : UsbResult::Ok;
  };
  AdapterStatus status;
  EXPECT_TRUE(device_->ReadAdapterStatus(status)) << "the first read's outcome is ignored";

  // Starting the counter at 1 makes the pair's first read count 2 and its second count 3, so it is
  // the second read that fails.
  reads = 1;
  Protocol().Faults().transferFault = [&reads](AdapterPipe pipe, const uint8_t*) {
    return pipe == AdapterPipe::Status && ++reads == 3 ? UsbResult::Io : UsbResult::Ok;
  };
  EXPECT_FALSE(device_->ReadAdapterStatus(status)) << "a failed second read";

  Protocol().Faults().transferFault = nullptr;
  // Once unplugged, both the status read and ForceColdstart fail, the latter with 100907.
  Sim().Unplug(*sim_);
  EXPECT_FALSE(device_->ReadAdapterStatus(status));
  EXPECT_EQ(device_->ForceColdstart(), 100907);
}

}  // namespace
}  // namespace quorvel::testing
