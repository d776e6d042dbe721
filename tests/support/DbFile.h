// DbFile: a database BIN image written in code, every block at the place its
// layout gives and every CRC right after Seal(), for the tests of the BIN
// reader and of the jobs that download such files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "telegram/Checksum.h"

namespace quorvel::testing {

// Inclusive ranges of the blocks, as the header describes them.
struct DbLayout {
  int32_t globalStart, globalCount, globalSize;
  int32_t constStart, constEnd;
  int32_t descriptionStart, descriptionEnd;
  int32_t menuStart, menuEnd;
  int32_t textStart, textEnd;
  int32_t previousStart, previousEnd;
  uint16_t formatNumber;
  size_t fileSize;

  int32_t GlobalEnd() const { return globalStart + globalCount * globalSize - 1; }
};

// A whole 512 KiB image.
inline constexpr DbLayout kFullDb = {0x2000, 4,      16,      0x3000,  0x30FF,  0x4000, 0x4FFF, 0x5000,
                                     0x57FF, 0x8000, 0x6FFFF, 0x70000, 0x7FFFF, 20000,  0x80000};
// A small image whose blocks show the padding to pages: GLOBAL 300 bytes,
// CONST exactly 1024, DESCRIPTION 272, TEXT 2176.
inline constexpr DbLayout kCompactDb = {0x500,  3,      100,    0x800,  0xBFF,  0xC00, 0xD0F, 0x1100,
                                        0x11FF, 0x1200, 0x1A7F, 0x1000, 0x10FF, 20000, 0x1A80};

class DbFile {
 public:
  static constexpr const char* kBaseId = "ZR4M";

  // `seed` gives the blocks other contents.
  explicit DbFile(const DbLayout& layout = kFullDb, uint8_t seed = 0) : layout(layout), bytes(layout.fileSize) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 9) + seed);
    std::copy_n(kBaseId, 4, bytes.begin() + 66);
    PutI32(128, layout.previousStart), PutI32(136, layout.previousEnd);
    PutI32(144, layout.globalStart), PutU16(148, static_cast<uint32_t>(layout.globalCount));
    PutU16(150, static_cast<uint32_t>(layout.globalSize)), PutI32(152, layout.GlobalEnd());
    PutI32(160, layout.constStart), PutI32(168, layout.constEnd);
    PutI32(176, layout.descriptionStart), PutI32(184, layout.descriptionEnd);
    PutI32(192, layout.menuStart), PutI32(200, layout.menuEnd);
    PutI32(208, layout.textStart), PutI32(216, layout.textEnd);
    PutU16(116, 0xBEEF), PutU16(196, 0x1234), PutU16(246, layout.formatNumber);
    Seal();
  }

  void PutI32(size_t at, int32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  }
  void PutU16(size_t at, uint32_t value) {
    bytes[at] = static_cast<uint8_t>(value), bytes[at + 1] = static_cast<uint8_t>(value >> 8);
  }
  void PutCrc(size_t at, int32_t start, int32_t end) {
    PutU16(at, Crc16Xmodem(static_cast<size_t>(end - start + 1), bytes.data() + start));
  }

  // The CRCs of the records and blocks, then that of the header.
  void Seal() {
    for (int32_t i = 0; i < layout.globalCount; ++i) {
      const int32_t record = layout.globalStart + layout.globalSize * i;
      PutCrc(static_cast<size_t>(record + layout.globalSize - 4), record, record + layout.globalSize - 5);
    }
    PutCrc(172, layout.constStart, layout.constEnd), PutCrc(188, layout.descriptionStart, layout.descriptionEnd);
    PutCrc(204, layout.menuStart, layout.menuEnd), PutCrc(220, layout.textStart, layout.textEnd);
    SealHeader();
  }
  void SealHeader() { PutCrc(252, 0, 251); }

  void Write(const std::string& path) const {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  const DbLayout layout;
  std::vector<uint8_t> bytes;
};

}  // namespace quorvel::testing
