#include "device_link/adapters/ScannedAdapters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

AdapterDescriptor Adapter(int32_t type, int32_t usbNumber, int32_t hexAddress = 0, uint8_t deviceIndex = 0) {
  AdapterDescriptor adapter{};
  adapter.adapterType = type;
  adapter.usbNumber = usbNumber;
  adapter.hexAddress = hexAddress;
  adapter.deviceIndex = deviceIndex;
  return adapter;
}

// "Ez0 Cy1" style: type and USB number of each entry, and the HEX address
// when it tells equal entries apart.
std::string Names(const std::vector<AdapterDescriptor>& list) {
  std::string text;
  for (const auto& a : list) {
    if (!text.empty()) text += ' ';
    text += (a.adapterType == QVL_ADAPTER_EZUSB ? "Ez" : "Cy") + std::to_string(a.usbNumber);
    if (a.hexAddress != 0) text += "/h" + std::to_string(a.hexAddress);
  }
  return text;
}

TEST(ScannedAdaptersOrder, EzUsbFirstThenByUsbNumber) {
  const struct {
    std::vector<AdapterDescriptor> found;
    const char* order;
  } cases[] = {
      {{Adapter(1, 3), Adapter(1, 0), Adapter(2, 1), Adapter(2, 0)}, "Ez0 Ez3 Cy0 Cy1"},
      // A CyUSB adapter with a smaller number never comes before an EZ-USB one.
      {{Adapter(2, 0), Adapter(1, 3)}, "Ez3 Cy0"},
      {{Adapter(2, 0), Adapter(1, 15), Adapter(2, 253), Adapter(1, 0), Adapter(2, 7)}, "Ez0 Ez15 Cy0 Cy7 Cy253"},
      // Equal in type and number: the scan's order stays.
      {{Adapter(2, 4, 9), Adapter(2, 4, 1), Adapter(1, 2), Adapter(2, 4, 5)}, "Ez2 Cy4/h9 Cy4/h1 Cy4/h5"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    ScannedAdapters list;
    list.Store(c.found);
    EXPECT_EQ(Names(list.List()), c.order);
    EXPECT_EQ(list.Size(), c.found.size());
  }
}

TEST(ScannedAdaptersOrder, ComparisonIsAStrictWeakOrdering) {
  std::vector<AdapterDescriptor> all;
  for (int32_t type : {1, 2}) {
    for (int32_t number : {0, 1, 5}) all.push_back(Adapter(type, number));
  }
  for (const auto& a : all) {
    EXPECT_FALSE(CompareAdapterDescriptors(a, a));
    for (const auto& b : all) {
      EXPECT_FALSE(CompareAdapterDescriptors(a, b) && CompareAdapterDescriptors(b, a)) << Names({a, b});
      for (const auto& c : all) {
        if (CompareAdapterDescriptors(a, b) && CompareAdapterDescriptors(b, c)) {
          EXPECT_TRUE(CompareAdapterDescriptors(a, c)) << Names({a, b, c});
        }
      }
    }
  }
}

TEST(ScannedAdaptersUpdate, CyUsbEntriesTakeOverTheirRescannedFields) {
  ScannedAdapters list;
  list.Store({Adapter(2, 0, 1, 0), Adapter(1, 0, 4), Adapter(2, 1, 2, 1)});
  // After a firmware load the adapter numbered 0 came back at device index 2;
  // the one numbered 1 is missing from the rescan; an EZ-USB entry of the same
  // number is not touched.
  list.UpdateCyUsb({Adapter(2, 0, 1, 2), Adapter(1, 0, 9)});
  std::vector<AdapterDescriptor> now = list.List();
  ASSERT_EQ(Names(now), "Ez0/h4 Cy0/h1 Cy1/h2");
  EXPECT_EQ(now[1].deviceIndex, 2);
  EXPECT_EQ(now[2].deviceIndex, 1);

  EXPECT_EQ(list.FindCyUsb(0)->deviceIndex, 2);
  EXPECT_FALSE(list.FindCyUsb(5).has_value());
  EXPECT_EQ(list.At(0)->adapterType, QVL_ADAPTER_EZUSB);
  EXPECT_FALSE(list.At(3).has_value());
}

}  // namespace
}  // namespace quorvel
