/*
 * Tests the EZ-USB adapter against the simulator: reading the HEX switch from an inverted port
 * value, the scan of the numbered device files, the two-stage firmware load over an open file, the
 * version floor and image sizing, and the codes that failures give. Summary shortens the adapter's
 * packet log to a string, so a whole load sequence can be compared in one line; EzDescriptor
 * builds the descriptor the interface opens by number.
 */
#include "device_link/adapters/ezusb/EzUsbInterface.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/SimFirmwareImage.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/SimulatorFixture.h"
#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

using testing::EventRecorder;
using testing::TempFolder;

// The packets the adapter received, in short: "cpu1" / "cpu0" for the CPU
// control register, "ram@<address>" for a loader write, "fw*<n>" for n
// packets on the firmware pipe, "<code>" (hex) for a command.
std::string Summary(const std::vector<SimPacket>& log) {
  std::string text;
  int firmwarePackets = 0;
  // Consecutive firmware-pipe packets collapse into one "fw*n" item. flush runs before every other
  // packet and once at the end, so 365 firmware packets followed by a command give "fw*365 F0".
  auto flush = [&] {
    if (firmwarePackets > 0) text += " fw*" + std::to_string(firmwarePackets);
    firmwarePackets = 0;
  };
  for (const auto& packet : log) {
    if (packet.kind == SimPacket::Kind::FirmwarePipe) {
      ++firmwarePackets;
      continue;
    }
    flush();
    char item[32];
    if (packet.kind == SimPacket::Kind::Command) {
      std::snprintf(item, sizeof item, " %02X", packet.Code());
    } else if (packet.value == 0x7F92) {
      // An empty payload prints as cpu-1, so a malformed register write still shows up in the
      // summary.
      std::snprintf(item, sizeof item, " cpu%d", packet.bytes.empty() ? -1 : packet.bytes[0]);
    } else {
      std::snprintf(item, sizeof item, " ram@%d", packet.value);
    }
    text += item;
  }
  flush();
  // Every item begins with a space, so the first character is dropped; an empty log gives an empty
  // string.
  return text.empty() ? text : text.substr(1);
}

AdapterDescriptor EzDescriptor(int number) {
  // The brace initialisation zeroes deviceName, so the copied name ends with a zero byte as long
  // as it is shorter than the array.
  AdapterDescriptor adapter{};
  adapter.usbNumber = number;
  adapter.adapterType = QVL_ADAPTER_EZUSB;
  std::string name = EzUsbDevice::DeviceName(number);
  std::copy(name.begin(), name.end(), adapter.deviceName);
  return adapter;
}

TEST(EzUsbHexSwitch, PortBitsAreInverted) {
  const struct {
    uint8_t port;
    int32_t hexAddress;
  } cases[] = {{0x5F, 10}, {0xFF, 0}, {0x0F, 15}, {0xE0, 1}, {0x00, 15}};
  for (const auto& c : cases) EXPECT_EQ(EzUsbInterface::HexAddressFromPort(c.port), c.hexAddress) << int{c.port};
}

class EzUsbInterfaceTest : public testing::SimulatorFixture {
 protected:
  std::unique_ptr<EzUsbInterface> Interface(int number, std::string folder = Simulator::FirmwareFolder()) {
    return std::make_unique<EzUsbInterface>(std::move(folder), EzDescriptor(number), events_.Logger());
  }

  EventRecorder events_;
};

