// DeviceMemory: the memory of a simulated bus device that software download
// writes into and reads back, as a sparse 32-bit address space.
//
// Bytes never written read as 0xFF, the value of erased flash. Pages are
// allocated on first write, so images at far-apart addresses cost only what
// they occupy. Not thread-safe; its owner serialises access.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace quorvel {

class DeviceMemory {
 public:
  static constexpr uint8_t kErased = 0xFF;

  // Writes wrap at the end of the address space.
  void Write(uint32_t address, std::span<const uint8_t> bytes);
  std::vector<uint8_t> Read(uint32_t address, size_t count) const;
  void Erase() { pages_.clear(); }
  // Number of bytes in allocated pages (a measure of what was ever written).
  size_t AllocatedBytes() const { return pages_.size() * kPageSize; }

 private:
  static constexpr uint32_t kPageSize = 4096;
  std::map<uint32_t, std::array<uint8_t, kPageSize>> pages_;
};

}  // namespace quorvel
