#include "device_link/CyUsbInterface.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "adapters/support/EventLog.h"
#include "adapters/support/SimWorld.h"
#include "device_link/AdapterScan.h"
#include "device_link/ScannedAdapters.h"
#include "platform/support/TempFolder.h"
#include "sim/SimFirmwareImage.h"

namespace quorvel {
namespace {

using testing::EventLog;
using testing::TempFolder;

// The loader requests and commands an adapter received: "cpu1" / "cpu0" for
// the CPU control register, "<address>+<bytes>" for a RAM block, "<code>"
// (hex) for a command.
std::string Summary(const std::vector<SimPacket>& log) {
  std::string text;
  for (const auto& packet : log) {
    char item[32];
    if (packet.kind == SimPacket::Kind::Command) {
      std::snprintf(item, sizeof item, " %02X", packet.Code());
    } else if (packet.value == 0xE600) {
      std::snprintf(item, sizeof item, " cpu%d", packet.bytes.empty() ? -1 : packet.bytes[0]);
    } else {
      std::snprintf(item, sizeof item, " %d+%zu", packet.value, packet.bytes.size());
    }
    text += item;
  }
  return text.empty() ? text : text.substr(1);
}

class CyUsbInterfaceTest : public testing::SimWorld {
 protected:
  SimFx2Adapter& AddFx2(uint8_t hexAddress, bool firmwareRunning = false, std::string version = "3.24") {
    SimFx2Config config;
    config.adapter.hexAddress = hexAddress;
    config.firmwareRunning = firmwareRunning;
    config.firmwareVersion = std::move(version);
    return Sim().AddFx2Adapter(config);
  }

  // The interface of the listed adapter with this HEX address, as a
  // selection creates it.
  std::unique_ptr<CyUsbInterface> Listed(int32_t hexAddress, std::string folder = Simulator::FirmwareFolder()) {
    for (const auto& adapter : ScannedAdapters::Instance().List()) {
      if (adapter.hexAddress == hexAddress) {
        return std::make_unique<CyUsbInterface>(std::move(folder), adapter, events_.Logger());
      }
    }
    ADD_FAILURE() << "HEX address " << hexAddress << " not listed";
    return nullptr;
  }

