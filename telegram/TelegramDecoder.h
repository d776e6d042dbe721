// TelegramDecoder: turns one unescaped TLX frame into a TelegramRecord.
//
// A frame runs from its start byte 0xFA to its end byte 0xFB: an uninterpreted
// byte, a flags byte (bit 7: CRC-16 checksum, bit 6: four adapter time-stamp
// bytes before the end byte), the type and node byte, the payload of the type,
// the checksum (none for type 4), the optional stamp and the end byte.
//
// Decoding never fails and never reads outside the frame. A frame that does not
// fit its type's layout, or is longer than 144 bytes, becomes a "Length Error"
// record with `type` -1 that keeps the raw bytes (the first 144, the last one
// forced to 0xFB); a broadcast without its text or a delayed response without
// its two bytes becomes a "Broadcast Error"; a wrong checksum only leaves
// `valid` at 0. The adapter time stamp is not read here (the reception path
// extends it; ByteArrayToTelegram takes it from its caller).
//
// Contract of the record for its consumers:
// - Types 5 to 7 may carry up to 132 data bytes, more than the 128 of an
//   acyclic result: the record keeps the frame whole, and every consumer that
//   copies data bytes into a 128-byte field copies at most 128 of them.
// - `description` is null unless a broadcast has one; test it before handing
//   it to any string function. `typeText` is never null.
// - Both texts belong to the library and stay valid while it is loaded.
//
// The functions keep no state of their own (code-0 broadcast texts are
// interned, see BroadcastTexts.h) and may run on any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quorvel.h"

namespace quorvel {

inline constexpr uint8_t kFrameStart = 0xFA;
inline constexpr uint8_t kFrameEnd = 0xFB;
// Inside a frame 0xF9 and the byte after it stand for that byte minus 7.
inline constexpr uint8_t kFrameEscape = 0xF9;
inline constexpr uint8_t kEscapeOffset = 7;
inline constexpr uint8_t kFlagCrc = 0x80;
inline constexpr uint8_t kFlagAdapterStamp = 0x40;
inline constexpr size_t kMaxFrameLength = 144;
// Index of the first data byte of types 5 to 7.
inline constexpr int32_t kAcyclicDataOffset = 9;

// Values of TelegramRecord::type (the public header's QVL_TELEGRAM_*).
enum TelegramType : int32_t {
  kTelegramInvalid = QVL_TELEGRAM_INVALID,
  kTelegramFloatTimestamp = QVL_TELEGRAM_FLOAT_TIMESTAMP,
  kTelegramFloat = QVL_TELEGRAM_FLOAT,
  kTelegramDouble = QVL_TELEGRAM_DOUBLE,
  kTelegramLongStatus = QVL_TELEGRAM_LONG_STATUS,
  kTelegramControl = QVL_TELEGRAM_CONTROL,
  kTelegramAcyclicRequest = QVL_TELEGRAM_ACYCLIC_REQUEST,
  kTelegramAcyclicResponse = QVL_TELEGRAM_ACYCLIC_RESPONSE,
  kTelegramBroadcast = QVL_TELEGRAM_BROADCAST,
};

// Values of TelegramRecord::checksumKind (QVL_CHECKSUM_KIND_*).
enum ChecksumKind : int32_t {
  kChecksumNone = QVL_CHECKSUM_KIND_NONE,
  kChecksumAdditive8 = QVL_CHECKSUM_KIND_SUM_8,
  kChecksumAdditive16 = QVL_CHECKSUM_KIND_SUM_16,
  kChecksumCrc16 = QVL_CHECKSUM_KIND_CRC_16,
};

inline constexpr const char* kLengthErrorText = "Length Error";
inline constexpr const char* kBroadcastErrorText = "Broadcast Error";

// The text of a telegram type 0 to 7 ("Float + Timestamp", ...), else null.
const char* TelegramTypeText(int32_t type);

// Puts every field into its state before decoding ("Length Error", type -1,
// node -1, dataOffset -1, adapterTimestamp -1, the rest 0; `reserved` is left
// alone).
void ResetTelegramRecord(TelegramRecord& record);

// Decodes one unescaped frame that begins with its start byte and ends with
// its end byte. A null frame counts as an empty one.
void DecodeTelegram(const uint8_t* frame, size_t length, TelegramRecord& record);
void DecodeTelegram(const std::vector<uint8_t>& frame, TelegramRecord& record);

// Decodes a frame stored without its start and end bytes (the form a stream
// file keeps). Unless both stamp halves are 0xFFFFFFFF, the 64-bit stamp
// (high half above) becomes `adapterTimestamp` with `hasAdapterTimestamp` 1,
// whatever the decoding gave. A count below 0 counts as 0.
void ByteArrayToTelegram(const uint8_t* bytes, int32_t count, uint32_t stampLow, uint32_t stampHigh,
                         TelegramRecord& record);

// ", data: 0x{ 01 AB }" for the bytes 0x01 0xAB; the empty text for count 0.
std::string FormatDataBytes(int32_t count, const uint8_t* bytes);

// Splits an adapter's stream bytes into frames and calls `onFrame` with each
// unescaped frame in order: frames run from 0xFA to 0xFB, bytes outside
// frames are padding, 0xF9 inside a frame stands with the next byte for that
// byte minus 7, and a frame that has not ended when the stream ends is
// dropped. The frame passed is valid during the call only.
void SplitTelegramStream(const uint8_t* stream, size_t size,
                         const std::function<void(const std::vector<uint8_t>& frame)>& onFrame);

}  // namespace quorvel