TEST_F(EzUsbInterfaceTest, ScanListsEveryDeviceFileThatAnswers) {
  // Numbered device files come only from EZ-USB adapters, so the FX2 adapter gets no file; 5 and 9
  // become files 1 and 2, which are held below, leaving files 0 and 3 to be listed.
  AddEzUsb(2);
  Sim().AddFx2Adapter();
  AddEzUsb(5, true);
  AddEzUsb(9);
  AddEzUsb(15);
  // Files held by another program do not open and are left out.
  std::unique_ptr<EzUsbDevice> held1, held2;
  ASSERT_EQ(EzUsbDevice::Open(Bus(), "\\\\.\\ezusb-1", &held1), UsbResult::Ok);
  ASSERT_EQ(EzUsbDevice::Open(Bus(), "\\\\.\\ezusb-2", &held2), UsbResult::Ok);

  // The list starts with one entry, and the scan adds its two results after it.
  std::vector<AdapterDescriptor> list(1);  // appended to what is there
  EzUsbInterface::ScanAdapters(list);
  ASSERT_EQ(list.size(), 3u);
  const struct {
    int32_t usbNumber;
    int32_t hexAddress;
    const char* name;
  } expected[] = {{0, 2, "\\\\.\\ezusb-0"}, {3, 15, "\\\\.\\ezusb-3"}};
  for (size_t i = 0; i < 2; ++i) {
    const AdapterDescriptor& a = list[i + 1];
    EXPECT_EQ(a.usbNumber, expected[i].usbNumber);
    EXPECT_EQ(a.hexAddress, expected[i].hexAddress);
    EXPECT_EQ(a.adapterType, QVL_ADAPTER_EZUSB);
    EXPECT_STREQ(a.deviceName, expected[i].name);
    EXPECT_EQ(a.deviceIndex, 0);
  }
  // The scan closes what it opened.
  held1.reset();
  std::unique_ptr<EzUsbDevice> again;
  // Opening file 0 again works only because the scan closed its own handle to that file.
  EXPECT_EQ(EzUsbDevice::Open(Bus(), "\\\\.\\ezusb-0", &again), UsbResult::Ok);
}

TEST_F(EzUsbInterfaceTest, LoadsFirmwareInTwoStagesOverTheOpenFile) {
  SimEzUsbAdapter& adapter = AddEzUsb(4);
  auto device = Interface(0);
  ASSERT_EQ(device->Open(), 0);
  ASSERT_TRUE(device->IsOpen());
  adapter.Protocol().ClearPacketLog();

  ASSERT_EQ(device->CheckFirmware(), 0);
  EXPECT_EQ(device->FirmwareVersion(), "2.67");
  EXPECT_TRUE(adapter.Protocol().FirmwareRunning());
  // The loader writes 1024-byte chunks from 0 to 6144 between the cpu1 and cpu0 writes; stage 2
  // then goes over the firmware pipe, and the version request comes last.
  EXPECT_EQ(Summary(adapter.Protocol().PacketLog()),
            "cpu1 ram@0 ram@1024 ram@2048 ram@3072 ram@4096 ram@5120 ram@6144 cpu0 fw*365 F0");
  EXPECT_EQ(events_.Codes(), std::vector<int32_t>{QVL_ADAPTER_FIRMWARE_LOADING});
  // Stage 2 is the image from 0x2000 on.
  std::vector<uint8_t> image = SimFirmwareImage::BuildEzUsb("2.67");
  std::vector<SimPacket> log = adapter.Protocol().PacketLog();
  auto firstFirmwarePacket =
      std::find_if(log.begin(), log.end(), [](const SimPacket& p) { return p.kind == SimPacket::Kind::FirmwarePipe; });
  ASSERT_NE(firstFirmwarePacket, log.end());
  EXPECT_TRUE(std::equal(firstFirmwarePacket->bytes.begin(), firstFirmwarePacket->bytes.end(), image.begin() + 0x2000));

  // With its firmware running the adapter gets two version requests and no load.
  adapter.Protocol().ClearPacketLog();
  ASSERT_EQ(device->CheckFirmware(), 0);
  // Firmware that is already running is only asked for its version, twice, and adds no second
  // loading event.
  EXPECT_EQ(Summary(adapter.Protocol().PacketLog()), "F0 F0");
  EXPECT_EQ(events_.Codes().size(), 1u);
}

TEST_F(EzUsbInterfaceTest, FirmwareMustBeAtLeast2Point67) {
  const struct {
    const char* version;
    EventCode result;
  } cases[] = {{"2.66", 100114}, {"2.67", 0}, {"3.1", 0}, {"1.99", 100114}, {"2.7", 100114}, {"10.0", 0}};
  int number = 0;
  for (const auto& c : cases) {
    // Each case adds another adapter, and earlier ones stay plugged, so each case opens the next
    // device number.
    AddEzUsb(1, true, c.version);
    auto device = Interface(number++);
    ASSERT_EQ(device->Open(), 0);
    EXPECT_EQ(device->CheckFirmware(), c.result) << c.version;
    EXPECT_EQ(device->FirmwareVersion(), c.version) << "the version text stays also when too old";
  }
}

