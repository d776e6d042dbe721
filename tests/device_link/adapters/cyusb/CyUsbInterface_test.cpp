// The FX2 adapter's own steps: endpoint selection, the firmware version
// check, the firmware load with re-enumeration, and the scan that numbers
// adapters; and how an adapter follows the scan list: the list is updated
// after a firmware load, and an adapter opens at the device number the list
// holds.

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "device_link/adapters/AdapterScan.h"
#include "device_link/adapters/ScannedAdapters.h"
#include "device_link/adapters/cyusb/CyUsbInterface.h"
#include "sim/SimFirmwareImage.h"
#include "tests/support/AdapterFixture.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/SimulatorFixture.h"
#include "tests/support/TempFolder.h"
#include "usb/AdapterUsbIds.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// A device on the maker's vendor ID that is no adapter.
class ForeignDevice final : public SimUsbDevice {
 public:
  // The endpoints are returned exactly as given, so a test decides the layout that endpoint
  // selection sees.
  explicit ForeignDevice(std::vector<UsbEndpoint> endpoints, uint16_t productId = 0x99)
      : endpoints_(std::move(endpoints)), productId_(productId) {}
  uint16_t VendorId() override { return kMakerVendorId; }
  uint16_t ProductId() override { return productId_; }
  std::vector<UsbEndpoint> Endpoints() override { return endpoints_; }
  UsbResult SetAlternateSetting(uint8_t) override { return UsbResult::Ok; }
  // Every vendor request fails with Pipe and every bulk transfer times out, so no exchange with
  // this device ever succeeds and a scan cannot take it for an adapter.
  UsbResult VendorRequest(UsbDirection, uint8_t, uint16_t, uint16_t, uint8_t*, uint16_t, size_t*) override {
    return UsbResult::Pipe;
  }
  UsbResult BulkTransfer(uint8_t, uint8_t*, size_t, size_t*) override { return UsbResult::Timeout; }

 private:
  std::vector<UsbEndpoint> endpoints_;
  uint16_t productId_;
};

// Builds one endpoint per (address, type) pair, giving each the same third field 64.
std::vector<UsbEndpoint> Endpoints(std::initializer_list<std::pair<uint8_t, uint8_t>> list) {
  std::vector<UsbEndpoint> endpoints;
  for (auto [address, type] : list) endpoints.push_back({address, type, 64});
  return endpoints;
}

// Configure copies these fields into the simulated FX2 only when it runs, so a test that changes a
// field calls TearDown and then SetUp before using the device.
class CyUsbInterfaceTest : public AdapterFixture {
 protected:
  void Configure(SimFx2Config& config) override {
    config.firmwareRunning = firmwareRunning_;
    config.firmwareVersion = version_;
    config.reenumerationDelayMs = reenumerationDelayMs_;
    config.startRequestFails = startRequestFails_;
  }

  // Each test gets its own folder named after the test, so images never mix between tests; the
  // folder is returned rather than the file, because the adapter is given a folder and looks for
  // CyUSB/current.bin inside it.
  std::string WriteImage(const std::vector<uint8_t>& image) {
    fs::path folder = fs::path(QUORVEL_TEST_BINARY_DIR) / "adapter-test-firmware" /
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder / "CyUSB");
    std::ofstream(folder / "CyUSB" / "current.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return folder.string();
  }

  // Filters the packet log down to vendor requests; an empty result shows that no firmware load
  // was attempted.
  std::vector<SimPacket> VendorRequests() {
    std::vector<SimPacket> requests;
    for (const SimPacket& packet : Protocol().PacketLog()) {
      if (packet.kind == SimPacket::Kind::VendorRequest) requests.push_back(packet);
    }
    return requests;
  }

  bool firmwareRunning_ = true;
  std::string version_ = "3.24";
  uint32_t reenumerationDelayMs_ = 1500;
  bool startRequestFails_ = false;
};

class CyUsbFirmwareTest : public CyUsbInterfaceTest {
 protected:
  void SetUp() override {
    // This has to be set before the base SetUp runs Configure; the simulated adapter then starts
    // without firmware, and CheckFirmware must load it.
    firmwareRunning_ = false;
    CyUsbInterfaceTest::SetUp();
  }
};

