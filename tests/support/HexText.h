// HexText: Intel HEX and image fixtures written in code.
//
// Used by the download tests and the HEX benchmark; needs no test framework.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "telegram/Checksum.h"

namespace quorvel::testing {

// One record line (without line end) with the checksum that makes it valid.
inline std::string HexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                             static_cast<uint8_t>(address), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  bytes.push_back(static_cast<uint8_t>(-sum));
  std::string line = ":";
  char pair[3];
  for (uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    line += pair;
  }
  return line;
}

inline std::string LinearAddressRecord(uint16_t upper) {
  return HexRecord(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
}

inline std::string EndOfFileRecord() { return HexRecord(1, 0, {}); }

// Writes the 12-byte trailer into the last bytes of `image`: the build number
// (8 characters), the software type and the CRC-16/XMODEM of all bytes
// before the CRC, both little-endian.
inline void PutTrailer(std::vector<uint8_t>& image, std::string_view buildNumber, uint16_t softwareType) {
  const size_t at = image.size() - 12;
  for (size_t i = 0; i < 8; ++i) image[at + i] = static_cast<uint8_t>(i < buildNumber.size() ? buildNumber[i] : ' ');
  image[at + 8] = static_cast<uint8_t>(softwareType);
  image[at + 9] = static_cast<uint8_t>(softwareType >> 8);
  const uint16_t crc = Crc16Xmodem(image.size() - 2, image.data());
  image[at + 10] = static_cast<uint8_t>(crc);
  image[at + 11] = static_cast<uint8_t>(crc >> 8);
}

// `bytes` placed at device address `base` as data records of `perLine` bytes,
// with an extended linear address record wherever the upper 16 bits change;
// each line ends in `lineEnd`. Without the end-of-file record.
inline std::string HexDataLines(uint32_t base, const std::vector<uint8_t>& bytes, size_t perLine = 16,
                                std::string_view lineEnd = "\n") {
  std::string text;
  uint32_t upper = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    const uint32_t address = base + static_cast<uint32_t>(at);
    if (address >> 16 != upper) {
      upper = address >> 16;
      text += LinearAddressRecord(static_cast<uint16_t>(upper));
      text += lineEnd;
    }
    // A record never crosses a 64 KiB boundary.
    const size_t n = std::min({perLine, bytes.size() - at, static_cast<size_t>(0x10000 - (address & 0xFFFF))});
    text += HexRecord(0, static_cast<uint16_t>(address), {bytes.begin() + at, bytes.begin() + at + n});
    text += lineEnd;
    at += n;
  }
  return text;
}

inline std::string HexFile(uint32_t base, const std::vector<uint8_t>& bytes, size_t perLine = 16,
                           std::string_view lineEnd = "\n") {
  return HexDataLines(base, bytes, perLine, lineEnd) + EndOfFileRecord() + std::string(lineEnd);
}

// A firmware image of `length` bytes with a recognisable pattern and a valid
// trailer.
inline std::vector<uint8_t> FirmwareImage(size_t length, std::string_view buildNumber = "B0012345",
                                          uint16_t softwareType = 0x0102) {
  std::vector<uint8_t> image(length);
  for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  PutTrailer(image, buildNumber, softwareType);
  return image;
}

}  // namespace quorvel::testing
