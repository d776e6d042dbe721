// The EZ-USB adapter's own steps: scan by device file and hex switch, the
// version request that doubles as a firmware probe, the two-stage firmware
// load over the open handle, and what the adapter does not support.

#include <cstring>
#include <filesystem>
#include <fstream>

#include "device_link/EzUsbInterface.h"
#include "sim/SimFirmwareImage.h"
#include "support/AdapterFixture.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// Each test switches the USB layer to the simulator through QUORVEL_USB and installs a fake clock.
// TearDown undoes these steps in reverse order.
class EzUsbInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QUORVEL_USB", "sim", 1);
    SetSystemClock(&clock_);
    Sim().Clear();
  }
  void TearDown() override {
    // The device is released first, so its handle goes away before the simulated adapters are
    // cleared.
    device_.reset();
    Sim().Clear();
    SetSystemClock(nullptr);
  }

  static Simulator& Sim() { return Simulator::Instance(); }

  // The version string is what the simulated firmware reports; the default "2.67" is one of the
  // versions CheckFirmware accepts in the version test.
  SimEzUsbAdapter& Add(uint8_t hexAddress, bool firmware, std::string version = "2.67") {
    SimEzUsbConfig config;
    config.adapter.hexAddress = hexAddress;
    config.firmwareRunning = firmware;
    config.firmwareVersion = std::move(version);
    return Sim().AddEzUsbAdapter(config);
  }

  // Fills in a descriptor the way a scan would. The name is copied with its terminating null.
  std::unique_ptr<EzUsbInterface> MakeDevice(int number, const std::string& folder = "") {
    AdapterDescriptor descriptor{};
    descriptor.usbNumber = number;
    descriptor.adapterType = QVL_ADAPTER_EZUSB;
    std::string name = EzUsbDevice::DeviceName(number);
    std::memcpy(descriptor.deviceName, name.c_str(), name.size() + 1);
    return std::make_unique<EzUsbInterface>(folder, descriptor, logger_);
  }

  // Each test gets its own image folder, named after the test, so images never carry over between
  // tests. The returned folder is what MakeDevice expects as its firmware folder.
  std::string WriteImage(const std::vector<uint8_t>& image) {
    fs::path folder = fs::path(QUORVEL_TEST_BINARY_DIR) / "adapter-test-firmware" /
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder / "EzUSB");
    std::ofstream(folder / "EzUSB" / "current.bix", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return folder.string();
  }

  // The context is the address of events_; only each event's code is kept.
  static int32_t Collect(intptr_t context, const EventRecord* record) {
    reinterpret_cast<std::vector<int32_t>*>(context)->push_back(record->code);
    return 0;
  }

  FakeClock clock_;
  std::vector<int32_t> events_;
  // events_ is declared before the logger, so the vector already exists when its address is taken.
  AdapterLogger logger_{0, false, &Collect, reinterpret_cast<intptr_t>(&events_)};
  std::unique_ptr<EzUsbInterface> device_;
};

// Adapters get device numbers 0 to 3 in the order they are added. The list keeps those numbers
// without closing gaps, so its second entry has number 3, not 1.
TEST_F(EzUsbInterfaceTest, ScanReadsTheHexSwitchOfEveryDeviceThatAnswers) {
  Add(10, true);
  SimEzUsbAdapter& busy1 = Add(0, false);
  SimEzUsbAdapter& busy2 = Add(3, true);
  Add(15, false);
  // Two of them are held open elsewhere and do not open for the scan.
  std::unique_ptr<UsbDeviceHandle> held1;
  std::unique_ptr<UsbDeviceHandle> held2;
  ASSERT_EQ(Sim().Bus().Open(busy1.Path(), &held1), UsbResult::Ok);
  ASSERT_EQ(Sim().Bus().Open(busy2.Path(), &held2), UsbResult::Ok);

  std::vector<AdapterDescriptor> list;
  EzUsbInterface::ScanAdapters(list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].usbNumber, 0);
  EXPECT_EQ(list[0].hexAddress, 10);
  EXPECT_STREQ(list[0].deviceName, "\\\\.\\ezusb-0");
  EXPECT_EQ(list[1].usbNumber, 3);
  EXPECT_EQ(list[1].hexAddress, 15);
  EXPECT_EQ(list[1].adapterType, QVL_ADAPTER_EZUSB);
}

TEST_F(EzUsbInterfaceTest, VersionRequestWithRunningFirmware) {
  // Versions below 2.67 return 100114, while 2.67 and 3.1 pass; the firmware version is still read
  // in every case.
  const std::pair<const char*, EventCode> cases[] = {{"2.66", 100114}, {"2.67", 0}, {"3.1", 0}, {"1.99", 100114}};
  for (auto [version, expected] : cases) {
    SCOPED_TRACE(version);
    Sim().Clear();
    SimEzUsbAdapter& adapter = Add(1, true, version);
    device_ = MakeDevice(0);
    ASSERT_EQ(device_->Open(), 0);
    EXPECT_EQ(device_->CheckFirmware(), expected);
    EXPECT_EQ(device_->FirmwareVersion(), version);
    std::vector<SimPacket> log = adapter.Protocol().PacketLog();
    // The probe and the version request are the same 0xF0 packet, and with firmware already
    // running nothing is loaded.
    ASSERT_EQ(log.size(), 2u) << "two version requests, nothing loaded";
    EXPECT_EQ(log[0].bytes, Packet({0xF0}));
    EXPECT_EQ(log[1].bytes, Packet({0xF0}));
  }
}

