// The libusb backend against the simulated adapters, the kernel's part played
// by the umockdev test bed: what it finds and opens, and how it reports the
// faults of real USB (stalls, time-outs, a device that goes away, a device
// that comes back under another product ID).

#include "usb/LibUsbBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/SimFirmwareImage.h"
#include "tests/support/SimulatorFixture.h"
#include "tests/support/UmockdevBed.h"
#include "usb/AdapterUsbIds.h"

namespace quorvel {
namespace {

constexpr uint8_t kCommand = SimFx2Adapter::kCommandEndpoint;
constexpr uint8_t kStatus = SimFx2Adapter::kStatusEndpoint;
constexpr uint8_t kReply = SimFx2Adapter::kReplyEndpoint;
constexpr unsigned kShortTimeoutMs = 50;

std::vector<uint8_t> Addresses(const std::vector<UsbEndpoint>& endpoints) {
  std::vector<uint8_t> addresses;
  for (const UsbEndpoint& e : endpoints) {
    EXPECT_TRUE(e.IsBulk()) << int{e.address};
    EXPECT_EQ(e.maxPacketSize, 64) << int{e.address};
    addresses.push_back(e.address);
  }
  return addresses;
}

class LibUsbOnTestBed : public testing::SimulatorFixture {
 protected:
  void SetUp() override {
    SimulatorFixture::SetUp();
    ASSERT_TRUE(testing::UmockdevBed::Preloaded())
        << "run under umockdev's preload library (LD_PRELOAD=libumockdev-preload.so.0), as CTest does";
    bed_ = std::make_unique<testing::UmockdevBed>(Sim());
  }
  void TearDown() override {
    bed_.reset();
    SimulatorFixture::TearDown();
  }

  static LibUsbBus& Host() { return LibUsbBus::Instance(); }

  std::unique_ptr<UsbDeviceHandle> Open(const std::string& path) {
    bed_->Sync();
    std::unique_ptr<UsbDeviceHandle> handle;
    EXPECT_EQ(Host().Open(path, &handle), UsbResult::Ok) << path;
    return handle;
  }

  // The simulated world is shared with the test bed's threads: the test
  // changes and reads it under the world's lock.
  static void SetFault(SimUsbAdapter& adapter, std::function<UsbResult(AdapterPipe, const uint8_t*)> fault) {
    std::lock_guard<std::recursive_mutex> guard(Sim().Mutex());
    adapter.Protocol().Faults().transferFault = std::move(fault);
  }
  static uint8_t AlternateSetting(SimEzUsbAdapter& adapter) {
    std::lock_guard<std::recursive_mutex> guard(Sim().Mutex());
    return adapter.AlternateSetting();
  }

  // One 64-byte command packet on the command pipe.
  static UsbResult Command(UsbDeviceHandle& handle, uint8_t code) {
    uint8_t packet[kUsbPacketSize] = {code};
    size_t done = 0;
    return handle.BulkTransfer(kCommand, packet, sizeof packet, &done, kUsbTimeoutMs);
  }

  std::unique_ptr<testing::UmockdevBed> bed_;
};

TEST_F(LibUsbOnTestBed, FindsAndOpensTheAdaptersAsTheSimulatedBusShowsThem) {
  AddFx2(1);
  SimEzUsbAdapter& ezUsb = AddEzUsb(2);
  AddFx2(3, true);
  bed_->Sync();

  std::vector<UsbDeviceInfo> expected = Bus().Enumerate(kMakerVendorId);
  std::vector<UsbDeviceInfo> found = Host().Enumerate(kMakerVendorId);
  ASSERT_EQ(found.size(), 3u);
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].path, expected[i].path);
    EXPECT_EQ(found[i].productId, expected[i].productId) << found[i].path;
  }
  EXPECT_EQ(found[0].productId, kFx2ProductIdWithoutFirmware);
  EXPECT_EQ(found[1].productId, kEzUsbProductId);
  EXPECT_EQ(found[2].productId, kFx2ProductIdWithFirmware);

  auto fx2 = Open("1-1");
  ASSERT_NE(fx2, nullptr);
  EXPECT_EQ(fx2->Info().productId, kFx2ProductIdWithoutFirmware);
  EXPECT_EQ(Addresses(fx2->Endpoints()), Addresses(Sim().Adapter(0)->Endpoints()));

  // The EZ-USB adapter's pipes exist in alternate setting 1 only.
  auto ez = Open("1-2");
  ASSERT_NE(ez, nullptr);
  EXPECT_TRUE(ez->Endpoints().empty());
  ASSERT_EQ(ez->SetAlternateSetting(0, 1), UsbResult::Ok);
  EXPECT_EQ(AlternateSetting(ezUsb), 1);
  EXPECT_EQ(Addresses(ez->Endpoints()), Addresses(ezUsb.AlternateSettings()[1]));
  EXPECT_EQ(ez->SetAlternateSetting(0, 2), UsbResult::NotFound);

  // One claim at a time; closing gives the interface back in setting 0.
  std::unique_ptr<UsbDeviceHandle> second;
  EXPECT_EQ(Host().Open("1-2", &second), UsbResult::Busy);
  EXPECT_EQ(second, nullptr);
  ez.reset();
  EXPECT_EQ(AlternateSetting(ezUsb), 0);
  EXPECT_NE(Open("1-2"), nullptr);
  EXPECT_EQ(Host().Open("1-9", &second), UsbResult::NotFound);
}

