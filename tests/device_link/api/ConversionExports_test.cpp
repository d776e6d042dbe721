// The CONV_ exports: byte order, check order, and what they write or leave.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "quorvel.h"
#include "telegram/TelegramEncoder.h"

namespace quorvel {
namespace {

using Bytes = std::vector<uint8_t>;

// Each reader builds its value from the lowest-addressed byte upward. For example, b[0..1] = 01 80
// gives 0x8001, and b[1] alone, 0x80, reads as -128 in the signed 8-bit form.
TEST(ConversionExports, ByteArraysToValuesAreLittleEndian) {
  const uint8_t b[8] = {0x01, 0x80, 0xFF, 0x7F, 0x10, 0x20, 0x30, 0xC0};
  EXPECT_EQ(CONV_ByteArrayToInt8(b + 1), -128);
  EXPECT_EQ(CONV_ByteArrayToInt16(b), static_cast<int16_t>(0x8001));
  EXPECT_EQ(CONV_ByteArrayToUInt16(b), 0x8001);
  // The four bytes from b+1 are 80 FF 7F 10, and with the last byte most significant they give
  // 0x107FFF80.
  EXPECT_EQ(CONV_ByteArrayToInt32(b + 1), static_cast<int32_t>(0x107FFF80));
  EXPECT_EQ(CONV_ByteArrayToInt32(b + 4), static_cast<int32_t>(0xC0302010));
  EXPECT_EQ(CONV_ByteArrayToUInt32(b + 4), 0xC0302010u);
  // The VEE reader returns the same 32-bit value widened, with its upper half zero.
  EXPECT_EQ(CONV_VEE_ByteArrayToUInt32(b + 4), 0x00000000C0302010u);
  EXPECT_EQ(CONV_ByteArrayToUInt64(b), 0xC03020107FFF8001u);
  EXPECT_EQ(CONV_ByteArrayToInt64(b), static_cast<int64_t>(0xC03020107FFF8001u));

  // Read little-endian, 00 00 80 3F is 0x3F800000, the IEEE 754 single-precision pattern of 1.0.
  const uint8_t one[4] = {0x00, 0x00, 0x80, 0x3F};
  EXPECT_EQ(CONV_ByteArrayToReal32(one), 1.0f);
  const uint8_t minusTwo[8] = {0, 0, 0, 0, 0, 0, 0, 0xC0};
  EXPECT_EQ(CONV_ByteArrayToReal64(minusTwo), -2.0);
  // The exponent bits are all set and the fraction is nonzero, so the result is checked with
  // isnan; a NaN never compares equal, even to itself.
  const uint8_t nan[4] = {0x01, 0x00, 0xC0, 0x7F};
  EXPECT_TRUE(std::isnan(CONV_ByteArrayToReal32(nan)));

  // A null pointer reads as nothing rather than crashing the client.
  EXPECT_EQ(CONV_ByteArrayToInt32(nullptr), 0);
  EXPECT_EQ(CONV_ByteArrayToReal64(nullptr), 0.0);
}

// This describes one writer export in a common shape. `write` takes the declared capacity and the
// buffer, `width` is how many bytes the value fills, `sizeError` is the result when the capacity
// is too small, and `expected` holds the little-endian bytes.
struct WriterCase {
  const char* name;
  std::function<EventCode(int32_t, uint8_t*)> write;
  int32_t width;
  EventCode sizeError;
  Bytes expected;
};

TEST(ConversionExports, ValuesToByteArraysCheckThenWriteOnlyTheValue) {
  // Some values do not fit their width on purpose. 0x1FE into Int8 keeps FE and 0x12345678 into
  // UInt16 keeps 78 56, so the high part is dropped rather than refused. Int8 reports a short
  // capacity as 100502, while every other writer uses 100520.
  const WriterCase cases[] = {
      {"Int8", [](int32_t n, uint8_t* p) { return CONV_Int8ToByteArray(0x1FE, n, p); }, 1, 100502, {0xFE}},
      {"Int16", [](int32_t n, uint8_t* p) { return CONV_Int16ToByteArray(-2, n, p); }, 2, 100520, {0xFE, 0xFF}},
      {"UInt16",
       [](int32_t n, uint8_t* p) { return CONV_UInt16ToByteArray(0x12345678, n, p); },
       2,
       100520,
       {0x78, 0x56}},
      {"Int32",
       [](int32_t n, uint8_t* p) { return CONV_Int32ToByteArray(-2, n, p); },
       4,
       100520,
       {0xFE, 0xFF, 0xFF, 0xFF}},
      {"UInt32",
       [](int32_t n, uint8_t* p) { return CONV_UInt32ToByteArray(0xC0302010, n, p); },
       4,
       100520,
       {0x10, 0x20, 0x30, 0xC0}},
      {"Real32",
       [](int32_t n, uint8_t* p) { return CONV_Real32ToByteArray(1.0f, n, p); },
       4,
       100520,
       {0x00, 0x00, 0x80, 0x3F}},
      {"VEE_UInt32",
       [](int32_t n, uint8_t* p) { return CONV_VEE_UInt32ToByteArray(0xFFFFFFFF, 0, n, p); },
       4,
       100520,
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"Int64",
       [](int32_t n, uint8_t* p) { return CONV_Int64ToByteArray(-2, n, p); },
       8,
       100520,
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"UInt64",
       [](int32_t n, uint8_t* p) { return CONV_UInt64ToByteArray(0x0102030405060708u, n, p); },
       8,
       100520,
       {8, 7, 6, 5, 4, 3, 2, 1}},
      {"Real64",
       [](int32_t n, uint8_t* p) { return CONV_Real64ToByteArray(-2.0, n, p); },
       8,
       100520,
       {0, 0, 0, 0, 0, 0, 0, 0xC0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The null check comes before the size check.
    EXPECT_EQ(c.write(0, nullptr), 100503);
    EXPECT_EQ(c.write(-1, nullptr), 100503);

    // The 0xEE fill marks bytes that no write has touched, and 12 bytes leave room past the widest
    // value of 8.
    std::array<uint8_t, 12> buffer;
    buffer.fill(0xEE);
    // Both a capacity one byte short and a negative capacity are refused before anything is
    // written.
    EXPECT_EQ(c.write(c.width - 1, buffer.data()), c.sizeError);
    EXPECT_EQ(c.write(-1, buffer.data()), c.sizeError);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }));

    // A capacity of width+3 succeeds, and the following checks prove that only the first width
    // bytes changed.
    EXPECT_EQ(c.write(c.width + 3, buffer.data()), 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.width), c.expected);
    EXPECT_TRUE(std::all_of(buffer.begin() + c.width, buffer.end(), [](uint8_t b) { return b == 0xEE; }));
  }
}

