// HexLine: one line of an Intel HEX file, parsed and checked.
//
// A record is ":" then byte count n, 16-bit address (most significant digit
// first), record type, n data bytes and a checksum byte, all as pairs of
// hexadecimal digits of either case. A line must have 11 to 521 characters
// and an odd length; the byte count must agree with the length. The line end
// is not part of `text`.
//
// For a data record `address` is the record's address and `endAddress` the
// address of its last byte (address - 1 for a record without data). For an
// extended segment or linear address record `address` is the new address
// offset: the record's value times 16 or times 65536 (up to 0xFFFF0000, hence
// 64 bits). A plain value type; one object is reused line after line so that
// reading a file allocates nothing per line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

enum class HexLineKind : int32_t {
  kInvalid = 0,
  kChecksumError = 1,
  kData = 2,
  kEndOfFile = 3,
  kExtendedSegmentAddress = 4,
  kExtendedLinearAddress = 5,
  kUnsupportedRecord = 6,
};

class HexLine {
 public:
  static constexpr int32_t kMinLength = 11;
  static constexpr int32_t kMaxLength = 521;

  HexLine() = default;
  explicit HexLine(std::string line) : text(std::move(line)) {}

  // Fills every other field from `text`.
  void Parse();

  std::string text;
  int32_t length = 0;
  int32_t dataCount = 0;  // data bytes that the line's length provides
  int64_t address = 0;
  int64_t endAddress = 0;
  HexLineKind kind = HexLineKind::kInvalid;
  std::vector<uint8_t> data;  // the data record's bytes

 private:
  // Decodes the pairs after ':' into bytes_; false on a non-hex digit.
  bool DecodeBytes();
  void TakeRecord();
  // True when the byte count equals dataCount and `required` (-1: any).
  bool CountIs(int32_t required) const;

  std::vector<uint8_t> bytes_;  // count, address, type, data, checksum
};

}  // namespace quorvel
