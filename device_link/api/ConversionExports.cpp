// The CONV_ and VRFY_ exports: byte arrays to and from numbers, texts and
// decoded telegrams, and the checksums of the bus over client bytes.
//
// They need no driver slot, keep no state and report nothing: failures are
// returned as codes only. Every value is little-endian. Each declared type has
// a function of its own, since on this platform floating-point values and
// integers are passed in different registers. Checks run in the documented
// order; the null and negative-length guards on source pointers come after
// them, so that bad client pointers give a code (or 0) instead of a crash.
#include <bit>
#include <cstring>

#include "quorvel.h"
#include "telegram/Checksum.h"
#include "telegram/TelegramDecoder.h"

namespace {

uint64_t ReadLe(const uint8_t* bytes, int n) {
  uint64_t value = 0;
  if (bytes == nullptr) return 0;
  for (int i = n - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Writes the n low bytes of the value after the null and size checks.
EventCode WriteLe(uint64_t value, int n, int32_t arraySize, uint8_t* byteArray, EventCode sizeError) {
  if (byteArray == nullptr) return QVL_NULL_POINTER;
  if (arraySize < n) return sizeError;
  for (int i = 0; i < n; ++i) byteArray[i] = static_cast<uint8_t>(value >> (8 * i));
  return QVL_OK;
}

size_t ByteCount(int32_t length, const uint8_t* bytes) {
  return (bytes == nullptr || length < 0) ? 0 : static_cast<size_t>(length);
}

}  // namespace

extern "C" {

int8_t CONV_ByteArrayToInt8(const uint8_t* bytes) { return static_cast<int8_t>(ReadLe(bytes, 1)); }
int16_t CONV_ByteArrayToInt16(const uint8_t* bytes) { return static_cast<int16_t>(ReadLe(bytes, 2)); }
uint16_t CONV_ByteArrayToUInt16(const uint8_t* bytes) { return static_cast<uint16_t>(ReadLe(bytes, 2)); }
int32_t CONV_ByteArrayToInt32(const uint8_t* bytes) { return static_cast<int32_t>(ReadLe(bytes, 4)); }
uint32_t CONV_ByteArrayToUInt32(const uint8_t* bytes) { return static_cast<uint32_t>(ReadLe(bytes, 4)); }
uint64_t CONV_VEE_ByteArrayToUInt32(const uint8_t* bytes) { return ReadLe(bytes, 4); }
int64_t CONV_ByteArrayToInt64(const uint8_t* bytes) { return static_cast<int64_t>(ReadLe(bytes, 8)); }
uint64_t CONV_ByteArrayToUInt64(const uint8_t* bytes) { return ReadLe(bytes, 8); }
float CONV_ByteArrayToReal32(const uint8_t* bytes) {
  return std::bit_cast<float>(static_cast<uint32_t>(ReadLe(bytes, 4)));
}
double CONV_ByteArrayToReal64(const uint8_t* bytes) { return std::bit_cast<double>(ReadLe(bytes, 8)); }

EventCode CONV_Int8ToByteArray(int32_t value, int32_t arraySize, uint8_t* byteArray) {
  return WriteLe(static_cast<uint32_t>(value), 1, arraySize, byteArray, QVL_INVALID_ARRAY_SIZE);
}
EventCode CONV_Int16ToByteArray(int32_t value, int32_t arraySize, uint8_t* byteArray) {
  return WriteLe(static_cast<uint32_t>(value), 2, arraySize, byteArray, QVL_OUT_OF_RANGE);
}
EventCode CONV_UInt16ToByteArray(uint32_t value, int32_t arraySize, uint8_t* byteArray) {
  return WriteLe(value, 2, arraySize, byteArray, QVL_OUT_OF_RANGE);
}
EventCode CONV_Int32ToByteArray(int32_t value, int32_t arraySize, uint8_t* byteArray) {
  return WriteLe(static_cast<uint32_t>(value), 4, arraySize, byteArray, QVL_OUT_OF_RANGE);
}
EventCode CONV_UInt32ToByteArray(uint32_t value, int32_t arraySize, uint8_t* byteArray) {
  return WriteLe(value, 4, arraySize, byteArray, QVL_OUT_OF_RANGE);
}
EventCode CONV_Real32ToByteArray(float value, int32_t arraySize, uint8_t* byteArray) {
  return WriteLe(std::bit_cast<uint32_t>(value), 4, arraySize, byteArray, QVL_OUT_OF_RANGE);
}
EventCode CONV_VEE_UInt32ToByteArray(uint32_t valueLow, uint32_t valueHigh, int32_t arraySize, uint8_t* byteArray) {
  if (valueHigh != 0) return QVL_OUT_OF_RANGE;
  return WriteLe(valueLow, 4, arraySize, byteArray, QVL_OUT_OF_RANGE);
}
EventCode CONV_Int64ToByteArray(int64_t value, int32_t arraySize, uint8_t* byteArray) {
  return WriteLe(static_cast<uint64_t>(value), 8, arraySize, byteArray, QVL_OUT_OF_RANGE);
}
EventCode CONV_UInt64ToByteArray(uint64_t value, int32_t arraySize, uint8_t* byteArray) {
  return WriteLe(value, 8, arraySize, byteArray, QVL_OUT_OF_RANGE);
}
EventCode CONV_Real64ToByteArray(double value, int32_t arraySize, uint8_t* byteArray) {
  return WriteLe(std::bit_cast<uint64_t>(value), 8, arraySize, byteArray, QVL_OUT_OF_RANGE);
}

EventCode CONV_ByteArrayToString(int32_t arraySize, const uint8_t* byteArray, char* text) {
  if (text == nullptr) return QVL_NULL_POINTER;
  if (arraySize < 1) return QVL_INVALID_ARRAY_SIZE;
  if (byteArray == nullptr) return QVL_NULL_POINTER;
  // The capacity is the text the client put into the buffer; no terminating
  // zero is written, so a shorter copy keeps the rest of that text.
  const size_t n = strnlen(text, static_cast<size_t>(arraySize));
  std::memcpy(text, byteArray, n);
  return QVL_OK;
}

EventCode CONV_StringToByteArray(const char* text, int32_t arraySize, uint8_t* byteArray) {
  if (byteArray == nullptr) return QVL_NULL_POINTER;
  if (arraySize < 1) return QVL_INVALID_ARRAY_SIZE;
  if (text == nullptr) return QVL_NULL_POINTER;
  const size_t n = strnlen(text, static_cast<size_t>(arraySize));
  std::memcpy(byteArray, text, n);
  return QVL_OK;
}

EventCode CONV_ByteArrayToTelegram(TelegramRecord* record, uint32_t stampLow, uint32_t stampHigh, int32_t length,
                                   const uint8_t* bytes) {
  if (record == nullptr) return QVL_NULL_POINTER;
  if (length < 0) length = 0;
  if (bytes == nullptr && length > 0) return QVL_NULL_POINTER;
  quorvel::ByteArrayToTelegram(bytes, length, stampLow, stampHigh, *record);
  return QVL_OK;
}

uint8_t VRFY_Additive_8(int32_t length, const uint8_t* bytes) {
  return quorvel::Additive8(ByteCount(length, bytes), bytes);
}

uint16_t VRFY_Additive_16(int32_t length, const uint8_t* bytes) {
  return quorvel::Additive16(ByteCount(length, bytes), bytes);
}

uint32_t VRFY_CRC_CCITT16(int32_t length, const uint8_t* bytes, int32_t mode) {
  return quorvel::CrcCcitt16(mode, ByteCount(length, bytes), bytes);
}

}  // extern "C"
