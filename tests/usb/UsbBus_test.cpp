// The USB layer: path order, the libusb backend on a machine
// without adapters, the simulated bus's connection rules and the CyUSB-style
// device objects on top.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "platform/Clock.h"
#include "sim/SimUsbBus.h"
#include "sim/Simulator.h"
#include "usb/AdapterUsbIds.h"
#include "usb/CyUsbDevice.h"
#include "usb/LibUsbBus.h"
#include "usb/UsbPath.h"

namespace quorvel {
namespace {

// FormatUsbPath writes the bus, a dash, then the ports joined by dots: bus 3 with ports 1, 12, 4
// gives "3-1.12.4". UsbPathLess compares numbers, not text, so "1-2" comes before "1-10". A path
// comes before its own extension, the bus decides before the ports, and a path that parses comes
// before one that does not.
TEST(UsbPath, BusAndPortOrder) {
  EXPECT_EQ(FormatUsbPath(3, {1, 12, 4}), "3-1.12.4");
  const std::pair<const char*, const char*> ordered[] = {
      {"1-2", "1-10"}, {"1-2", "1-2.1"}, {"1-9.9", "2-1"}, {"1-3", "bad"}, {"1-", "1-x"},
  };
  // Each pair is checked both ways, so the order is strict: "1-" comes before "1-x" and not also
  // after it.
  for (auto [less, more] : ordered) {
    EXPECT_TRUE(UsbPathLess(less, more)) << less << " < " << more;
    EXPECT_FALSE(UsbPathLess(more, less)) << more << " < " << less;
  }
  std::vector<int> numbers;
  // Rejected forms are an empty path, no bus, no port, a dot where the dash belongs, an empty
  // port, a second dash, a non-digit bus and a seven-digit port.
  for (const char* bad : {"", "-1", "1-", "1.2", "1-2..3", "1-2-3", "x-1", "1-1234567"}) {
    EXPECT_FALSE(ParseUsbPath(bad, &numbers)) << bad;
  }
  ASSERT_TRUE(ParseUsbPath("2-1.3", &numbers));
  // The parsed numbers hold the bus first, then the ports in order.
  EXPECT_EQ(numbers, (std::vector<int>{2, 1, 3}));
}

// The udev rule the build makes lets the user open every adapter ID, with
// the vendor ID the library was built with.
TEST(AdapterUsbIds, TheUdevRuleCoversEveryAdapterId) {
  std::ifstream rule(std::string(QUORVEL_TEST_BINARY_DIR) + "/packaging/70-quorvel-adapters.rules");
  ASSERT_TRUE(rule.good());
  // Both IDs must be four lowercase hex digits and the rule must carry the uaccess tag, or the
  // line is not counted.
  const std::regex match(
      R"re(ATTR\{idVendor\}=="([0-9a-f]{4})", ATTR\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess")re");
  std::set<std::pair<long, long>> covered;
  std::string line;
  while (std::getline(rule, line)) {
    std::smatch ids;
    // On an empty line, line[0] reads the string's terminating null (defined since C++11), so
    // blank lines reach the search and match nothing; lines starting with '#' are skipped.
    if (line[0] != '#' && std::regex_search(line, ids, match)) {
      // Base-16 parsing turns the captured text into the same numbers as the constants, and the
      // set drops duplicate lines.
      covered.emplace(std::stol(ids[1], nullptr, 16), std::stol(ids[2], nullptr, 16));
    }
  }
  // The set must be equal, not just include these IDs, so a rule for an extra ID fails the test
  // too.
  EXPECT_EQ(covered, (std::set<std::pair<long, long>>{{kMakerVendorId, kFx2ProductIdWithoutFirmware},
                                                      {kMakerVendorId, kFx2ProductIdWithFirmware},
                                                      {kMakerVendorId, kEzUsbProductId}}));
}

// This machine has no adapters: the real backend finds none and opens none.
TEST(LibUsbBackend, WithoutAdaptersFindsNone) {
  LibUsbBus& bus = LibUsbBus::Instance();
  EXPECT_TRUE(bus.Enumerate(kMakerVendorId).empty());
  std::unique_ptr<UsbDeviceHandle> handle;
  // The path is well formed but no device has it; any non-Ok code passes, but the handle must stay
  // empty.
  EXPECT_NE(bus.Open("99-99.99", &handle), UsbResult::Ok);
  EXPECT_EQ(handle, nullptr);
  CyUsbDevice device(bus);
  EXPECT_EQ(device.DeviceCount(), 0);
  EXPECT_FALSE(device.Open(0));
}

// A minimal device: it accepts only request 0xA0 and stalls the rest, reads on 0x81 always time
// out, and writes complete in full; transfers counts every bulk call that reaches it.
class TestDevice final : public SimUsbDevice {
 public:
  TestDevice(uint16_t vendorId, uint16_t productId) : vendorId_(vendorId), productId_(productId) {}
  uint16_t VendorId() override { return vendorId_; }
  uint16_t ProductId() override { return productId_; }
  std::vector<UsbEndpoint> Endpoints() override {
    return {{0x81, UsbEndpoint::Bulk, 64}, {0x02, UsbEndpoint::Bulk, 64}};
  }
  // Only setting 0 exists, so any other setting gives NotFound.
  UsbResult SetAlternateSetting(uint8_t alternateSetting) override {
    return alternateSetting == 0 ? UsbResult::Ok : UsbResult::NotFound;
  }
  UsbResult VendorRequest(UsbDirection, uint8_t request, uint16_t, uint16_t, uint8_t*, uint16_t length,
                          size_t* transferred) override {
    *transferred = length;
    return request == 0xA0 ? UsbResult::Ok : UsbResult::Pipe;
  }
  UsbResult BulkTransfer(uint8_t endpoint, uint8_t*, size_t length, size_t* transferred) override {
    // The count is taken before the endpoint check, so timed-out reads are counted too.
    ++transfers;
    if (endpoint == 0x81) return UsbResult::Timeout;  // never anything to read
    *transferred = length;
    return UsbResult::Ok;
  }
  int transfers = 0;

