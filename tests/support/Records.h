// Builders of the interface's records that tests fill again and again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "quorvel.h"

namespace quorvel::testing {

// A scan-list entry.
inline AdapterDescriptor Listed(int32_t type, int32_t usbNumber, int32_t hexAddress) {
  AdapterDescriptor adapter{};
  adapter.adapterType = type;
  adapter.usbNumber = usbNumber;
  adapter.hexAddress = hexAddress;
  return adapter;
}

// A custom cyclic telegram for `slot` (0 A, 1 B) in `mode`.
inline CustomCyclicTelegram Cyclic(int32_t slot, int32_t mode, const std::vector<uint8_t>& data = {0x11, 0x22}) {
  CustomCyclicTelegram telegram{};
  telegram.slot = slot;
  telegram.mode = mode;
  telegram.dataCount = static_cast<int32_t>(data.size());
  std::copy(data.begin(), data.end(), telegram.data);
  return telegram;
}

}  // namespace quorvel::testing
