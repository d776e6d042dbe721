#include "usb/EzUsbDevice.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/SimulatorFixture.h"

namespace quorvel {
namespace {

TEST(EzUsbDeviceName, NamesAndNumbers) {
  EXPECT_EQ(EzUsbDevice::DeviceName(0), "\\\\.\\ezusb-0");
  EXPECT_EQ(EzUsbDevice::DeviceName(15), "\\\\.\\ezusb-15");
  const struct {
    const char* name;
    int number;
  } cases[] = {
      {"\\\\.\\ezusb-0", 0}, {"\\\\.\\ezusb-15", 15}, {"\\\\.\\ezusb-16", -1}, {"\\\\.\\ezusb-03", -1},
      {"\\\\.\\ezusb-", -1}, {"\\\\.\\ezusb-1x", -1}, {"ezusb-1", -1},         {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(EzUsbDevice::DeviceNumber(c.name), c.number) << c.name;
}

class EzUsbDeviceTest : public testing::SimulatorFixture {
 protected:
  SimEzUsbAdapter& AddEzUsb(uint8_t hexAddress) {
    SimEzUsbConfig config;
    config.adapter.hexAddress = hexAddress;
    return Sim().AddEzUsbAdapter(config);
  }

  // The hex switch as the scan reads it: the first port register byte.
  static uint8_t PortByte(EzUsbDevice& device) {
    uint8_t buffer[20] = {};
    EzUsbVendorRequest request{0xA0, 0x7F99, 0, 3, 1, 0};
    EXPECT_EQ(device.VendorRequest(request, buffer, sizeof buffer), UsbResult::Ok);
    return buffer[0];
  }
};

TEST_F(EzUsbDeviceTest, DeviceFilesNumberTheEzUsbDevicesInPortOrder) {
  AddEzUsb(3);
  Sim().AddFx2Adapter();  // served by the CyUSB driver, not numbered here
  AddEzUsb(7);

  std::unique_ptr<EzUsbDevice> first, second, none;
  ASSERT_EQ(EzUsbDevice::Open(Bus(), "\\\\.\\ezusb-0", &first), UsbResult::Ok);
  ASSERT_EQ(EzUsbDevice::Open(Bus(), "\\\\.\\ezusb-1", &second), UsbResult::Ok);
  EXPECT_EQ(PortByte(*first), static_cast<uint8_t>(~(3 << 4)));
  EXPECT_EQ(PortByte(*second), static_cast<uint8_t>(~(7 << 4)));
  EXPECT_EQ(EzUsbDevice::Open(Bus(), "\\\\.\\ezusb-2", &none), UsbResult::NotFound);
  EXPECT_EQ(none, nullptr);

  // A device file is held by one opener at a time.
  EXPECT_EQ(EzUsbDevice::Open(Bus(), "\\\\.\\ezusb-0", &none), UsbResult::Busy);
  first.reset();
  EXPECT_EQ(EzUsbDevice::Open(Bus(), "\\\\.\\ezusb-0", &none), UsbResult::Ok);
}

TEST_F(EzUsbDeviceTest, RequestsReachTheController) {
  SimEzUsbAdapter& adapter = AddEzUsb(1);
  std::unique_ptr<EzUsbDevice> device;
  ASSERT_EQ(EzUsbDevice::Open(Bus(), "\\\\.\\ezusb-0", &device), UsbResult::Ok);

  // The anchor download goes into RAM in chunks of the loader request.
  std::vector<uint8_t> stage(0x1B40);
  for (size_t i = 0; i < stage.size(); ++i) stage[i] = static_cast<uint8_t>(i * 7 + 1);
  adapter.Protocol().ClearPacketLog();
  ASSERT_EQ(device->AnchorDownload(0, stage.data(), stage.size()), UsbResult::Ok);
  EXPECT_TRUE(std::equal(stage.begin(), stage.end(), adapter.Ram().begin()));
  std::vector<uint16_t> addresses;
  for (const auto& packet : adapter.Protocol().PacketLog()) addresses.push_back(packet.value);
  EXPECT_EQ(addresses, (std::vector<uint16_t>{0, 1024, 2048, 3072, 4096, 5120, 6144}));

  EzUsbVendorRequest hold{0xA0, 0x7F92, 0, 1, 0, 1};
  ASSERT_EQ(device->VendorRequest(hold, nullptr, 0), UsbResult::Ok);
  EXPECT_TRUE(adapter.CpuHeldInReset());

  // The pipes exist in alternate setting 1 only; each has its direction.
  uint8_t packet[64] = {};
  EXPECT_EQ(device->BulkWrite(4, packet, sizeof packet), UsbResult::NotFound);
  ASSERT_EQ(device->SelectInterface(0, 1), UsbResult::Ok);
  EXPECT_EQ(adapter.AlternateSetting(), 1);
  EXPECT_EQ(device->BulkRead(2, packet, sizeof packet), UsbResult::InvalidParam);
  EXPECT_EQ(device->BulkWrite(1, packet, sizeof packet), UsbResult::InvalidParam);
  EXPECT_EQ(device->BulkRead(6, packet, sizeof packet), UsbResult::NotFound);

  // Malformed records are refused before anything is sent.
  uint8_t small[2];
  EXPECT_EQ(device->VendorRequest({0xA0, 0x7F99, 0, 3, 1, 0}, small, sizeof small), UsbResult::InvalidParam);
  EXPECT_EQ(device->VendorRequest({0xA0, 0x7F92, 0, 2, 0, 0}, nullptr, 0), UsbResult::InvalidParam);

  // Closing the file gives the interface back in alternate setting 0, as the
  // kernel does when usbfs lets go of it: the next opener starts there.
  device.reset();
  EXPECT_EQ(adapter.AlternateSetting(), 0);
  ASSERT_EQ(EzUsbDevice::Open(Bus(), "\\\\.\\ezusb-0", &device), UsbResult::Ok);
  EXPECT_EQ(device->BulkRead(3, packet, sizeof packet), UsbResult::NotFound);

  Sim().Unplug(adapter);
  EXPECT_EQ(device->VendorRequest(hold, nullptr, 0), UsbResult::NoDevice);
  EXPECT_NE(device->BulkRead(3, packet, sizeof packet), UsbResult::Ok);
}

}  // namespace
}  // namespace quorvel
