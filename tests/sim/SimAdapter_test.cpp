// The simulated adapters at the USB level, as a driver sees them: raw
// packets on the endpoints, vendor requests, enumeration.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/Clock.h"
#include "sim/SimFirmwareImage.h"
#include "sim/Simulator.h"
#include "telegram/TelegramDecoder.h"
#include "telegram/TelegramEncoder.h"
#include "tests/support/SimulatorFixture.h"
#include "usb/AdapterUsbIds.h"

namespace quorvel {
namespace {

using Packet = std::vector<uint8_t>;

// Each test opens at most one adapter through handle_. TearDown drops the handle before the
// fixture's own TearDown, so it is released while the simulator still exists.
class SimAdapterTest : public testing::SimulatorFixture {
 protected:
  void TearDown() override {
    handle_.reset();
    SimulatorFixture::TearDown();
  }

  // An FX2 adapter, opened.
  SimFx2Adapter& PlugFx2(bool firmware, uint8_t hexAddress = 1) {
    SimFx2Adapter& adapter = AddFx2(hexAddress, firmware);
    // The new handle replaces any earlier one in handle_.
    EXPECT_EQ(Sim().Bus().Open(adapter.Path(), &handle_), UsbResult::Ok);
    return adapter;
  }

  UsbResult Write(uint8_t endpoint, Packet bytes) {
    // Commands always go out as full 64-byte packets, zero-padded after the bytes given.
    bytes.resize(64, 0);
    size_t done = 0;
    return handle_->BulkTransfer(endpoint, bytes.data(), bytes.size(), &done, kUsbTimeoutMs);
  }

  UsbResult Read(uint8_t endpoint, Packet& packet) {
    // The 0xCC fill shows which bytes the adapter did not write; done is not checked.
    packet.assign(64, 0xCC);
    size_t done = 0;
    return handle_->BulkTransfer(endpoint, packet.data(), packet.size(), &done, kUsbTimeoutMs);
  }

  UsbResult LoadRequest(uint16_t address, Packet bytes) {
    size_t done = 0;
    // Vendor request 0xA0 takes the memory address in its value field; as an Out request it writes
    // the bytes there.
    return handle_->VendorRequest(UsbDirection::Out, 0xA0, address, 0, bytes.data(),
                                  static_cast<uint16_t>(bytes.size()), &done, kUsbTimeoutMs);
  }

  static constexpr uint8_t kCommand = SimFx2Adapter::kCommandEndpoint;
  static constexpr uint8_t kReply = SimFx2Adapter::kReplyEndpoint;
  static constexpr uint8_t kStatus = SimFx2Adapter::kStatusEndpoint;
  static constexpr uint8_t kData = SimFx2Adapter::kDataEndpoint;

