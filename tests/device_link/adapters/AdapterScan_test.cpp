/*
 * Checks how a scan of the simulated bus lists adapters. EZ-USB adapters come first, in port
 * order. FX2 (CyUSB) adapters are ordered by the USB number each stores, and unnumbered ones get
 * the free numbers, which the scan writes back. Plug adds adapters to the simulator in port order
 * before a scan, Names reduces the resulting list to one comparable string, and StoredNumbers
 * reads the stored bytes back. The exported functions are then checked for copying the list into
 * caller arrays.
 */
#include "device_link/adapters/AdapterScan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_link/adapters/ScannedAdapters.h"
#include "quorvel.h"
#include "tests/support/SimulatorFixture.h"

namespace quorvel {
namespace {

// An adapter to plug in: "Ez<hex>" or "Cy<hex>:<stored byte>".
struct Plugged {
  // True plugs an EZ-USB adapter, for which stored is not used.
  bool ez;
  uint8_t hexAddress;
  uint8_t stored = 0xFF;  // the FX2 adapter's stored USB number plus 1
};

// "Ez0/h5 Cy1/h2#0": kind, USB number, HEX address and, for CyUSB adapters,
// the driver's device number.
std::string Names(const std::vector<AdapterDescriptor>& list) {
  std::string text;
  for (const auto& a : list) {
    if (!text.empty()) text += ' ';
    text += (a.adapterType == QVL_ADAPTER_EZUSB ? "Ez" : "Cy") + std::to_string(a.usbNumber) + "/h" +
            std::to_string(a.hexAddress);
    if (a.adapterType == QVL_ADAPTER_CYUSB) text += "#" + std::to_string(a.deviceIndex);
  }
  return text;
}

class AdapterScanTest : public testing::SimulatorFixture {
 protected:
  void Plug(const std::vector<Plugged>& adapters) {
    for (const auto& a : adapters) {
      if (a.ez) {
        SimEzUsbConfig config;
        config.adapter.hexAddress = a.hexAddress;
        Sim().AddEzUsbAdapter(config);
      } else {
        SimFx2Config config;
        config.adapter.hexAddress = a.hexAddress;
        config.adapter.storedUsbNumber = a.stored;
        Sim().AddFx2Adapter(config);
      }
    }
  }