// The upper-half argument is checked before the pointer. A nonzero high word returns 100520 even
// when the buffer is null, and 100503 appears only once that word is 0.
TEST(ConversionExports, VeeUInt32RefusesValuesAboveUInt32First) {
  uint8_t buffer[4] = {};
  EXPECT_EQ(CONV_VEE_UInt32ToByteArray(5, 1, 4, nullptr), 100520);
  EXPECT_EQ(CONV_VEE_UInt32ToByteArray(5, 0x80000000, 4, buffer), 100520);
  EXPECT_EQ(CONV_VEE_UInt32ToByteArray(5, 0, 4, nullptr), 100503);
  EXPECT_EQ(CONV_VEE_UInt32ToByteArray(5, 0, 4, buffer), 0);
  // Only the low word, 5, reaches the buffer, and it reads back as a plain 32-bit value.
  EXPECT_EQ(CONV_ByteArrayToUInt32(buffer), 5u);
}

// Each of these edge values (a denormal, a huge double, and both signed minimums) must keep its
// exact bits through a write and a read.
TEST(ConversionExports, ValuesSurviveTheRoundTrip) {
  uint8_t b[8];
  ASSERT_EQ(CONV_Real32ToByteArray(std::numeric_limits<float>::denorm_min(), 8, b), 0);
  EXPECT_EQ(CONV_ByteArrayToReal32(b), std::numeric_limits<float>::denorm_min());
  ASSERT_EQ(CONV_Real64ToByteArray(-1e300, 8, b), 0);
  EXPECT_EQ(CONV_ByteArrayToReal64(b), -1e300);
  ASSERT_EQ(CONV_Int64ToByteArray(INT64_MIN, 8, b), 0);
  EXPECT_EQ(CONV_ByteArrayToInt64(b), INT64_MIN);
  ASSERT_EQ(CONV_Int16ToByteArray(-32768, 2, b), 0);
  EXPECT_EQ(CONV_ByteArrayToInt16(b), -32768);
}