  std::unique_ptr<UsbDeviceHandle> handle_;
};

TEST_F(SimAdapterTest, ReplyIsOneSlotThatTheLatestCommandFills) {
  PlugFx2(true, 12);
  Packet reply;
  uint32_t start = clock_.TickMs();
  EXPECT_EQ(Read(kReply, reply), UsbResult::Timeout);
  // The read times out after exactly 1000 ms of simulated time.
  EXPECT_EQ(clock_.TickMs() - start, 1000u);

  // Both commands are sent before one read. The reply slot then holds only the 0xD3 reply, the hex
  // address 12.
  ASSERT_EQ(Write(kCommand, {0xD0}), UsbResult::Ok);
  ASSERT_EQ(Write(kCommand, {0xD3}), UsbResult::Ok);
  ASSERT_EQ(Read(kReply, reply), UsbResult::Ok);
  EXPECT_EQ(reply[0], 12) << "the latest command's reply";
  EXPECT_EQ(Read(kReply, reply), UsbResult::Timeout) << "a read empties the slot";

  ASSERT_EQ(Write(kCommand, {0xF0}), UsbResult::Ok);
  ASSERT_EQ(Read(kReply, reply), UsbResult::Ok);
  // 0xF0 replies with the firmware version as zero-terminated text.
  EXPECT_EQ(std::string(reply.begin(), reply.begin() + 4), "3.24");
  EXPECT_EQ(reply[4], 0);
}

TEST_F(SimAdapterTest, StatusShowsTheSettings) {
  SimFx2Adapter& adapter = PlugFx2(true);
  struct Case {
    Packet command;
    int byte;
    uint8_t value;
  };
  // Each command is checked by the status byte it changes. 0xAE and 0x9C each set two bytes, so
  // they appear twice.
  const Case cases[] = {
      {{0xDA, 0}, 18, 0},
      {{0xDA, 1}, 18, 1},
      {{0xDC, 0}, 19, 0},
      {{0xDC, 1}, 19, 1},
      {{0xDE, 0x42}, 20, 0x42},
      {{0xE4, 1}, 23, 1},
      {{0xAE, 0x12, 0x34}, 24, 0x12},
      {{0xAE, 0x12, 0x34}, 25, 0x34},
      {{0x9C, 3, 2}, 15, 2},
      {{0x9C, 3, 2}, 17, 3},
      {{0xE3, 1}, 21, 1},
      {{0xE0, 1}, 26, 1},
  };
  Packet status;
  for (const Case& c : cases) {
    ASSERT_EQ(Write(kCommand, c.command), UsbResult::Ok);
    ASSERT_EQ(Read(kStatus, status), UsbResult::Ok);
    ASSERT_EQ(Read(kStatus, status), UsbResult::Ok);
    EXPECT_EQ(status[static_cast<size_t>(c.byte)], c.value) << "command " << int(c.command[0]);
  }
  EXPECT_EQ(status[14], 0) << "on the bus";
  adapter.Protocol().Faults().offBus = true;
  // The off-bus status is checked after 1 ms of simulated time has passed.
  Advance(1);
  ASSERT_EQ(Read(kStatus, status), UsbResult::Ok);
  ASSERT_EQ(Read(kStatus, status), UsbResult::Ok);
  EXPECT_EQ(status[14], 1);
}

// Data packets: sequence number in bits 7-5 of byte 1, counted over data
// packets only; the end packet carries the end flag; unused stream bytes are
// zero padding; frames run on across packets and reads.
TEST_F(SimAdapterTest, DataPacketsCarryTheEscapedStream) {
  PlugFx2(true);
  // 0x9E empties the capture buffer, so only the frames below reach the data endpoint.
  ASSERT_EQ(Write(kCommand, {0x9E}), UsbResult::Ok);
  std::vector<uint8_t> stream;
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> frame = TelegramEncoder::Float(21, 0, 1.0f + i);
    Sim().Tlx().Transmit(nullptr, frame);
    // stream gets the same escaping the adapter applies, so it can be compared with the packet
    // payloads.
    TelegramEncoder::AppendEscaped(frame, stream);
  }
  std::vector<uint8_t> received;
  std::vector<int> sequence;
  Packet packet;
  for (;;) {
    ASSERT_EQ(Read(kData, packet), UsbResult::Ok);
    // Bit 1 of byte 1 marks the end packet, which ends the loop and is left out of the sequence.
    if ((packet[1] & 0x02) != 0) break;
    sequence.push_back(packet[1] >> 5);
    // Bytes 2 to 63 of each packet are taken whole, padding included; hence the zero check after
    // the stream.
    received.insert(received.end(), packet.begin() + 2, packet.end());
  }
  // The twenty frames fill four data packets, numbered 0 to 3.
  EXPECT_EQ(sequence, (std::vector<int>{0, 1, 2, 3}));
  ASSERT_GE(received.size(), stream.size());
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), received.begin()));
  EXPECT_TRUE(std::all_of(received.begin() + static_cast<long>(stream.size()), received.end(),
                          [](uint8_t b) { return b == 0; }));

  Sim().Tlx().Transmit(nullptr, TelegramEncoder::Control(4));
  ASSERT_EQ(Read(kData, packet), UsbResult::Ok);
  // The next data packet after the end packet is numbered 4, so numbering continued from 3.
  EXPECT_EQ(packet[1] >> 5, 4) << "the end packet did not count";
}