  // The stored byte of each FX2 adapter after the scan, in port order.
  std::vector<int> StoredNumbers() {
    std::vector<int> stored;
    // Only FX2 adapters carry a stored byte, so EZ-USB adapters are skipped.
    for (SimUsbAdapter* adapter : Sim().Adapters()) {
      if (adapter->AdapterKind() == SimUsbAdapter::Kind::Fx2) stored.push_back(adapter->Protocol().StoredUsbNumber());
    }
    return stored;
  }
};

TEST_F(AdapterScanTest, OrderAndNumbering) {
  // In the gap case the stored bytes 4 and 2 hold numbers 3 and 1. The unnumbered adapters at HEX
  // 1, 3 and 5 get 0, 2 and 4 in port order and store them plus 1, giving 1, 4, 3, 2, 5. The
  // number after '#' follows port order among CyUSB adapters.
  const struct {
    const char* name;
    std::vector<Plugged> adapters;  // in port order
    const char* scanned;
    std::vector<int> stored;  // FX2 adapters afterwards
  } cases[] = {
      {"none", {}, "", {}},
      {"0xFF and 0 are numbered 1 and 2", {{false, 3, 0xFF}, {false, 4, 0}}, "Cy0/h3#0 Cy1/h4#1", {1, 2}},
      {"a stored 1 is taken: the next gets 2", {{false, 3, 0xFF}, {false, 4, 1}}, "Cy0/h4#1 Cy1/h3#0", {2, 1}},
      {"numbers fill the gaps between taken ones",
       {{false, 1, 0}, {false, 2, 4}, {false, 3, 0xFF}, {false, 4, 2}, {false, 5, 0}},
       "Cy0/h1#0 Cy1/h4#3 Cy2/h3#2 Cy3/h2#1 Cy4/h5#4",
       {1, 4, 3, 2, 5}},
      {"mixed kinds: EZ-USB first, each kind by number",
       {{false, 7, 3}, {true, 5}, {false, 9, 0xFF}, {true, 2}, {false, 1, 1}},
       "Ez0/h5 Ez1/h2 Cy0/h1#2 Cy1/h9#1 Cy2/h7#0",
       {3, 2, 1}},
      {"twice the same stored number: both keep it, in scan order",
       {{false, 6, 2}, {false, 8, 2}},
       "Cy1/h6#0 Cy1/h8#1",
       {2, 2}},
  };
  for (const auto& c : cases) {
    Sim().Clear();
    Plug(c.adapters);
    // ScanAdapters returns the number of adapters found.
    EXPECT_EQ(ScanAdapters(), static_cast<int32_t>(c.adapters.size())) << c.name;
    EXPECT_EQ(Names(ScannedAdapters::Instance().List()), c.scanned) << c.name;
    EXPECT_EQ(StoredNumbers(), c.stored) << c.name;
  }
}

TEST_F(AdapterScanTest, ScanExportsCopyTheList) {
  Plug({{false, 3, 2}, {true, 12}});
  ASSERT_EQ(QVL_ScanUSB(), 2);

  AdapterDescriptor array[3];
  // The 0x55 fill makes any untouched slot read as 0x55555555.
  std::memset(array, 0x55, sizeof array);
  EXPECT_EQ(QVL_ScanAdapter(3, array), 0);
  EXPECT_EQ(Names({array[0], array[1]}), "Ez0/h12 Cy1/h3#0");
  EXPECT_STREQ(array[0].deviceName, "\\\\.\\ezusb-0");
  EXPECT_EQ(array[2].usbNumber, 0x55555555) << "beyond the list nothing is written";
  std::memset(array, 0x55, sizeof array);
  EXPECT_EQ(QVL_ScanAdapter(1, array), 0);
  EXPECT_EQ(array[1].usbNumber, 0x55555555);

  // The VEE array takes three values per adapter: type, USB number, HEX address. Count is in
  // values, so 9 and 6 fit both adapters, 5 fits only the first, and 2 fits none yet still returns
  // 0; 0 or less gives 100502.
  const struct {
    int32_t count;
    EventCode result;
    std::vector<int32_t> written;
  } cases[] = {
      {9, 0, {1, 0, 12, 2, 1, 3, -7, -7, -7}},           {6, 0, {1, 0, 12, 2, 1, 3, -7, -7, -7}},
      {5, 0, {1, 0, 12, -7, -7, -7, -7, -7, -7}},        {2, 0, {-7, -7, -7, -7, -7, -7, -7, -7, -7}},
      {0, 100502, {-7, -7, -7, -7, -7, -7, -7, -7, -7}}, {-3, 100502, {-7, -7, -7, -7, -7, -7, -7, -7, -7}},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> values(9, -7);
    EXPECT_EQ(QVL_ScanAdapter_VEE(c.count, values.data()), c.result) << c.count;
    EXPECT_EQ(values, c.written) << c.count;
  }
  // A null array gives 100503 from both exports.
  EXPECT_EQ(QVL_ScanAdapter_VEE(3, nullptr), 100503);
  EXPECT_EQ(QVL_ScanAdapter(1, nullptr), 100503);
  EXPECT_EQ(QVL_ScanAdapter(0, array), 100502);

  // A new scan replaces the list as a whole.
  Sim().Clear();
  EXPECT_EQ(QVL_ScanUSB(), 0);
  // After an empty scan nothing is written, and the call still returns 0.
  std::vector<int32_t> values(3, -7);
  EXPECT_EQ(QVL_ScanAdapter_VEE(3, values.data()), 0);
  EXPECT_EQ(values, std::vector<int32_t>(3, -7));
}

TEST_F(AdapterScanTest, DefaultScenarioHasOneAdapterWithoutFirmware) {
  // Reset brings back the simulator's default scenario, which the scan lists as one CyUSB adapter
  // at HEX 1.
  Sim().Reset();
  EXPECT_EQ(QVL_ScanUSB(), 1);
  EXPECT_EQ(Names(ScannedAdapters::Instance().List()), "Cy0/h1#0");
}

}  // namespace
}  // namespace quorvel