TEST_F(EzUsbInterfaceTest, ImageIsAlwaysTakenAs0x7C00Bytes) {
  TempFolder folder;
  std::filesystem::create_directories(folder.File("EzUSB"));
  std::vector<uint8_t> full = SimFirmwareImage::BuildEzUsb("2.67");
  auto device = Interface(0, folder.Path());
  // A 20000-byte file is padded with zeros up to 0x7C00, an exact file is taken whole, and 0x9000
  // bytes are cut to 0x7C00; starting from {1, 2, 3} shows the output vector is replaced.
  const struct { size_t fileSize; } cases[] = {{20000}, {0x7C00}, {0x9000}};
  for (const auto& c : cases) {
    std::vector<uint8_t> file(c.fileSize, 0xAB);
    std::copy_n(full.begin(), std::min(c.fileSize, full.size()), file.begin());
    testing::WriteText(folder.File("EzUSB/current.bix"), std::string(file.begin(), file.end()));
    std::vector<uint8_t> image{1, 2, 3};
    ASSERT_EQ(device->ReadFirmwareFile(image), 0);
    ASSERT_EQ(image.size(), 0x7C00u) << c.fileSize;
    for (size_t i = 0; i < image.size(); ++i) {
      ASSERT_EQ(image[i], i < c.fileSize ? file[i] : 0) << c.fileSize << " at " << i;
    }
  }
  // A cut image loads without complaint (the adapter just does not start it).
  AddEzUsb(1);
  testing::WriteText(folder.File("EzUSB/current.bix"), std::string(full.begin(), full.begin() + 20000));
  ASSERT_EQ(device->Open(), 0);
  EXPECT_EQ(device->LoadFirmware(), 0);
}

TEST_F(EzUsbInterfaceTest, FailuresGiveTheirCodes) {
  TempFolder empty;
  // No device file: the handle stays closed.
  auto missing = Interface(0);
  EXPECT_EQ(missing->Open(), 100900);
  EXPECT_FALSE(missing->IsOpen());
  uint8_t packet[64] = {};
  EXPECT_NE(missing->ReadStatusPipe(packet), 0);

  SimEzUsbAdapter& adapter = AddEzUsb(1);
  auto noImage = Interface(0, empty.Path());
  ASSERT_EQ(noImage->Open(), 0);
  EXPECT_EQ(noImage->CheckFirmware(), 100902);
  noImage.reset();
  // A folder in place of the image is no image either.
  std::filesystem::create_directories(empty.File("EzUSB/current.bix"));
  auto folderImage = Interface(0, empty.Path());
  ASSERT_EQ(folderImage->Open(), 0);
  EXPECT_EQ(folderImage->CheckFirmware(), 100902);
  folderImage.reset();

  // A firmware packet that does not go through ends the load at once.
  int firmwarePackets = 0;
  adapter.Protocol().Faults().transferFault = [&](AdapterPipe pipe, const uint8_t*) {
    return pipe == AdapterPipe::Firmware && ++firmwarePackets == 100 ? UsbResult::Io : UsbResult::Ok;
  };
  auto device = Interface(0);
  ASSERT_EQ(device->Open(), 0);
  EXPECT_EQ(device->CheckFirmware(), 100907);
  EXPECT_EQ(firmwarePackets, 100);
  adapter.Protocol().Faults().transferFault = nullptr;

  // The adapter has no time stamps and takes a smaller custom telegram.
  adapter.Protocol().ClearPacketLog();
  // Both directions give the same code and send nothing to the adapter.
  EXPECT_EQ(device->SetTimestamp(true), 100910);
  EXPECT_EQ(device->SetTimestamp(false), 100910);
  EXPECT_TRUE(adapter.Protocol().PacketLog().empty());
  EXPECT_EQ(device->MaxCustomCyclicDataCount(), 12);

  Sim().Unplug(adapter);
  EXPECT_EQ(device->CheckFirmware(), 100907);
}

}  // namespace
}  // namespace quorvel