 private:
  uint16_t vendorId_;
  uint16_t productId_;
};

// The fake clock is installed as the system clock for each test and removed afterwards, so
// time-outs are measured on it; catchUps_ counts how often the bus calls its callback.
class SimUsbBusTest : public ::testing::Test {
 protected:
  void SetUp() override { SetSystemClock(&clock_); }
  void TearDown() override { SetSystemClock(nullptr); }

  FakeClock clock_;
  std::recursive_mutex lock_;
  int catchUps_ = 0;
  // Members are built in declaration order, so lock_ and catchUps_ exist before the bus takes a
  // reference to them.
  SimUsbBus bus_{lock_, [this] { ++catchUps_; }};
};

TEST_F(SimUsbBusTest, EnumeratesOneVendorInPortOrder) {
  bus_.Plug("1-10", std::make_shared<TestDevice>(kMakerVendorId, 0x60));
  bus_.Plug("1-2", std::make_shared<TestDevice>(kMakerVendorId, 0x40));
  bus_.Plug("1-3", std::make_shared<TestDevice>(0x1234, 0x40));
  // The device from vendor 0x1234 is left out, and the two that remain come in path order, not the
  // order they were plugged in.
  std::vector<UsbDeviceInfo> found = bus_.Enumerate(kMakerVendorId);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, "1-2");
  EXPECT_EQ(found[0].productId, 0x40);
  EXPECT_EQ(found[1].path, "1-10");
  EXPECT_EQ(catchUps_, 1) << "the world catches up first";
}

TEST_F(SimUsbBusTest, OneClaimPerDeviceAndStaleHandlesAfterUnplug) {
  auto device = std::make_shared<TestDevice>(kMakerVendorId, 0x60);
  bus_.Plug("1-1", device);
  std::unique_ptr<UsbDeviceHandle> first;
  std::unique_ptr<UsbDeviceHandle> second;
  EXPECT_EQ(bus_.Open("1-9", &first), UsbResult::NotFound);
  ASSERT_EQ(bus_.Open("1-1", &first), UsbResult::Ok);
  EXPECT_EQ(bus_.Open("1-1", &second), UsbResult::Busy);
  EXPECT_TRUE(bus_.IsClaimed("1-1"));
  first.reset();
  // Dropping the only handle gives back the claim, so the same path opens again.
  ASSERT_EQ(bus_.Open("1-1", &first), UsbResult::Ok);

  uint8_t data[64] = {};
  size_t done = 0;
  EXPECT_EQ(first->BulkTransfer(0x02, data, 64, &done, kUsbTimeoutMs), UsbResult::Ok);
  EXPECT_EQ(done, 64u);
  // The test device knows only setting 0.
  EXPECT_EQ(first->SetAlternateSetting(0, 1), UsbResult::NotFound);

  bus_.Unplug("1-1");
  bus_.Plug("1-1", device);  // the same device back on the same port: a new connection
  // The handle belongs to the old connection: every call now gives NoDevice, sets done to 0 and
  // reaches no device, and its endpoint list is empty.
  EXPECT_EQ(first->BulkTransfer(0x02, data, 64, &done, kUsbTimeoutMs), UsbResult::NoDevice);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(first->VendorRequest(UsbDirection::Out, 0xA0, 0, 0, data, 1, &done, kUsbTimeoutMs), UsbResult::NoDevice);
  EXPECT_EQ(first->SetAlternateSetting(0, 0), UsbResult::NoDevice);
  EXPECT_TRUE(first->Endpoints().empty());
  // Only the one write made before the unplug reached the device.
  EXPECT_EQ(device->transfers, 1);
  EXPECT_EQ(bus_.Open("1-1", &second), UsbResult::Ok) << "the stale handle holds no claim";
}

TEST_F(SimUsbBusTest, SilentDeviceHoldsTheCallerForTheTimeOut) {
  bus_.Plug("1-1", std::make_shared<TestDevice>(kMakerVendorId, 0x60));
  std::unique_ptr<UsbDeviceHandle> handle;
  ASSERT_EQ(bus_.Open("1-1", &handle), UsbResult::Ok);
  uint8_t data[64];
  size_t done = 99;
  uint32_t start = clock_.TickMs();
  // The device times out at once, but the caller is held until the fake clock has moved the full
  // 1000 ms; done goes from 99 to 0.
  EXPECT_EQ(handle->BulkTransfer(0x81, data, 64, &done, 1000), UsbResult::Timeout);
  EXPECT_EQ(clock_.TickMs() - start, 1000u);
  EXPECT_EQ(done, 0u);
}

TEST_F(SimUsbBusTest, CyUsbDeviceNumbersTheDriversDevices) {
  bus_.Plug("1-1", std::make_shared<TestDevice>(kMakerVendorId, kEzUsbProductId));
  bus_.Plug("1-2", std::make_shared<TestDevice>(0x1234, 0x60));
  bus_.Plug("1-3", std::make_shared<TestDevice>(kMakerVendorId, 0x60));
  CyUsbDevice device(bus_);
  // Only maker devices whose product ID differs from the EZ-USB one are counted, so index 0 is the
  // device at "1-3".
  EXPECT_EQ(device.DeviceCount(), 1) << "EZ-USB adapters and other vendors are not the driver's";
  EXPECT_FALSE(device.Open(1));
  ASSERT_TRUE(device.Open(0));
  EXPECT_EQ(device.Path(), "1-3");
  EXPECT_EQ(device.VendorId(), kMakerVendorId);
  EXPECT_EQ(device.ProductId(), 0x60);
  // Index 0 is the control endpoint and the interface's endpoints follow in order, so index 2 is
  // 0x02 and index 3 is past the end.
  ASSERT_EQ(device.EndpointCount(), 3) << "the control endpoint and the two of the interface";
  EXPECT_EQ(device.Endpoint(0)->Attributes(), UsbEndpoint::Control);
  EXPECT_EQ(device.Endpoint(2)->Address(), 0x02);
  EXPECT_EQ(device.Endpoint(3), nullptr);

  uint8_t data[64] = {};
  // length is passed by reference and set again before each call, so each transfer starts from the
  // intended size.
  size_t length = 64;
  EXPECT_FALSE(device.Endpoint(0)->Transfer(data, length)) << "control transfers go through VendorRequest";
  length = 64;
  EXPECT_TRUE(device.Endpoint(2)->Transfer(data, length));
  length = 1;
  EXPECT_TRUE(device.VendorRequest(UsbDirection::Out, 0xA0, 0xE600, 0, data, length));

  // The object stays open after the unplug, but its transfers fail; only Close clears it and
  // empties its endpoint list.
  bus_.Unplug("1-3");
  EXPECT_TRUE(device.IsOpen()) << "open until closed";
  length = 64;
  EXPECT_FALSE(device.Endpoint(2)->Transfer(data, length));
  device.Close();
  EXPECT_FALSE(device.IsOpen());
  EXPECT_EQ(device.EndpointCount(), 0);
}

}  // namespace
}  // namespace quorvel
