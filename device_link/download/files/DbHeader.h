// DbHeader: the 256-byte header of a device database, from a BIN file or
// uploaded from the device.
//
// The header describes the blocks of the database by inclusive start and end
// offsets, which are also the device addresses of the blocks; all values are
// little-endian, addresses signed 32-bit. Parse takes the header only when
// the CRC-16/XMODEM of bytes 0-251 equals the value at 252; otherwise (and for
// fewer than 256 bytes) `valid` stays false and the other fields keep their
// values. The block table entries are the DbBlock values below; the SCREEN
// block has no header entries and always lies at 256-1279. A plain value
// type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel {

// Entries of the block table.
enum DbBlock : int {
  kPreviousDescriptionsStart = 0,
  kPreviousDescriptionsEnd = 1,
  kScreenStart = 2,
  kScreenEnd = 3,
  kGlobalStart = 4,
  kGlobalEnd = 5,
  kBlockValue116 = 6,  // the 16-bit value at 116, not used
  kConstStart = 7,
  kConstEnd = 8,
  kDescriptionStart = 9,
  kDescriptionEnd = 10,
  kBlockValue196 = 11,  // the 16-bit value at 196, not used
  kMenuStart = 12,
  kMenuEnd = 13,
  kTextStart = 14,
  kTextEnd = 15,
};

using DbBlockTable = std::array<int32_t, 16>;

class DbHeader {
 public:
  static constexpr size_t kSize = 256;
  // Header offsets of the values that the checks use.
  static constexpr size_t kBaseIdOffset = 66;
  static constexpr size_t kGlobalCountOffset = 148;
  static constexpr size_t kGlobalSizeOffset = 150;
  static constexpr size_t kConstCrcOffset = 172;
  static constexpr size_t kDescriptionCrcOffset = 188;
  static constexpr size_t kMenuCrcOffset = 204;
  static constexpr size_t kTextCrcOffset = 220;
  static constexpr size_t kFormatNumberOffset = 246;
  static constexpr size_t kHeaderCrcOffset = 252;
  // A format number above this has a PREVIOUS DESCRIPTIONS block.
  static constexpr int32_t kLastFormatWithoutPreviousDescriptions = 19999;

  void Parse(const uint8_t* bytes, size_t size);

  bool HasPreviousDescriptions() const { return formatNumber > kLastFormatWithoutPreviousDescriptions; }

  int32_t formatNumber = 0;
  bool valid = false;
  std::string baseId;  // 4 characters as they are, zero bytes included
  DbBlockTable blocks{};
  uint16_t globalCount = 0;  // GLOBAL records
  uint16_t globalSize = 0;   // bytes per GLOBAL record
};

}  // namespace quorvel