// The cases show the version is compared as numbers, major part first and then minor: "3.5" fails
// because 5 < 24 and "10.01" passes because 10 > 3, the reverse of what a text comparison would
// give.
TEST_F(CyUsbInterfaceTest, VersionCheck) {
  const std::pair<const char*, EventCode> cases[] = {
      {"3.23", 100115}, {"3.24", 0}, {"4.0", 0}, {"3.5", 100115}, {"2.99", 100115}, {"10.01", 0},
  };
  for (auto [version, expected] : cases) {
    SCOPED_TRACE(version);
    Protocol().StartFirmware(version);
    EXPECT_EQ(device_->CheckFirmware(), expected);
    EXPECT_EQ(device_->FirmwareVersion(), version) << "the text stays set also when the check fails";
  }
  EXPECT_TRUE(VendorRequests().empty()) << "running firmware is not loaded again";
  EXPECT_EQ(Protocol().Commands().back().bytes, Packet({0xF0}));
}

TEST_F(CyUsbFirmwareTest, LoadRunsTheImageAndReopensTheAdapter) {
  // A 2500-byte image goes out in 1024-byte writes at 0, 1024 and 2048, and the last write is 2500
  // - 2048 = 452 bytes, which matches the table below.
  std::vector<uint8_t> image = SimFirmwareImage::BuildFx2("3.24", 2500);
  device_ = MakeDevice(WriteImage(image));
  ASSERT_EQ(device_->Open(), 0);
  events_.Clear();
  uint32_t start = clock_.TickMs();

  ASSERT_EQ(device_->CheckFirmware(), 0);
  EXPECT_EQ(device_->FirmwareVersion(), "3.24");
  EXPECT_EQ(EventCodes(), std::vector<int32_t>{300002});
  // The fake clock measures the wait: at least 5000 ms pass even though the simulated adapter
  // returns after the configured 1500 ms.
  EXPECT_GE(clock_.TickMs() - start, 5000u) << "the wait for the re-enumeration";
  EXPECT_TRUE(device_->IsOpen());
  EXPECT_EQ(sim_->ProductId(), kFx2ProductIdWithFirmware);
  EXPECT_EQ(sim_->Reenumerations(), 1);

  struct Expected {
    uint16_t value;
    size_t length;
  };
  // The same value 0xE600 is written before and after the image: a 1 before the first chunk and a
  // 0 after the last one, as the two checks below require.
  const Expected expected[] = {{0xE600, 1}, {0, 1024}, {1024, 1024}, {2048, 452}, {0xE600, 1}};
  std::vector<SimPacket> requests = VendorRequests();
  ASSERT_EQ(requests.size(), std::size(expected));
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].request, 0xA0);
    EXPECT_EQ(requests[i].value, expected[i].value);
    EXPECT_EQ(requests[i].index, 0);
    EXPECT_EQ(requests[i].bytes.size(), expected[i].length);
  }
  EXPECT_EQ(requests.front().bytes, std::vector<uint8_t>{1});
  EXPECT_EQ(requests.back().bytes, std::vector<uint8_t>{0});
  // Only the first image.size() bytes of the simulated RAM are compared.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), sim_->Ram().begin()));

  // The reopened adapter works: it answers the protocol.
  ASSERT_EQ(device_->ReadToken(), 0);
  // Reading the token through the reopened handle shows that it talks to the re-enumerated device.
  EXPECT_EQ(device_->token, 31);
}

TEST_F(CyUsbFirmwareTest, AStartRequestCutOffByTheReenumerationIsNoFailure) {
  // TearDown and SetUp rebuild the simulator so that Configure applies the failing start request;
  // the load still counts as a success because the adapter re-enumerates once and is open
  // afterwards.
  startRequestFails_ = true;
  TearDown();
  SetUp();
  device_ = MakeDevice(WriteImage(SimFirmwareImage::BuildFx2("3.24")));
  ASSERT_EQ(device_->Open(), 0);
  EXPECT_EQ(device_->CheckFirmware(), 0);
  EXPECT_EQ(device_->FirmwareVersion(), "3.24");
  EXPECT_EQ(sim_->Reenumerations(), 1);
  EXPECT_TRUE(device_->IsOpen());
}