  EventLog events_;
};

TEST_F(CyUsbInterfaceTest, LoadsFirmwareAndReopensTheReenumeratedAdapter) {
  TempFolder folder;
  ASSERT_TRUE(SimFirmwareImage::WriteImages(folder.Path()));
  // 2500 bytes go in three blocks.
  std::vector<uint8_t> image = SimFirmwareImage::BuildFx2("3.24", 2500);
  testing::WriteText(folder.File("CyUSB/current.bin"), std::string(image.begin(), image.end()));

  SimFx2Adapter& adapter = AddFx2(1);
  ASSERT_EQ(ScanAdapters(), 1);
  auto device = Listed(1, folder.Path());
  ASSERT_EQ(device->Open(), 0);
  adapter.Protocol().ClearPacketLog();

  ASSERT_EQ(device->CheckFirmware(), 0);
  EXPECT_EQ(device->FirmwareVersion(), "3.24");
  // The load, the rescan that finds it again, the version request.
  EXPECT_EQ(Summary(adapter.Protocol().PacketLog()), "cpu1 0+1024 1024+1024 2048+452 cpu0 D3 D9 F0");
  EXPECT_EQ(adapter.Reenumerations(), 1);
  EXPECT_TRUE(device->IsOpen());
  EXPECT_EQ(events_.Codes(), std::vector<int32_t>{QVL_ADAPTER_FIRMWARE_LOADING});
  EXPECT_EQ(std::vector<uint8_t>(adapter.Ram().begin(), adapter.Ram().begin() + 2500), image);

  // Running firmware is not loaded again.
  adapter.Protocol().ClearPacketLog();
  ASSERT_EQ(device->CheckFirmware(), 0);
  EXPECT_EQ(Summary(adapter.Protocol().PacketLog()), "F0");
}

TEST_F(CyUsbInterfaceTest, AdapterComesBackAtAnotherDeviceNumber) {
  SimFx2Adapter& first = AddFx2(1, true);
  SimFx2Adapter& second = AddFx2(2);
  ASSERT_EQ(ScanAdapters(), 2);
  auto device = Listed(2);
  ASSERT_EQ(device->descriptor.deviceIndex, 1);
  ASSERT_EQ(device->Open(), 0);

  // The adapter ahead of it is unplugged while it loads its firmware.
  Sim().Unplug(first);
  ASSERT_EQ(device->CheckFirmware(), 0);
  EXPECT_EQ(second.Reenumerations(), 1);
  EXPECT_EQ(device->descriptor.deviceIndex, 0);
  EXPECT_EQ(device->descriptor.hexAddress, 2);
  auto listed = ScannedAdapters::Instance().FindCyUsb(device->descriptor.usbNumber);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->deviceIndex, 0) << "the scan list follows the adapter";
  AdapterStatus status;
  EXPECT_TRUE(device->ReadAdapterStatus(status));
}

TEST_F(CyUsbInterfaceTest, AdapterThatDoesNotComeBackInTime) {
  SimFx2Config slow;
  slow.adapter.hexAddress = 1;
  slow.reenumerationDelayMs = 8000;  // longer than the library waits
  SimFx2Adapter& late = Sim().AddFx2Adapter(slow);
  AddFx2(2, true);
  ASSERT_EQ(ScanAdapters(), 2);
  auto loading = Listed(1);
  auto other = Listed(2);
  ASSERT_EQ(other->descriptor.deviceIndex, 1);
  ASSERT_EQ(loading->Open(), 0);

  EXPECT_EQ(loading->CheckFirmware(), 100901);
  EXPECT_FALSE(loading->IsOpen());
  // While the late adapter is away the other one is device 0; the list
  // says so, and opening follows the list.
  ASSERT_EQ(other->Open(), 0);
  EXPECT_EQ(other->descriptor.deviceIndex, 0);
  uint8_t packet[64] = {0xF0};
  EXPECT_EQ(other->WriteCommandPipe(packet), 0);

  clock_.Advance(4000);
  Sim().CatchUp();
  EXPECT_EQ(late.Reenumerations(), 1);
}

TEST_F(CyUsbInterfaceTest, FirmwareMustBeAtLeast3Point24) {
  const struct {
    const char* version;
    EventCode result;
  } cases[] = {{"3.23", 100115}, {"3.5", 100115}, {"3.24", 0}, {"4.0", 0}, {"2.99", 100115}, {"3.100", 0}};
  for (const auto& c : cases) {
    Sim().Clear();
    AddFx2(1, true, c.version);
    ASSERT_EQ(ScanAdapters(), 1);
    auto device = Listed(1);
    ASSERT_EQ(device->Open(), 0);
    EXPECT_EQ(device->CheckFirmware(), c.result) << c.version;
    EXPECT_EQ(device->FirmwareVersion(), c.version) << "the version text stays also when too old";
    EXPECT_TRUE(device->IsOpen()) << c.version;
  }
}

TEST_F(CyUsbInterfaceTest, FailuresGiveTheirCodes) {
  TempFolder empty;
  SimFx2Adapter& adapter = AddFx2(1);
  ASSERT_EQ(ScanAdapters(), 1);
  auto noImage = Listed(1, empty.Path());
  ASSERT_EQ(noImage->Open(), 0);
  EXPECT_EQ(noImage->CheckFirmware(), 100902);
  EXPECT_FALSE(adapter.CpuHeldInReset()) << "nothing was sent";
  noImage.reset();

  auto device = Listed(1);
  Sim().Unplug(adapter);
  EXPECT_EQ(device->Open(), 100900);
  EXPECT_FALSE(device->IsOpen());
  AdapterStatus status;
  EXPECT_FALSE(device->ReadAdapterStatus(status));
}

}  // namespace
}  // namespace quorvel
