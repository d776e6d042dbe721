/*
 * Provides the byte sums and CRC-16 variants. Both 256-entry lookup tables, MSB-first XMODEM and
 * LSB-first reflected, are built at compile time by constexpr generators.
 */
#include "telegram/Checksum.h"

#include <array>

namespace quorvel {
namespace {

// MSB-first table for the polynomial 0x1021.
constexpr std::array<uint16_t, 256> MakeXmodemTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    // The byte goes into the high bits, so for i = 1, eight shifts give table[1] = 0x1021.
    uint32_t crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

// LSB-first table for the reflected polynomial 0xA001.
constexpr std::array<uint16_t, 256> MakeReflectedTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

constexpr auto kXmodemTable = MakeXmodemTable();
constexpr auto kReflectedTable = MakeReflectedTable();

}  // namespace

uint8_t Additive8(size_t n, const uint8_t* bytes) {
  if (bytes == nullptr) return 0;
  uint32_t sum = 0;
  // A 32-bit sum that wraps still has the correct low 8 bits, because 2^32 is a multiple of 256.
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  return static_cast<uint8_t>(sum);
}

uint16_t Additive16(size_t n, const uint8_t* bytes) {
  if (bytes == nullptr) return 0;
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  return static_cast<uint16_t>(sum);
}

uint16_t Crc16Xmodem(size_t n, const uint8_t* bytes, uint16_t crc) {
  if (bytes == nullptr) return crc;
  for (size_t i = 0; i < n; ++i) {
    // The table index is the CRC's high byte XORed with the data byte.
    crc = static_cast<uint16_t>((crc << 8) ^ kXmodemTable[((crc >> 8) ^ bytes[i]) & 0xFF]);
  }
  return crc;
}

uint16_t CrcCcitt16(int32_t mode, size_t n, const uint8_t* bytes) {
  if (mode != 1) return Crc16Xmodem(n, bytes);
  uint16_t crc = 0xFFFF;
  // With a null pointer the result is the 0xFFFF start value, and the XMODEM pass is skipped.
  if (bytes == nullptr) return crc;
  for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kReflectedTable[(crc ^ bytes[i]) & 0xFF]);
  // The XMODEM pass starts from the reflected pass's result, not from 0.
  return Crc16Xmodem(n, bytes, crc);
}

uint16_t Crc16OfImage(const std::vector<uint8_t>& image, size_t n) {
  // An empty image gives 0, because n stays 0 and the CRC keeps its start value.
  if (n == 0 || n > image.size()) n = image.size();
  return Crc16Xmodem(n, image.data());
}

}  // namespace quorvel
