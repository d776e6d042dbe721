/*
 * Keeps bytes in 4096-byte pages keyed by page number; a page is created filled with kErased when
 * its first byte is written.
 */
#include "sim/DeviceMemory.h"

namespace quorvel {

void DeviceMemory::Write(uint32_t address, std::span<const uint8_t> bytes) {
  for (uint8_t byte : bytes) {
    auto [it, added] = pages_.try_emplace(address / kPageSize);
    if (added) {
      it->second.fill(kErased);
    }
    it->second[address % kPageSize] = byte;
    // The uint32_t address wraps, so a write past 0xFFFFFFFF continues at page 0.
    ++address;
  }
}

std::vector<uint8_t> DeviceMemory::Read(uint32_t address, size_t count) const {
  std::vector<uint8_t> bytes(count, kErased);
  for (size_t i = 0; i < count; ++i, ++address) {
    auto it = pages_.find(address / kPageSize);
    if (it != pages_.end()) {
      bytes[i] = it->second[address % kPageSize];
    }
  }
  return bytes;
}

}  // namespace quorvel