TEST_F(CyUsbFirmwareTest, LoadFailures) {
  std::vector<uint8_t> corrupt = SimFirmwareImage::BuildFx2("3.24");
  // XOR with 0xFF flips every bit of one byte at offset 100, so the image no longer matches what
  // was built.
  corrupt[100] ^= 0xFF;
  struct Case {
    const char* what;
    std::vector<uint8_t> image;  // empty: no file
    uint32_t reenumerationDelayMs;
    EventCode expected;
    bool openAfter;
  };
  // Each case rebuilds the simulator with its own re-enumeration delay; only the 6000 ms case,
  // where the adapter does not return in time, leaves the interface closed.
  const Case cases[] = {
      {"no image file", {}, 1500, 100902, true},
      {"firmware too old", SimFirmwareImage::BuildFx2("3.23"), 1500, 100115, true},
      {"an image the adapter does not run", corrupt, 1500, 100907, true},
      {"the adapter does not come back in time", SimFirmwareImage::BuildFx2("3.24"), 6000, 100901, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reenumerationDelayMs_ = c.reenumerationDelayMs;
    TearDown();
    SetUp();
    // An empty image in the table means no file at all: the adapter is given a folder path that
    // does not exist.
    device_ = MakeDevice(c.image.empty() ? std::string("/nonexistent") : WriteImage(c.image));
    ASSERT_EQ(device_->Open(), 0);
    EXPECT_EQ(device_->CheckFirmware(), c.expected);
    EXPECT_EQ(device_->IsOpen(), c.openAfter);
  }
}

TEST_F(CyUsbInterfaceTest, SetTimestampSwitchesTheAdapterAndTheFlag) {
  ASSERT_EQ(device_->SetTimestamp(true), 0);
  EXPECT_EQ(device_->timestampEnabled, 1);
  EXPECT_TRUE(Protocol().TimestampsOn());
  Sim().Unplug(*sim_);
  // The unplug makes the write fail, and timestampEnabled keeps its earlier value, so the flag
  // changes only after a write succeeds.
  EXPECT_EQ(device_->SetTimestamp(false), 100907);
  EXPECT_EQ(device_->timestampEnabled, 1) << "unchanged after a failed write";
}

TEST(CyUsbEndpoints, SelectionNeedsSixBulkEndpoints) {
  // This test uses no fixture, so it selects the simulator backend and installs the fake clock
  // itself, and it undoes both at the end so later tests do not inherit them.
  setenv("QUORVEL_USB", "sim", 1);
  FakeClock clock;
  SetSystemClock(&clock);
  Simulator& sim = Simulator::Instance();
  sim.Clear();
  constexpr uint8_t kBulk = UsbEndpoint::Bulk;
  constexpr uint8_t kInterrupt = UsbEndpoint::Interrupt;
  struct Case {
    const char* what;
    std::vector<UsbEndpoint> endpoints;
    EventCode expected;
    std::vector<uint8_t> order;
  };
  // IN endpoints (high address bit set) come before OUT endpoints: 0x02, 0x81, 0x04, 0x83, 0x86,
  // 0x08 gives 0x81, 0x83, 0x86, then 0x02, 0x04, 0x08. Five endpoints, or any endpoint that is
  // not bulk, fails the selection.
  const Case cases[] = {
      {"six bulk endpoints, IN group first",
       Endpoints({{0x02, kBulk}, {0x81, kBulk}, {0x04, kBulk}, {0x83, kBulk}, {0x86, kBulk}, {0x08, kBulk}}),
       0,
       {0x81, 0x83, 0x86, 0x02, 0x04, 0x08}},
      {"five endpoints",
       Endpoints({{0x02, kBulk}, {0x81, kBulk}, {0x04, kBulk}, {0x83, kBulk}, {0x86, kBulk}}),
       100920,
       {}},
      {"an interrupt endpoint",
       Endpoints({{0x02, kBulk}, {0x81, kInterrupt}, {0x04, kBulk}, {0x83, kBulk}, {0x86, kBulk}, {0x08, kBulk}}),
       100920,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case plugs its own device and opens device index 0.
    sim.Bus().Plug("1-1", std::make_shared<ForeignDevice>(c.endpoints));
    CyUsbDevice device(sim.Bus());
    ASSERT_TRUE(device.Open(0));
    // The vector starts with one null entry; because each case expects exactly the selected
    // endpoints, and none on failure, the selection must replace the vector's contents rather than
    // add to them.
    std::vector<CyUsbEndpoint*> selected{nullptr};
    EXPECT_EQ(CyUsbInterface::SelectBulkEndpoints(&device, selected), c.expected);
    std::vector<uint8_t> order;
    for (CyUsbEndpoint* endpoint : selected) {
      order.push_back(endpoint->Address());
      EXPECT_EQ(endpoint->TimeoutMs(), 1000u);
    }
    EXPECT_EQ(order, c.order);
  }
  std::vector<CyUsbEndpoint*> selected;
  // A null device gives its own code, different from the code for an unusable endpoint layout.
  EXPECT_EQ(CyUsbInterface::SelectBulkEndpoints(nullptr, selected), 100503);

  AdapterLogger logger(0, false, nullptr, 0);
  AdapterDescriptor descriptor{};
  descriptor.adapterType = QVL_ADAPTER_CYUSB;
  CyUsbInterface adapter("", descriptor, logger);
  EXPECT_EQ(adapter.Open(), 100900) << "the device at index 0 has no usable endpoints";
  EXPECT_FALSE(adapter.IsOpen());
  // A device index with no device behind it gives the same open failure as a device whose
  // endpoints are unusable.
  descriptor.deviceIndex = 5;
  CyUsbInterface missing("", descriptor, logger);
  EXPECT_EQ(missing.Open(), 100900);
  sim.Clear();
  SetSystemClock(nullptr);
}

class CyUsbScanTest : public ::testing::Test {
 protected:
  // The simulator is cleared both before and after each test because it is a process-wide
  // singleton shared with the other tests.
  void SetUp() override {
    setenv("QUORVEL_USB", "sim", 1);
    SetSystemClock(&clock_);
    Sim().Clear();
  }
  void TearDown() override {
    Sim().Clear();
    SetSystemClock(nullptr);
  }
  static Simulator& Sim() { return Simulator::Instance(); }

  // The tests below show that a stored value is the USB number plus one, while 0x00 and 0xFF both
  // leave an adapter unnumbered.
  SimFx2Adapter& Add(uint8_t hexAddress, uint8_t stored, bool firmware = true) {
    SimFx2Config config;
    config.firmwareRunning = firmware;
    config.adapter.hexAddress = hexAddress;
    config.adapter.storedUsbNumber = stored;
    return Sim().AddFx2Adapter(config);
  }

  struct Found {
    int32_t usbNumber;
    int32_t hexAddress;
    int32_t deviceIndex;
    bool operator==(const Found&) const = default;
  };

  // Turns the scan result into comparable triples and checks that every entry is typed as a CyUSB
  // adapter.
  std::vector<Found> Scan() {
    std::vector<AdapterDescriptor> list;
    CyUsbInterface::ScanAdapters(list);
    std::vector<Found> found;
    for (const AdapterDescriptor& d : list) {
      EXPECT_EQ(d.adapterType, QVL_ADAPTER_CYUSB);
      found.push_back({d.usbNumber, d.hexAddress, d.deviceIndex});
    }
    return found;
  }

  FakeClock clock_;
};

// Both adapters start unnumbered and get 0 and 1, stored as 1 and 2; the first adapter's last
// command carries its stored 1. Two adapters with two replies of 100 ms each make 400 ms. A second
// scan finds the same numbers.
TEST_F(CyUsbScanTest, AdaptersWithoutANumberGetTheSmallestFreeOne) {
  SimFx2Adapter& first = Add(4, 0xFF);
  SimFx2Adapter& second = Add(9, 0x00, false);
  uint32_t start = clock_.TickMs();
  EXPECT_EQ(Scan(), (std::vector<Found>{{0, 4, 0}, {1, 9, 1}}));
  EXPECT_EQ(clock_.TickMs() - start, 400u) << "two replies of 100 ms per adapter";
  EXPECT_EQ(first.Protocol().StoredUsbNumber(), 1);
  EXPECT_EQ(second.Protocol().StoredUsbNumber(), 2);
  EXPECT_EQ(first.Protocol().Commands().back().bytes, Packet({0xD8, 1}));
  EXPECT_EQ(Scan(), (std::vector<Found>{{0, 4, 0}, {1, 9, 1}})) << "the numbers are kept";
}

// Stored values 1 and 4 take USB numbers 0 and 3, so the unnumbered adapter at HEX 4 gets 1, the
// smallest number still free.
TEST_F(CyUsbScanTest, StoredNumbersAreTaken) {
  Add(4, 0xFF);
  Add(5, 1);  // USB number 0
  Add(6, 4);
  EXPECT_EQ(Scan(), (std::vector<Found>{{1, 4, 0}, {0, 5, 1}, {3, 6, 2}}));
}

// The held adapter's stored number cannot be read, so a new number could clash with it; the scan
// then lists nothing and gives the fresh adapter no number until the handle is released.
TEST_F(CyUsbScanTest, NoNumberIsHandedOutWhileADeviceIsHeldElsewhere) {
  SimFx2Adapter& held = Add(4, 1);  // USB number 0, read by nobody while held
  SimFx2Adapter& fresh = Add(9, 0xFF);
  std::unique_ptr<UsbDeviceHandle> handle;
  ASSERT_EQ(Sim().Bus().Open(held.Path(), &handle), UsbResult::Ok);
  EXPECT_EQ(Scan(), (std::vector<Found>{}));
  EXPECT_EQ(fresh.Protocol().StoredUsbNumber(), 0xFF) << "number 0 is the held adapter's";
  handle.reset();
  EXPECT_EQ(Scan(), (std::vector<Found>{{0, 4, 0}, {1, 9, 1}}));
}

TEST_F(CyUsbScanTest, DevicesThatAreNoAdapterOrDoNotAnswerAreSkipped) {
  constexpr uint8_t kBulk = UsbEndpoint::Bulk;
  // The foreign device at "1-0" takes device index 0, so the answering adapter is device 1. The
  // adapter whose replies time out is skipped, and the EZ-USB adapter does not appear in a CyUSB
  // scan.
  Sim().Bus().Plug("1-0",
                   std::make_shared<ForeignDevice>(Endpoints(
                       {{0x01, kBulk}, {0x81, kBulk}, {0x02, kBulk}, {0x84, kBulk}, {0x06, kBulk}, {0x88, kBulk}})));
  Add(4, 0xFF);
  SimFx2Adapter& silent = Add(5, 0xFF);
  silent.Protocol().Faults().transferFault = [](AdapterPipe pipe, const uint8_t*) {
    return pipe == AdapterPipe::Reply ? UsbResult::Timeout : UsbResult::Ok;
  };
  SimEzUsbConfig ez;
  ez.firmwareRunning = true;
  Sim().AddEzUsbAdapter(ez);
  EXPECT_EQ(Scan(), (std::vector<Found>{{0, 4, 1}})) << "numbered on its own device number";
}

class CyUsbScanListTest : public SimulatorFixture {
 protected:
  // The interface of the listed adapter with this HEX address, as a
  // selection creates it.
  std::unique_ptr<CyUsbInterface> Listed(int32_t hexAddress, std::string folder = Simulator::FirmwareFolder()) {
    // Builds the interface from the entry in ScannedAdapters, so it starts with the same
    // descriptor a selection would give it.
    for (const auto& adapter : ScannedAdapters::Instance().List()) {
      if (adapter.hexAddress == hexAddress) {
        return std::make_unique<CyUsbInterface>(std::move(folder), adapter, events_.Logger());
      }
    }
    ADD_FAILURE() << "HEX address " << hexAddress << " not listed";
    return nullptr;
  }

  EventRecorder events_;
};

// Adapter 2 starts at device index 1. Once adapter 1 is unplugged, the re-enumerated adapter comes
// back at index 0; both its own descriptor and the scan list entry, found by its USB number, must
// follow it there.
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
  // The other adapter opens at index 0 while this one is away, because the list was updated when
  // this adapter dropped off the bus.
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

  // Moving the fake clock past the 8000 ms delay lets the simulator finish the late
  // re-enumeration, which shows the adapter does come back later.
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
  // The CPU never being held in reset shows the load stopped before anything went to the adapter.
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
      {"65537 bytes", [&] { WriteText(image, std::string(0x10001, '\0')); }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(image.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    // Removes whatever the previous case left at the image path (a file, a folder or a FIFO)
    // before the next case creates its own.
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
  WriteText(image, std::string(good.begin(), good.end()));
  auto largest = Listed(1, bad.Path());
  std::vector<uint8_t> read;
  EXPECT_EQ(largest->ReadFirmwareFile(read), 0);
  EXPECT_EQ(read, good);
  largest.reset();

  auto device = Listed(1);
  // Unplugged before Open, the interface reports the open failure, stays closed, and cannot read
  // status.
  Sim().Unplug(adapter);
  EXPECT_EQ(device->Open(), 100900);
  EXPECT_FALSE(device->IsOpen());
  AdapterStatus status;
  EXPECT_FALSE(device->ReadAdapterStatus(status));
}

}  // namespace
}  // namespace quorvel::testing