TEST_F(LibUsbOnTestBed, TakesTheInterfaceFromAKernelDriverAndGivesItBack) {
  AddFx2(1, true);
  bed_->BindKernelDriver("1-1", "usbtest");
  auto handle = Open("1-1");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(bed_->InterfaceDriver("1-1"), "usbfs");
  EXPECT_EQ(Command(*handle, 0xD3), UsbResult::Ok);
  handle.reset();
  EXPECT_EQ(bed_->InterfaceDriver("1-1"), "usbtest");
}

TEST_F(LibUsbOnTestBed, FaultsOfTheDeviceGiveTheirCodes) {
  struct Case {
    const char* what;
    AdapterPipe faultyPipe;
    UsbResult fault;
    uint8_t endpoint;
    UsbResult expected;
  };
  const Case cases[] = {
      {"command write stalls", AdapterPipe::Command, UsbResult::Pipe, kCommand, UsbResult::Pipe},
      {"status read stalls", AdapterPipe::Status, UsbResult::Pipe, kStatus, UsbResult::Pipe},
      {"status read fails on the wire", AdapterPipe::Status, UsbResult::Io, kStatus, UsbResult::Io},
      {"reply never comes", AdapterPipe::Reply, UsbResult::Timeout, kReply, UsbResult::Timeout},
      {"command never taken", AdapterPipe::Command, UsbResult::Timeout, kCommand, UsbResult::Timeout},
  };
  SimFx2Adapter& adapter = AddFx2(1, true);
  auto handle = Open("1-1");
  ASSERT_NE(handle, nullptr);
  for (const Case& c : cases) {
    SetFault(adapter, [&](AdapterPipe pipe, const uint8_t*) { return pipe == c.faultyPipe ? c.fault : UsbResult::Ok; });
    uint8_t packet[kUsbPacketSize] = {0xD3};
    size_t done = 99;
    EXPECT_EQ(handle->BulkTransfer(c.endpoint, packet, sizeof packet, &done, kShortTimeoutMs), c.expected) << c.what;
    EXPECT_EQ(done, 0u) << c.what;
  }
  SetFault(adapter, nullptr);

  // A vendor request the device refuses stalls the control pipe.
  uint8_t data[4] = {};
  size_t done = 99;
  EXPECT_EQ(handle->VendorRequest(UsbDirection::In, 0xB0, 0, 0, data, sizeof data, &done, kUsbTimeoutMs),
            UsbResult::Pipe);
  EXPECT_EQ(done, 0u);
  // After all of it the device still answers.
  EXPECT_EQ(Command(*handle, 0xD3), UsbResult::Ok);
  uint8_t reply[kUsbPacketSize] = {};
  ASSERT_EQ(handle->BulkTransfer(kReply, reply, sizeof reply, &done, kUsbTimeoutMs), UsbResult::Ok);
  EXPECT_EQ(reply[0], 1);
}

TEST_F(LibUsbOnTestBed, ATimedOutReadTakesNothingAndAReplyAtTheTimeOutIsKept) {
  AddFx2(5, true);
  auto handle = Open("1-1");
  ASSERT_NE(handle, nullptr);

  uint8_t reply[kUsbPacketSize] = {};
  size_t done = 99;
  EXPECT_EQ(handle->BulkTransfer(kReply, reply, sizeof reply, &done, kShortTimeoutMs), UsbResult::Timeout);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(Command(*handle, 0xD3), UsbResult::Ok);
  ASSERT_EQ(handle->BulkTransfer(kReply, reply, sizeof reply, &done, kShortTimeoutMs), UsbResult::Ok);
  EXPECT_EQ(reply[0], 5);

  // The reply is there just as the time-out cancels the read: the whole
  // packet arrived, and it is delivered.
  ASSERT_EQ(Command(*handle, 0xD3), UsbResult::Ok);
  const int discarded = bed_->Discards();
  SetFault(*Sim().Adapter(0), [&](AdapterPipe pipe, const uint8_t*) {
    return pipe == AdapterPipe::Reply && bed_->Discards() == discarded ? UsbResult::Timeout : UsbResult::Ok;
  });
  reply[0] = 0;
  EXPECT_EQ(handle->BulkTransfer(kReply, reply, sizeof reply, &done, kShortTimeoutMs), UsbResult::Ok);
  EXPECT_EQ(done, kUsbPacketSize);
  EXPECT_EQ(reply[0], 5);
  EXPECT_EQ(bed_->Discards(), discarded + 1);
}