TEST_F(EzUsbInterfaceTest, FirmwareLoadsInTwoStagesOverTheOpenHandle) {
  SimEzUsbAdapter& adapter = Add(1, false);
  device_ = MakeDevice(0, WriteImage(SimFirmwareImage::BuildEzUsb("2.70")));
  ASSERT_EQ(device_->Open(), 0);
  ASSERT_EQ(device_->CheckFirmware(), 0);
  EXPECT_EQ(device_->FirmwareVersion(), "2.70");
  // A successful load logs exactly one event, code 300002.
  EXPECT_EQ(events_, std::vector<int32_t>{300002});
  EXPECT_EQ(adapter.AlternateSetting(), 1);

  std::vector<SimPacket> requests;
  size_t stage2Packets = 0;
  for (const SimPacket& packet : adapter.Protocol().PacketLog()) {
    if (packet.kind == SimPacket::Kind::VendorRequest) requests.push_back(packet);
    if (packet.kind == SimPacket::Kind::FirmwarePipe) ++stage2Packets;
  }
  ASSERT_GE(requests.size(), 3u);
  // Writes of 1 and then 0 to 0x7F92 open and close the run of vendor requests; stage 1 lies
  // between them.
  EXPECT_EQ(requests.front().value, 0x7F92);
  EXPECT_EQ(requests.front().bytes, std::vector<uint8_t>{1});
  EXPECT_EQ(requests.back().value, 0x7F92);
  EXPECT_EQ(requests.back().bytes, std::vector<uint8_t>{0});
  size_t stage1 = 0;
  // Each inner request's value is its RAM offset, and the offsets run contiguously from 0 up to
  // the stage 1 size.
  for (size_t i = 1; i + 1 < requests.size(); ++i) {
    EXPECT_EQ(requests[i].value, stage1) << "consecutive RAM offsets";
    stage1 += requests[i].bytes.size();
  }
  EXPECT_EQ(stage1, SimFirmwareImage::kEzUsbStage1Size);
  EXPECT_EQ(stage2Packets, 365u);

  // The handle stays: the adapter answers on it at once.
  ASSERT_EQ(device_->ReadToken(), 0);
}

TEST_F(EzUsbInterfaceTest, ImageFileIsPaddedOrCut) {
  SimEzUsbAdapter& adapter = Add(1, false);
  const std::vector<uint8_t> full = SimFirmwareImage::BuildEzUsb("2.67");
  struct Case {
    size_t fileSize;
    bool runs;  // a cut stage 2 does not run, but the load itself has nothing to complain about
  };
  // A 20000-byte file is shorter than 0x7C00 and gets padded with zeros. The longer file is cut at
  // 0x7C00, dropping the 0xAB bytes that resize appended.
  for (Case c : {Case{20000, false}, Case{0x7C00 + 500, true}}) {
    SCOPED_TRACE(c.fileSize);
    std::vector<uint8_t> file = full;
    file.resize(c.fileSize, 0xAB);
    device_ = MakeDevice(0, WriteImage(file));
    std::vector<uint8_t> image;
    ASSERT_EQ(device_->ReadFirmwareFile(image), 0);
    ASSERT_EQ(image.size(), 0x7C00u);
    size_t kept = std::min<size_t>(c.fileSize, 0x7C00);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + static_cast<long>(kept), file.begin()));
    EXPECT_TRUE(std::all_of(image.begin() + static_cast<long>(kept), image.end(), [](uint8_t b) { return b == 0; }));
    ASSERT_EQ(device_->Open(), 0);
    EXPECT_EQ(device_->LoadFirmware(), 0);
    EXPECT_EQ(adapter.Protocol().FirmwareRunning(), c.runs);
  }
  // With no image to read, the load fails with 100902.
  device_ = MakeDevice(0, "/nonexistent");
  ASSERT_EQ(device_->Open(), 0);
  EXPECT_EQ(device_->LoadFirmware(), 100902);
}

TEST_F(EzUsbInterfaceTest, WhatTheAdapterDoesNotSupport) {
  SimEzUsbAdapter& adapter = Add(1, true);
  device_ = MakeDevice(0);
  ASSERT_EQ(device_->Open(), 0);
  // Both directions return 100910 without sending a packet.
  EXPECT_EQ(device_->SetTimestamp(true), 100910);
  EXPECT_EQ(device_->SetTimestamp(false), 100910);
  EXPECT_TRUE(adapter.Protocol().PacketLog().empty()) << "nothing is sent";
  EXPECT_EQ(device_->MaxCustomCyclicDataCount(), 12);

  // Only one adapter is simulated, so device number 1 fails to open with 100900.
  EXPECT_EQ(MakeDevice(1)->Open(), 100900) << "no second device";
  // A name parses only with the full device prefix and a number from 0 to 15; anything else gives
  // -1.
  EXPECT_EQ(EzUsbDevice::DeviceNumber("\\\\.\\ezusb-15"), 15);
  EXPECT_EQ(EzUsbDevice::DeviceNumber("\\\\.\\ezusb-16"), -1);
  EXPECT_EQ(EzUsbDevice::DeviceNumber("ezusb-1"), -1);
}

}  // namespace
}  // namespace quorvel::testing
