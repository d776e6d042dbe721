// How a CyUSB adapter follows the scan list: the list is updated after a
// firmware load, and an adapter opens at the device number the list holds.
// (The adapter's own steps are tested with the adapter layer.)
#include "device_link/CyUsbInterface.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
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

class CyUsbScanListTest : public testing::SimWorld {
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

TEST_F(CyUsbScanListTest, AdapterComesBackAtAnotherDeviceNumber) {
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

TEST_F(CyUsbScanListTest, AdapterThatDoesNotComeBackInTime) {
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

TEST_F(CyUsbScanListTest, FailuresGiveTheirCodes) {
  TempFolder empty;
  SimFx2Adapter& adapter = AddFx2(1);
  ASSERT_EQ(ScanAdapters(), 1);
  auto noImage = Listed(1, empty.Path());
  ASSERT_EQ(noImage->Open(), 0);
  EXPECT_EQ(noImage->CheckFirmware(), 100902);
  EXPECT_FALSE(adapter.CpuHeldInReset()) << "nothing was sent";
  noImage.reset();

  // An image that cannot be read, or that is larger than the 16-bit load
  // addresses reach, fails the load with the image's code; nothing is sent.
  TempFolder bad;
  std::filesystem::create_directories(bad.File("CyUSB"));
  const std::string image = bad.File("CyUSB/current.bin");
  std::vector<uint8_t> good = SimFirmwareImage::BuildFx2("3.24");
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a folder", [&] { std::filesystem::create_directory(image); }},
      {"65537 bytes", [&] { testing::WriteText(image, std::string(0x10001, '\0')); }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(image.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(image);
    c.make();
    auto device = Listed(1, bad.Path());
    ASSERT_EQ(device->Open(), 0) << c.name;
    EXPECT_EQ(device->CheckFirmware(), 100902) << c.name;
    EXPECT_FALSE(adapter.CpuHeldInReset()) << c.name << ": nothing was sent";
  }
  // The largest image the addresses reach still loads.
  std::filesystem::remove_all(image);
  good.resize(0x10000);
  testing::WriteText(image, std::string(good.begin(), good.end()));
  auto largest = Listed(1, bad.Path());
  std::vector<uint8_t> read;
  EXPECT_EQ(largest->ReadFirmwareFile(read), 0);
  EXPECT_EQ(read, good);
  largest.reset();

  auto device = Listed(1);
  Sim().Unplug(adapter);
  EXPECT_EQ(device->Open(), 100900);
  EXPECT_FALSE(device->IsOpen());
  AdapterStatus status;
  EXPECT_FALSE(device->ReadAdapterStatus(status));
}

}  // namespace
}  // namespace quorvel
