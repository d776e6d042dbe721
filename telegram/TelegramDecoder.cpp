/*
 * Decodes one TLX frame, from start byte to end byte, into a TelegramRecord. DecodeTelegram resets
 * the record and copies the frame into record.raw. It reads the CRC and adapter-stamp flags from
 * byte 2 and the type and node from byte 3. Layout gives the checksum position and the exact
 * length the frame must have; any mismatch leaves the record as a length error. Otherwise the
 * type's fields are filled in and CheckChecksum sets valid. ByteArrayToTelegram frames bare bytes
 * and adds an adapter stamp, and SplitTelegramStream cuts a raw stream into unescaped frames.
 */
#include "telegram/TelegramDecoder.h"

#include <algorithm>
#include <cstring>

#include "telegram/BroadcastTexts.h"
#include "telegram/Checksum.h"
#include "telegram/LittleEndian.h"

namespace quorvel {
namespace {

constexpr const char* kTypeTexts[8] = {
    "Float + Timestamp", "Float",           "Double",           "Long Status",
    "Control",           "Acyclic Request", "Acyclic Response", "Broadcast",
};

// Broadcast codes with a meaning for the decoder itself.
constexpr int32_t kBroadcastText = 0;
constexpr int32_t kBroadcastDelayedResponse = 10;
// Control byte of an acyclic response that announces a delayed response.
constexpr int32_t kResponseDelayed = 1;

// Where a frame of this type keeps its checksum, and how long it must be.
// False when the frame cannot have the type's layout.
bool Layout(int32_t type, const uint8_t* frame, size_t stampBytes, size_t checksumBytes, size_t& checksumAt,
            size_t& length) {
  switch (type) {
    case kTelegramFloatTimestamp:
    case kTelegramDouble:
      checksumAt = 13;
      break;
    case kTelegramFloat:
      checksumAt = 9;
      break;
    case kTelegramLongStatus:
      checksumAt = 8;
      break;
    case kTelegramControl:
      checksumAt = 4;
      // A control frame has no checksum bytes, whatever the CRC flag says.
      checksumBytes = 0;
      break;
    default: {  // types 5 to 7 always carry a two-byte checksum
      const size_t declared = frame[4];
      // The declared count includes 4 header bytes; a value below 4 would make the size_t
      // subtraction wrap, so it is rejected.
      if (declared < 4) return false;
      checksumAt = kAcyclicDataOffset + (declared - 4);
      checksumBytes = 2;
    }
  }
  // The + 1 is the end byte. For example, a Float frame without CRC or stamp is 9 + 1 + 0 + 1 = 11
  // bytes; with both it is 9 + 2 + 4 + 1 = 16.
  length = checksumAt + checksumBytes + stampBytes + 1;
  return true;
}

// A code-0 frame with at least one data byte gets its interned text, and a code-10 frame with at
// least two becomes a delayed response without a description. Either code with too few data bytes
// falls through to the Broadcast Error markings. Any other code gets its fixed description, which
// may be null.
void DescribeBroadcast(const uint8_t* frame, TelegramRecord& record) {
  switch (record.controlByte) {
    case kBroadcastText:
      if (record.dataCount >= 1) {
        record.description = InternBroadcastText(frame + kAcyclicDataOffset, record.dataCount);
        return;
      }
      break;
    case kBroadcastDelayedResponse:
      if (record.dataCount >= 2) {
        record.isDelayedResponse = 1;
        return;
      }
      break;
    default:
      record.description = BroadcastDescription(record.controlByte, record.objectNo);
      return;
  }
  record.typeText = kBroadcastErrorText;
  record.type = kTelegramInvalid;
  record.dataOffset = -1;
}

void CheckChecksum(const uint8_t* frame, bool crc, size_t checksumAt, TelegramRecord& record) {
  // The checksum covers the bytes from the type byte at index 3 up to the checksum; for a Float
  // frame that is 6 bytes.
  const uint8_t* covered = frame + 3;
  const size_t n = checksumAt - 3;
  uint16_t computed;
  if (crc) {
    record.checksumKind = kChecksumCrc16;
    record.checksum = ReadLe16(frame + checksumAt);
    computed = Crc16Xmodem(n, covered);
  } else if (record.type > kTelegramControl) {
    record.checksumKind = kChecksumAdditive16;
    record.checksum = ReadLe16(frame + checksumAt);
    computed = Additive16(n, covered);
  } else {
    // Also a broadcast that turned into a "Broadcast Error": its first
    // checksum byte is taken as an 8-bit sum.
    record.checksumKind = kChecksumAdditive8;
    record.checksum = frame[checksumAt];
    computed = Additive8(n, covered);
  }
  record.valid = record.checksum == computed ? 1 : 0;
}

}  // namespace

const char* TelegramTypeText(int32_t type) { return (type >= 0 && type < 8) ? kTypeTexts[type] : nullptr; }

// typeText starts as the length error, so every early return in DecodeTelegram leaves a
// length-error record.
void ResetTelegramRecord(TelegramRecord& record) {
  record.value = 0.0;
  record.adapterTimestamp = -1;
  record.typeText = kLengthErrorText;
  record.description = nullptr;
  std::memset(record.raw, 0, sizeof record.raw);
  record.floatValue = 0.0f;
  record.node = -1;
  record.controlByte = 0;
  record.dataOffset = -1;
  record.type = kTelegramInvalid;
  record.rawLength = 0;
  record.dataCount = 0;
  record.objectNo = 0;
  record.subNo = 0;
  record.delay = 0;
  record.longStatus = 0;
  record.status = 0;
  record.deviceTimestamp = 0;
  record.checksumKind = kChecksumNone;
  record.checksum = 0;
  record.valid = 0;
  record.isDelayedResponse = 0;
  record.hasAdapterTimestamp = 0;
}

void DecodeTelegram(const uint8_t* frame, size_t length, TelegramRecord& record) {
  ResetTelegramRecord(record);
  // A null frame is handled like an empty one.
  if (frame == nullptr) length = 0;
  if (length > kMaxFrameLength) {
    std::memcpy(record.raw, frame, kMaxFrameLength);
    // The record keeps only the first kMaxFrameLength bytes, closed with an end byte, and stays a
    // length error.
    record.raw[kMaxFrameLength - 1] = kFrameEnd;
    record.rawLength = static_cast<int32_t>(kMaxFrameLength);
    return;
  }
  if (length > 0) std::memcpy(record.raw, frame, length);
  record.rawLength = static_cast<int32_t>(length);
  // Byte 4 must exist, because Layout reads the acyclic count from it.
  if (length < 5) return;

  // Fields are read from record.raw, the copy that was just made, not from the caller's buffer.
  const uint8_t* f = record.raw;
  const bool crc = (f[2] & kFlagCrc) != 0;
  const size_t stampBytes = (f[2] & kFlagAdapterStamp) ? 4 : 0;
  const int32_t type = f[3] >> 5;
  size_t checksumAt = 0;
  size_t expected = 0;
  if (!Layout(type, f, stampBytes, crc ? 2 : 1, checksumAt, expected) || expected != length) return;

  record.type = type;
  record.typeText = kTypeTexts[type];
  record.node = f[3] & 0x1F;
  switch (type) {
    case kTelegramFloatTimestamp:
      record.deviceTimestamp = ReadLe32(f + 9);
      [[fallthrough]];
    case kTelegramFloat:
      record.status = f[4];
      record.floatValue = ReadLeFloat(f + 5);
      break;
    case kTelegramDouble:
      record.status = f[4];
      record.value = ReadLeDouble(f + 5);
      break;
    case kTelegramLongStatus:
      // The long status is read big-endian, unlike the little-endian fields of the other types.
      record.longStatus = (static_cast<uint32_t>(f[4]) << 24) | (static_cast<uint32_t>(f[5]) << 16) |
                          (static_cast<uint32_t>(f[6]) << 8) | f[7];
      break;
    case kTelegramControl:
      // Control frames count as valid without a checksum check.
      record.valid = 1;
      return;
    default:
      // Layout has already ensured that f[4] is at least 4, so the count is not negative.
      record.dataCount = f[4] - 4;
      record.subNo = f[5];
      record.objectNo = ReadLe16(f + 6);
      record.controlByte = f[8];
      // With no data bytes, dataOffset stays -1.
      if (record.dataCount != 0) record.dataOffset = kAcyclicDataOffset;
      // The announced delay is read from data bytes only: a response without
      // them would otherwise take its checksum for the delay.
      if (type == kTelegramAcyclicResponse && record.controlByte == kResponseDelayed && record.dataCount >= 2) {
        // For example, data bytes 0x05 0x00 give a delay of 5 * 100 = 500.
        record.delay = ReadLe16(f + kAcyclicDataOffset) * 100;
      }
      if (type == kTelegramBroadcast) DescribeBroadcast(f, record);
  }
  CheckChecksum(f, crc, checksumAt, record);
}

void DecodeTelegram(const std::vector<uint8_t>& frame, TelegramRecord& record) {
  DecodeTelegram(frame.data(), frame.size(), record);
}

void ByteArrayToTelegram(const uint8_t* bytes, int32_t count, uint32_t stampLow, uint32_t stampHigh,
                         TelegramRecord& record) {
  // A null pointer or a negative count means no bytes.
  if (bytes == nullptr || count < 0) count = 0;
  // Only the first 144 bytes of a longer frame are ever looked at, so the
  // frame is built on the stack up to there.
  uint8_t frame[kMaxFrameLength + 1];
  // Capping at kMaxFrameLength - 1 keeps the start byte plus the copy inside the stack array.
  const size_t copied = std::min<size_t>(static_cast<size_t>(count), kMaxFrameLength - 1);
  frame[0] = kFrameStart;
  if (copied > 0) std::memcpy(frame + 1, bytes, copied);
  // The end byte is written only when nothing was cut. A cut frame passes a length above
  // kMaxFrameLength, so DecodeTelegram takes its too-long path and copies exactly the
  // kMaxFrameLength bytes written here. For example, count 10 gives a 12-byte frame.
  if (copied == static_cast<size_t>(count)) frame[copied + 1] = kFrameEnd;
  DecodeTelegram(frame, static_cast<size_t>(count) + 2, record);
  // All-ones in both halves means no stamp; adapterTimestamp then stays -1.
  if (stampLow != 0xFFFFFFFFu || stampHigh != 0xFFFFFFFFu) {
    record.adapterTimestamp = static_cast<int64_t>((static_cast<uint64_t>(stampHigh) << 32) | stampLow);
    record.hasAdapterTimestamp = 1;
  }
}

// For example, bytes 0x0A 0xFF give ", data: 0x{ 0A FF }". A count of 0 or less gives an empty
// string.
std::string FormatDataBytes(int32_t count, const uint8_t* bytes) {
  if (count <= 0 || bytes == nullptr) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = ", data: 0x{ ";
  text.reserve(text.size() + 3 * static_cast<size_t>(count) + 1);
  for (int32_t i = 0; i < count; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
    text += ' ';
  }
  text += '}';
  return text;
}

// Bytes before a start byte are skipped. A frame runs to the next end byte, and a start byte
// inside it is kept as data. A frame still open at the end of the stream is never delivered. The
// vector is reused, so the reference passed to onFrame is valid only during the call.
void SplitTelegramStream(const uint8_t* stream, size_t size,
                         const std::function<void(const std::vector<uint8_t>& frame)>& onFrame) {
  std::vector<uint8_t> frame;
  size_t frameStart = 0;
  bool inFrame = false;
  for (size_t i = 0; i < size; ++i) {
    uint8_t byte = stream[i];
    if (!inFrame) {
      if (byte == kFrameStart) {
        inFrame = true;
        frameStart = i;
      }
      continue;
    }
    if (byte != kFrameEnd) continue;
    inFrame = false;
    frame.clear();
    for (size_t j = frameStart; j <= i; ++j) {
      if (stream[j] == kFrameEscape && j < i) {
        // An escape byte and the byte after it become one byte: the following byte minus
        // kEscapeOffset.
        frame.push_back(static_cast<uint8_t>(stream[++j] - kEscapeOffset));
      } else {
        frame.push_back(stream[j]);
      }
    }
    onFrame(frame);
  }
}

}  // namespace quorvel