TEST_F(SimAdapterTest, CaptureFollowsTheCircularBufferAndItsFaults) {
  SimFx2Adapter& adapter = PlugFx2(true);
  SimAdapter& protocol = adapter.Protocol();
  std::vector<uint8_t> frame = TelegramEncoder::Float(21, 0, 2.5f);

  // 0xA4 with 0 stops capture and with 1 starts it.
  ASSERT_EQ(Write(kCommand, {0xA4, 0}), UsbResult::Ok);
  Sim().Tlx().Transmit(nullptr, frame);
  EXPECT_EQ(protocol.PendingStreamBytes(), 0u) << "stopped: nothing captured";
  ASSERT_EQ(Write(kCommand, {0xA4, 1}), UsbResult::Ok);
  Sim().Tlx().Transmit(nullptr, frame);
  EXPECT_EQ(protocol.PendingStreamBytes(), frame.size());
  ASSERT_EQ(Write(kCommand, {0x9E}), UsbResult::Ok);
  EXPECT_EQ(protocol.PendingStreamBytes(), 0u) << "flushed";

  for (int i = 0; i < 5000; ++i) Sim().Tlx().Transmit(nullptr, frame);
  // 5000 frames overrun the circular buffer. Because the oldest bytes are dropped, the pending
  // count equals its capacity.
  EXPECT_EQ(protocol.PendingStreamBytes(), protocol.Settings().circularBufferBytes) << "the oldest bytes go";
  ASSERT_EQ(Write(kCommand, {0x9E}), UsbResult::Ok);

  protocol.Faults().badChecksum = true;
  // 0xE3 with 1 turns time stamps on, which add four bytes to each captured frame.
  ASSERT_EQ(Write(kCommand, {0xE3, 1}), UsbResult::Ok);
  Sim().Tlx().Transmit(nullptr, frame);
  Packet packet;
  ASSERT_EQ(Read(kData, packet), UsbResult::Ok);
  // Byte 0 of a data packet counts its stream bytes, and that count cuts the frame out of the
  // payload.
  std::vector<uint8_t> captured(packet.begin() + 2, packet.begin() + 2 + packet[0]);
  TelegramRecord record{};
  DecodeTelegram(captured, record);
  EXPECT_EQ(record.type, QVL_TELEGRAM_FLOAT);
  EXPECT_EQ(record.valid, 0);
  EXPECT_EQ(captured.size(), frame.size() + 4) << "with the adapter's time stamp";
  EXPECT_EQ(captured[2] & 0x40, 0x40);

  protocol.Faults().offBus = true;
  Advance(1);
  Sim().Tlx().Transmit(nullptr, frame);
  EXPECT_EQ(protocol.PendingStreamBytes(), 0u) << "off the bus nothing is seen";
}

TEST_F(SimAdapterTest, ADeviceColdStartTakesTheRingDownAndTheAdapterLogsInAgain) {
  SimAdapter& protocol = PlugFx2(true).Protocol();
  const uint32_t login = protocol.Settings().loginDelayMs;
  // 0xD7 starts the login, which completes after loginDelayMs of simulated time.
  ASSERT_EQ(Write(kCommand, {0xD7}), UsbResult::Ok);
  Advance(login);
  ASSERT_TRUE(protocol.LoggedIn());
  auto announce = [](uint8_t code) {
    Sim().Tlx().Transmit(nullptr, TelegramEncoder::Acyclic(kTelegramBroadcast, 21, 0, 1, code, std::vector<uint8_t>{}));
  };
  announce(4);  // "warmstart is running": the ring stays
  EXPECT_TRUE(protocol.LoggedIn());
  announce(2);  // "coldstart is running"
  EXPECT_FALSE(protocol.LoggedIn());
  Advance(login - 1);
  EXPECT_FALSE(protocol.LoggedIn());
  Advance(1);
  // After a cold start the login again takes exactly loginDelayMs: still out at login - 1 ms, in
  // at login.
  EXPECT_TRUE(protocol.LoggedIn());
}

