/*
 * Parses one Intel HEX line in stages. Parse checks the length, the leading ':' and odd parity,
 * DecodeBytes turns the digit pairs into bytes_, the byte sum checks the checksum, and TakeRecord
 * fills the fields by record type. Every field is cleared first, so a line that fails keeps no
 * values from the line before.
 */
#include "device_link/download/files/HexLine.h"

#include <array>

namespace quorvel {
namespace {

constexpr int kRecordData = 0;
constexpr int kRecordEndOfFile = 1;
constexpr int kRecordSegmentAddress = 2;
constexpr int kRecordLinearAddress = 4;

// Digit value of every character; 0xFF for characters that are none.
constexpr std::array<uint8_t, 256> kDigitValues = [] {
  std::array<uint8_t, 256> values{};
  values.fill(0xFF);
  for (int c = 0; c < 10; ++c) values['0' + c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; ++c) {
    values['A' + c] = static_cast<uint8_t>(10 + c);
    values['a' + c] = static_cast<uint8_t>(10 + c);
  }
  return values;
}();

}  // namespace

void HexLine::Parse() {
  // Text longer than 521 characters counts as 522, so it fails the check below without its size
  // being narrowed into int32_t.
  length = static_cast<int32_t>(text.size() > static_cast<size_t>(kMaxLength) + 1 ? kMaxLength + 1 : text.size());
  // Five bytes (11 characters) are always present, so ":00000001FF" gives 0 data bytes and a
  // 521-character line gives 255, the most a count byte can hold.
  dataCount = (length - kMinLength) / 2;
  address = 0;
  endAddress = 0;
  kind = HexLineKind::kInvalid;
  data.clear();
  // The length test runs first, so text[0] is read only when the line has at least 11 characters,
  // an empty line included.
  if (length < kMinLength || length > kMaxLength || text[0] != ':' || length % 2 == 0) return;
  if (!DecodeBytes()) return;
  uint8_t sum = 0;
  // Every byte, the checksum included, is summed modulo 256; a correct line sums to 0.
  for (uint8_t byte : bytes_) sum = static_cast<uint8_t>(sum + byte);
  if (sum != 0) {
    kind = HexLineKind::kChecksumError;
    return;
  }
  TakeRecord();
}

bool HexLine::DecodeBytes() {
  bytes_.resize(static_cast<size_t>(length - 1) / 2);
  const auto* digits = reinterpret_cast<const unsigned char*>(text.data()) + 1;
  for (size_t i = 0; i < bytes_.size(); ++i) {
    const uint8_t high = kDigitValues[digits[2 * i]];
    const uint8_t low = kDigitValues[digits[2 * i + 1]];
    if ((high | low) > 0x0F) return false;
    bytes_[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

bool HexLine::CountIs(int32_t required) const {
  return bytes_[0] == dataCount && (required < 0 || bytes_[0] == required);
}

void HexLine::TakeRecord() {
  address = bytes_[1] << 8 | bytes_[2];
  const uint8_t* payload = bytes_.data() + 4;
  switch (bytes_[3]) {
    case kRecordData:
      if (!CountIs(-1)) return;
      // A count of 0x10 at address 0x0100 gives endAddress 0x010F.
      endAddress = address + dataCount - 1;
      data.assign(payload, payload + dataCount);
      kind = HexLineKind::kData;
      return;
    case kRecordEndOfFile:
      if (CountIs(0)) kind = HexLineKind::kEndOfFile;
      return;
    case kRecordSegmentAddress:
    case kRecordLinearAddress: {
      if (!CountIs(2)) return;
      const int64_t value = payload[0] << 8 | payload[1];
      const bool segment = bytes_[3] == kRecordSegmentAddress;
      // A linear value of 0x0800 gives 0x08000000; a segment value of 0x1000 gives 0x10000.
      address = segment ? value * 16 : value * 65536;
      kind = segment ? HexLineKind::kExtendedSegmentAddress : HexLineKind::kExtendedLinearAddress;
      return;
    }
    default:
      kind = HexLineKind::kUnsupportedRecord;
  }
}

}  // namespace quorvel
