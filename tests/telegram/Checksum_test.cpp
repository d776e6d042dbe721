// The bus checksums against published check values and a bit-by-bit model,
// through the internal functions and the VRFY_ exports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quorvel.h"
#include "telegram/Checksum.h"

namespace quorvel {
namespace {

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// Shift-register CRC-16/XMODEM, one bit at a time, as a model for the table.
uint16_t BitwiseXmodem(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) {
    crc ^= static_cast<uint16_t>(b << 8);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : crc << 1;
  }
  return crc;
}

struct CrcCase {
  const char* text;
  int32_t mode;
  uint32_t expected;
};

TEST(Checksum, CrcCheckValuesThroughFunctionAndExport) {
  const CrcCase cases[] = {
      {"123456789", 0, 0x31C3},  // CRC-16/XMODEM check value
      {"123456789", 7, 0x31C3},  // every mode but 1 is XMODEM
      {"123456789", -1, 0x31C3}, {"abc", 0, 0x9DD6},
      {"abc", 1, 0xF1DC},  // MODBUS pass gives 0x5749, then XMODEM from there
      {"", 0, 0x0000},           {"", 1, 0xFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string(c.mode));
    const size_t n = std::strlen(c.text);
    EXPECT_EQ(CrcCcitt16(c.mode, n, Bytes(c.text)), c.expected);
    EXPECT_EQ(VRFY_CRC_CCITT16(static_cast<int32_t>(n), Bytes(c.text), c.mode), c.expected);
  }
  // Mode 1 is exactly the XMODEM pass continued from the MODBUS value.
  EXPECT_EQ(Crc16Xmodem(3, Bytes("abc"), 0x5749), 0xF1DC);
  // "123456789": CRC-16/MODBUS check value 0x4B37.
  EXPECT_EQ(CrcCcitt16(1, 9, Bytes("123456789")), Crc16Xmodem(9, Bytes("123456789"), 0x4B37));
}

TEST(Checksum, TableAgreesWithBitwiseModel) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 256; ++i) {
    std::vector<uint8_t> one{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i)};
    ASSERT_EQ(Crc16Xmodem(one.size(), one.data()), BitwiseXmodem(one)) << i;
  }
  EXPECT_EQ(Crc16Xmodem(all.size(), all.data()), BitwiseXmodem(all));
}

TEST(Checksum, AdditiveSumsWrapAtTheirWidth) {
  const std::vector<uint8_t> ff300(300, 0xFF);
  EXPECT_EQ(Additive16(ff300.size(), ff300.data()), 0x2AD4);  // 76,500 modulo 65,536
  EXPECT_EQ(VRFY_Additive_16(300, ff300.data()), 0x2AD4);
  EXPECT_EQ(Additive8(ff300.size(), ff300.data()), static_cast<uint8_t>(76500));
  EXPECT_EQ(VRFY_Additive_8(300, ff300.data()), static_cast<uint8_t>(76500));
  EXPECT_EQ(VRFY_Additive_8(9, Bytes("123456789")), 0xDD);
  EXPECT_EQ(VRFY_Additive_16(9, Bytes("123456789")), 0x01DD);
  EXPECT_EQ(Additive8(0, ff300.data()), 0);
  EXPECT_EQ(Additive16(0, ff300.data()), 0);
}

TEST(Checksum, ExportsTakeNegativeLengthOrNullBytesAsNoBytes) {
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(VRFY_Additive_8(-5, bytes), 0);
  EXPECT_EQ(VRFY_Additive_16(-5, bytes), 0);
  EXPECT_EQ(VRFY_CRC_CCITT16(-5, bytes, 0), 0u);
  EXPECT_EQ(VRFY_CRC_CCITT16(-5, bytes, 1), 0xFFFFu);
  EXPECT_EQ(VRFY_Additive_16(10, nullptr), 0);
  EXPECT_EQ(VRFY_CRC_CCITT16(10, nullptr, 1), 0xFFFFu);
}

TEST(Checksum, ImageCrcCoversFirstBytesOrWholeImage) {
  const std::vector<uint8_t> image(Bytes("123456789abc"), Bytes("123456789abc") + 12);
  EXPECT_EQ(Crc16OfImage(image, 9), 0x31C3);
  const uint16_t whole = Crc16Xmodem(image.size(), image.data());
  EXPECT_NE(whole, 0x31C3);
  EXPECT_EQ(Crc16OfImage(image, 0), whole);
  EXPECT_EQ(Crc16OfImage(image, 12), whole);
  EXPECT_EQ(Crc16OfImage(image, 13), whole);
  EXPECT_EQ(Crc16OfImage({}, 5), 0);
}

}  // namespace
}  // namespace quorvel