// The copy is bounded by the text's current length, not by the count. It stops at the existing
// terminator and never writes one of its own.
TEST(ConversionExports, ByteArrayToStringFillsThePrefilledText) {
  const uint8_t bytes[] = {'H', 'E', 'L', 'L', 'O', 'W', 'O', 'R', 'L', 'D'};
  char text[16] = "abcd";
  EXPECT_EQ(CONV_ByteArrayToString(10, bytes, text), 0);
  // Because "abcd" is 4 long, only HELL of the 10 bytes is copied, and the zero at index 4 stays.
  EXPECT_EQ(std::memcmp(text, "HELL\0", 5), 0);  // 4 bytes, the zero stays

  char blanks[16] = "          ";
  // Ten blanks but a count of 3: HEL replaces the first three characters and the remaining blanks
  // stay.
  EXPECT_EQ(CONV_ByteArrayToString(3, bytes, blanks), 0);
  EXPECT_STREQ(blanks, "HEL       ");

  char empty[4] = "";
  // An empty text leaves room for nothing, so the call succeeds and writes nothing.
  EXPECT_EQ(CONV_ByteArrayToString(3, bytes, empty), 0);
  EXPECT_EQ(empty[0], '\0');

  char untouched[8] = "keep";
  // Null pointers are checked before the count. A count of 0 with valid pointers gives 100502, but
  // any null pointer gives 100503, and none of these calls writes.
  EXPECT_EQ(CONV_ByteArrayToString(3, bytes, nullptr), 100503);
  EXPECT_EQ(CONV_ByteArrayToString(0, bytes, untouched), 100502);
  EXPECT_EQ(CONV_ByteArrayToString(0, nullptr, nullptr), 100503);
  EXPECT_EQ(CONV_ByteArrayToString(3, nullptr, untouched), 100503);
  EXPECT_STREQ(untouched, "keep");
}

// Bytes are copied up to the count or the terminator, whichever comes first; the terminator itself
// is never copied.
TEST(ConversionExports, StringToByteArrayCopiesWithoutTheZero) {
  uint8_t bytes[8];
  std::memset(bytes, 0xEE, sizeof bytes);
  EXPECT_EQ(CONV_StringToByteArray("abc", 8, bytes), 0);
  EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{'a', 'b', 'c', 0xEE}));
  // A count of 2 cuts "XYZW" to XY, so the 'c' from the previous copy remains.
  EXPECT_EQ(CONV_StringToByteArray("XYZW", 2, bytes), 0);
  EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{'X', 'Y', 'c', 0xEE}));

  EXPECT_EQ(CONV_StringToByteArray("abc", 8, nullptr), 100503);
  EXPECT_EQ(CONV_StringToByteArray(nullptr, 0, nullptr), 100503);
  EXPECT_EQ(CONV_StringToByteArray("abc", 0, bytes), 100502);
  EXPECT_EQ(CONV_StringToByteArray(nullptr, 8, bytes), 100503);
  // The refused calls change nothing, so bytes[0] still holds the X from the last accepted copy.
  EXPECT_EQ(bytes[0], 'X');
}

// The stored form is the frame without its first and last byte. Passing 0xFFFFFFFF in both
// timestamp words leaves hasAdapterTimestamp 0 and adapterTimestamp -1.
TEST(ConversionExports, ByteArrayToTelegramDecodesStoredFrames) {
  const Bytes frame = TelegramEncoder::Acyclic(6, 21, 33, 42202, 0x41, Bytes{1, 2, 3, 4}, {.crc = true});
  const Bytes stored(frame.begin() + 1, frame.end() - 1);
  TelegramRecord r;
  // The 0x5A fill shows which fields the decoder writes; reserved keeps the fill.
  std::memset(&r, 0x5A, sizeof r);
  ASSERT_EQ(CONV_ByteArrayToTelegram(&r, 0xFFFFFFFF, 0xFFFFFFFF, static_cast<int32_t>(stored.size()), stored.data()),
            0);
  EXPECT_EQ(r.type, 6);
  EXPECT_STREQ(r.typeText, "Acyclic Response");
  EXPECT_EQ(r.objectNo, 42202);
  EXPECT_EQ(r.subNo, 33);
  EXPECT_EQ(r.dataCount, 4);
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.hasAdapterTimestamp, 0);
  EXPECT_EQ(r.adapterTimestamp, -1);
  EXPECT_EQ(r.reserved[0], 0x5A);  // not the decoder's

  // Three bytes are too short for a frame, yet the call still returns 0 and sets type -1. The zero
  // timestamp words count as a timestamp of 0.
  ASSERT_EQ(CONV_ByteArrayToTelegram(&r, 0, 0, 3, stored.data()), 0);
  EXPECT_EQ(r.type, -1);
  EXPECT_EQ(r.adapterTimestamp, 0);
  EXPECT_EQ(r.hasAdapterTimestamp, 1);

  // A negative length with null data is still decoded rather than refused, giving rawLength 2,
  // "Length Error" and the timestamp 7.
  ASSERT_EQ(CONV_ByteArrayToTelegram(&r, 7, 0, -20, nullptr), 0);
  EXPECT_EQ(r.rawLength, 2);
  EXPECT_STREQ(r.typeText, "Length Error");
  EXPECT_EQ(r.adapterTimestamp, 7);

  // A null record returns 100503, and so does null data with length 5, unlike the length -20 case
  // above.
  EXPECT_EQ(CONV_ByteArrayToTelegram(nullptr, 0, 0, static_cast<int32_t>(stored.size()), stored.data()), 100503);
  EXPECT_EQ(CONV_ByteArrayToTelegram(&r, 0, 0, 5, nullptr), 100503);
}

}  // namespace
}  // namespace quorvel