TEST_F(SimAdapterTest, TimeStampCounterWrapsModulo0x3FFFFFFF) {
  SimFx2Config config;
  config.firmwareRunning = true;
  config.adapter.timestampUnitsPerMs = 1;
  // The offset makes the counter read kTimestampModulus - 1 at the current tick, at one unit per
  // ms. Two ms later it has wrapped past 0 to 1.
  config.adapter.timestampOffset = SimAdapter::kTimestampModulus - 1 - clock_.TickMs();
  SimFx2Adapter& adapter = Sim().AddFx2Adapter(config);
  ASSERT_EQ(Sim().Bus().Open(adapter.Path(), &handle_), UsbResult::Ok);
  ASSERT_EQ(Write(kCommand, {0xE3, 1}), UsbResult::Ok);
  Sim().Tlx().Transmit(nullptr, TelegramEncoder::Control(1));
  Advance(2);
  Sim().Tlx().Transmit(nullptr, TelegramEncoder::Control(1));
  Packet packet;
  ASSERT_EQ(Read(kData, packet), UsbResult::Ok);
  // Two frames of nine bytes: the stamp sits in bytes 4-7 of each.
  auto stamp = [&](size_t frame) {
    const uint8_t* p = packet.data() + 2 + frame * 9 + 4;
    // The four stamp bytes are read least significant first.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  };
  EXPECT_EQ(stamp(0), SimAdapter::kTimestampModulus - 1);
  EXPECT_EQ(stamp(1), 1u);
}

TEST_F(SimAdapterTest, Fx2WithoutFirmwareAnswersScanCommandsAndLoadsItsImage) {
  SimFx2Adapter& adapter = PlugFx2(false, 6);
  EXPECT_EQ(handle_->Info().productId, kFx2ProductIdWithoutFirmware);
  // Without firmware the adapter enumerates with the other product id, yet it shows six endpoints
  // and answers 0xD3 with its hex address, 6.
  EXPECT_EQ(handle_->Endpoints().size(), 6u);
  Packet packet;
  ASSERT_EQ(Write(kCommand, {0xD3}), UsbResult::Ok);
  ASSERT_EQ(Read(kReply, packet), UsbResult::Ok);
  EXPECT_EQ(packet[0], 6);
  ASSERT_EQ(Write(kCommand, {0xD0}), UsbResult::Ok);
  EXPECT_EQ(Read(kReply, packet), UsbResult::Timeout) << "no firmware, no protocol";
  EXPECT_EQ(Read(kStatus, packet), UsbResult::Timeout);

  std::vector<uint8_t> image = SimFirmwareImage::BuildFx2("3.31");
  // Writing 1 to 0xE600 before the image and 0 after it brackets the load. After the 0, the CPU is
  // no longer held in reset.
  ASSERT_EQ(LoadRequest(0xE600, {1}), UsbResult::Ok);
  // The image goes in 1024-byte chunks at their own offsets; the last chunk is shorter when the
  // size is not a multiple of 1024.
  for (size_t offset = 0; offset < image.size(); offset += 1024) {
    ASSERT_EQ(LoadRequest(static_cast<uint16_t>(offset),
                          Packet(image.begin() + static_cast<long>(offset),
                                 image.begin() + static_cast<long>(std::min(offset + 1024, image.size())))),
              UsbResult::Ok);
  }
  ASSERT_EQ(LoadRequest(0xE600, {0}), UsbResult::Ok);
  EXPECT_FALSE(adapter.CpuHeldInReset());

  // It disconnects at once and comes back on the same path with the new ID.
  EXPECT_TRUE(Sim().Bus().Enumerate(kMakerVendorId).empty());
  EXPECT_EQ(Write(kCommand, {0xD3}), UsbResult::NoDevice);
  // 1500 ms of simulated time is enough for the adapter to come back.
  Advance(1500);
  std::vector<UsbDeviceInfo> found = Sim().Bus().Enumerate(kMakerVendorId);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, adapter.Path());
  EXPECT_EQ(found[0].productId, kFx2ProductIdWithFirmware);
  ASSERT_EQ(Sim().Bus().Open(adapter.Path(), &handle_), UsbResult::Ok);
  ASSERT_EQ(Write(kCommand, {0xF0}), UsbResult::Ok);
  ASSERT_EQ(Read(kReply, packet), UsbResult::Ok);
  EXPECT_EQ(std::string(packet.begin(), packet.begin() + 4), "3.31");

  // Unplugged, it loses the firmware.
  handle_.reset();
  Sim().Unplug(adapter);
  EXPECT_TRUE(Sim().Bus().Enumerate(kMakerVendorId).empty());
  Sim().Replug(adapter);
  found = Sim().Bus().Enumerate(kMakerVendorId);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].productId, kFx2ProductIdWithoutFirmware);
}