TEST_F(LibUsbOnTestBed, ADeviceRemovedDuringABulkReadEndsItWithNoDevice) {
  SimFx2Adapter& adapter = AddFx2(1, true);
  auto handle = Open("1-1");
  ASSERT_NE(handle, nullptr);
  int before = bed_->DeviceNumber("1-1");

  // A read that waits for a reply that never comes, until the cable goes.
  std::atomic<int> replyReads{0};
  SetFault(adapter, [&](AdapterPipe pipe, const uint8_t*) {
    if (pipe == AdapterPipe::Reply) ++replyReads;
    return UsbResult::Ok;
  });
  UsbResult read = UsbResult::Ok;
  std::thread reader([&] {
    uint8_t reply[kUsbPacketSize];
    size_t done = 0;
    read = handle->BulkTransfer(kReply, reply, sizeof reply, &done, 60'000);
  });
  for (int i = 0; i < 30'000 && replyReads.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(replyReads.load(), 0) << "the read never reached the device";
  Sim().Unplug(adapter);
  reader.join();
  EXPECT_EQ(read, UsbResult::NoDevice);

  bed_->Sync();
  EXPECT_EQ(Command(*handle, 0xD3), UsbResult::NoDevice);
  EXPECT_TRUE(Host().Enumerate(kMakerVendorId).empty());
  handle.reset();

  // Plugged in again it is a new device with a new number.
  Sim().Replug(adapter);
  auto again = Open("1-1");
  ASSERT_NE(again, nullptr);
  EXPECT_NE(bed_->DeviceNumber("1-1"), before);
}

TEST_F(LibUsbOnTestBed, AFirmwareLoadBringsTheAdapterBackWithTheOtherProductIdOnTheSamePath) {
  SimFx2Config config;
  config.startRequestFails = true;
  Sim().AddFx2Adapter(config);
  auto handle = Open("1-1");
  ASSERT_NE(handle, nullptr);
  int before = bed_->DeviceNumber("1-1");

  // The controller's loader: CPU held, image written, CPU released.
  std::vector<uint8_t> image = SimFirmwareImage::BuildFx2("3.24");
  uint8_t cpu = 1;
  size_t done = 0;
  ASSERT_EQ(handle->VendorRequest(UsbDirection::Out, kAnchorLoadRequest, SimFx2Adapter::kCpuControlRegister, 0, &cpu, 1,
                                  &done, kUsbTimeoutMs),
            UsbResult::Ok);
  for (size_t offset = 0; offset < image.size(); offset += 1024) {
    auto length = static_cast<uint16_t>(std::min<size_t>(1024, image.size() - offset));
    ASSERT_EQ(handle->VendorRequest(UsbDirection::Out, kAnchorLoadRequest, static_cast<uint16_t>(offset), 0,
                                    image.data() + offset, length, &done, kUsbTimeoutMs),
              UsbResult::Ok);
    EXPECT_EQ(done, length);
  }
  // This board drops off the bus before it completes the request that
  // starts the firmware.
  cpu = 0;
  EXPECT_EQ(handle->VendorRequest(UsbDirection::Out, kAnchorLoadRequest, SimFx2Adapter::kCpuControlRegister, 0, &cpu, 1,
                                  &done, kUsbTimeoutMs),
            UsbResult::Io);

  // It leaves at once and comes back after its re-enumeration delay.
  bed_->Sync();
  EXPECT_TRUE(Host().Enumerate(kMakerVendorId).empty());
  EXPECT_EQ(Command(*handle, 0xD3), UsbResult::NoDevice);
  handle.reset();
  Advance(1500);
  bed_->Sync();
  std::vector<UsbDeviceInfo> found = Host().Enumerate(kMakerVendorId);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "1-1");
  EXPECT_EQ(found[0].productId, kFx2ProductIdWithFirmware);
  EXPECT_NE(bed_->DeviceNumber("1-1"), before);
  auto loaded = Open("1-1");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Command(*loaded, 0xD3), UsbResult::Ok);
}

}  // namespace
}  // namespace quorvel