TEST_F(SimAdapterTest, Fx2RunsOnlyAValidImage) {
  SimFx2Adapter& adapter = PlugFx2(false);
  std::vector<uint8_t> image = SimFirmwareImage::BuildFx2("3.24");
  image.resize(image.size() - 10);  // cut
  ASSERT_EQ(LoadRequest(0xE600, {1}), UsbResult::Ok);
  ASSERT_EQ(LoadRequest(0, image), UsbResult::Ok);
  ASSERT_EQ(LoadRequest(0xE600, {0}), UsbResult::Ok);
  // Even after 5000 ms the cut image never runs: no re-enumeration, and vendor request 0xA1 ends
  // in Pipe.
  Advance(5000);
  EXPECT_EQ(adapter.ProductId(), kFx2ProductIdWithoutFirmware);
  EXPECT_EQ(adapter.Reenumerations(), 0);
  uint8_t byte = 0;
  size_t done = 0;
  EXPECT_EQ(handle_->VendorRequest(UsbDirection::Out, 0xA1, 0, 0, &byte, 1, &done, 1000), UsbResult::Pipe);
}

TEST_F(SimAdapterTest, EzUsbHexSwitchAndLoad) {
  // Each round starts from a cleared world with one adapter and reads the port byte at 0x7F99; the
  // pairs give the hex address and the byte expected.
  for (auto [hexAddress, port] : {std::pair{10, 0x5F}, {0, 0xFF}, {15, 0x0F}}) {
    Sim().Clear();
    SimEzUsbConfig config;
    config.adapter.hexAddress = static_cast<uint8_t>(hexAddress);
    SimEzUsbAdapter& adapter = Sim().AddEzUsbAdapter(config);
    ASSERT_EQ(Sim().Bus().Open(adapter.Path(), &handle_), UsbResult::Ok);
    uint8_t bytes[20] = {};
    size_t done = 0;
    ASSERT_EQ(handle_->VendorRequest(UsbDirection::In, 0xA0, 0x7F99, 0, bytes, 3, &done, 1000), UsbResult::Ok);
    EXPECT_EQ(bytes[0], port) << hexAddress;
    // The handle is released before the next round's Clear removes its adapter.
    handle_.reset();
  }

  Sim().Clear();
  SimEzUsbAdapter& adapter = Sim().AddEzUsbAdapter();
  ASSERT_EQ(Sim().Bus().Open(adapter.Path(), &handle_), UsbResult::Ok);
  EXPECT_EQ(handle_->Info().productId, kEzUsbProductId);
  EXPECT_TRUE(handle_->Endpoints().empty()) << "alternate setting 0";
  // Alternate setting 0 has no endpoints, so a bulk write reports NotFound.
  EXPECT_EQ(Write(SimEzUsbAdapter::kCommandEndpoint, {0xF0}), UsbResult::NotFound);

  std::vector<uint8_t> image = SimFirmwareImage::BuildEzUsb("2.71");
  // The order matters: write 1 to 0x7F92, switch to alternate setting 1 to get endpoints, load the
  // first kEzUsbStage1Size bytes by vendor request, and write 0 to start the loader. The rest then
  // goes in 64-byte packets to the firmware endpoint.
  ASSERT_EQ(LoadRequest(0x7F92, {1}), UsbResult::Ok);
  ASSERT_EQ(handle_->SetAlternateSetting(0, 1), UsbResult::Ok);
  EXPECT_EQ(handle_->Endpoints().size(), 6u);
  EXPECT_EQ(Write(SimEzUsbAdapter::kCommandEndpoint, {0xF0}), UsbResult::Timeout) << "no firmware takes it";
  ASSERT_EQ(LoadRequest(0, Packet(image.begin(), image.begin() + SimFirmwareImage::kEzUsbStage1Size)), UsbResult::Ok);
  ASSERT_EQ(LoadRequest(0x7F92, {0}), UsbResult::Ok);
  EXPECT_TRUE(adapter.LoaderRunning());
  // The loop sends 365 packets of 64 bytes, 23360 bytes from kEzUsbStage2Offset on; after the
  // last, the protocol firmware runs.
  for (size_t k = 0; k < 365; ++k) {
    size_t offset = SimFirmwareImage::kEzUsbStage2Offset + 64 * k;
    ASSERT_EQ(Write(SimEzUsbAdapter::kFirmwareEndpoint,
                    Packet(image.begin() + static_cast<long>(offset), image.begin() + static_cast<long>(offset + 64))),
              UsbResult::Ok);
  }
  EXPECT_TRUE(adapter.Protocol().FirmwareRunning());
  // The same handle works on: no re-enumeration.
  Packet packet;
  ASSERT_EQ(Write(SimEzUsbAdapter::kCommandEndpoint, {0xF0}), UsbResult::Ok);
  ASSERT_EQ(Read(SimEzUsbAdapter::kReplyEndpoint, packet), UsbResult::Ok);
  EXPECT_EQ(std::string(packet.begin(), packet.begin() + 4), "2.71");
  ASSERT_EQ(Write(SimEzUsbAdapter::kCommandEndpoint, {0xE3, 1}), UsbResult::Ok);
  EXPECT_FALSE(adapter.Protocol().TimestampsOn()) << "no time stamps on this adapter";
}

TEST_F(SimAdapterTest, DefaultScenario) {
  // Reset builds the default world: one FX2 adapter without firmware at hex address 1, and a
  // flowmeter on node 21.
  Sim().Reset();
  std::vector<UsbDeviceInfo> found = Sim().Bus().Enumerate(kMakerVendorId);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].productId, kFx2ProductIdWithoutFirmware);
  ASSERT_EQ(Sim().Adapters().size(), 1u);
  EXPECT_EQ(Sim().Adapter(0)->Protocol().Settings().hexAddress, 1);
  ASSERT_NE(Sim().Flowmeter(), nullptr);
  EXPECT_EQ(Sim().Flowmeter()->Node(), 21);

  Sim().Tlx().ClearLog();
  Advance(100);
  int flowTelegrams = 0;
  for (const BusFrame& frame : Sim().Tlx().Log()) {
    TelegramRecord record{};
    DecodeTelegram(frame.bytes, record);
    if (record.type == QVL_TELEGRAM_FLOAT_TIMESTAMP && record.node == 21 && record.valid) ++flowTelegrams;
  }
  // In 100 ms of simulated time the flowmeter sends ten valid time-stamped float telegrams from
  // node 21.
  EXPECT_EQ(flowTelegrams, 10);

  std::string folder = Simulator::FirmwareFolder();
  ASSERT_FALSE(folder.empty());
  std::ifstream in(folder + "/CyUSB/current.bin", std::ios::binary);
  std::vector<uint8_t> ram((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file is padded with zeros to the FX2 RAM size before its version is read.
  ram.resize(SimFirmwareImage::kFx2RamSize, 0);
  EXPECT_EQ(SimFirmwareImage::Fx2Version(ram), "3.24");

  Sim().Clear();
  EXPECT_TRUE(Sim().Bus().Enumerate(kMakerVendorId).empty()) << "a cleared world stays empty";
}

}  // namespace
}  // namespace quorvel
