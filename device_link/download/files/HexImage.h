// HexImage: a firmware image read from an Intel HEX file and checked.
//
// The image is one preallocated 512 KiB array, filled with 0xFF; byte i holds
// device address BaseAddress() + i. The first data record fixes the base
// address; every later record must lie at or above it and inside the array.
// Gaps between records keep the fill value and belong to the image and its
// CRC. Every image ends in a 12-byte trailer (offsets Length()-12 to
// Length()-1): an 8-character build number, the software type (16 bits,
// little-endian) and the CRC-16/XMODEM of all bytes before the CRC itself.
//
// Load reads the file up to its end-of-file record (later lines are not read)
// and returns 0 or the first failure:
//   100482 the file cannot be opened or read, or is no regular file (a
//          folder, a FIFO, a device: the open never waits for a FIFO's
//          writer); FailureText() then names the file and the reason
//   100483 a line that is not an Intel HEX record (also a byte count that
//          disagrees with the line's length, and an empty line)
//   100484 a line whose checksum is wrong
//   100485 a record type other than data, end of file, extended segment or
//          extended linear address (types 3 and 5 included)
//   100486 a line longer than 521 characters, or no end-of-file record
//   100487 a data record below the first one
//   100488 data beyond the 512 KiB array
//   100489 a CRC that does not match, or an image shorter than its trailer
//          (no data at all included)
//   100490 an address above 0x7FFFFFFF (an extended linear address of 0x8000
//          or more, or a record whose last byte would lie beyond)
// Lines end in "\n" or "\r\n". Data records without data bytes carry nothing
// and neither fix the base address nor extend the image. After a failure the
// image is unusable: Length() is 0 and BuildNumber() empty. Load can be
// called again; it starts from the initial state.
//
// Not thread-safe; a download job owns its image and reads it on its
// worker thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_link/core/EventCodes.h"
#include "quorvel.h"

namespace quorvel {

class HexLine;
class ReadableFile;

class HexImage {
 public:
  static constexpr int32_t kCapacity = 0x80000;
  static constexpr int32_t kTrailerSize = 12;

  explicit HexImage(std::string fileName);

  EventCode Load();

  const std::string& FileName() const { return fileName_; }
  // The whole array; the image proper is its first Length() bytes.
  const std::vector<uint8_t>& Image() const { return image_; }
  int32_t Capacity() const { return kCapacity; }
  // Device address of the first data record; -1 before a load.
  int32_t BaseAddress() const { return baseAddress_; }
  // Highest device address of any data byte; -1 before a load.
  int32_t MaxAddress() const { return maxAddress_; }
  // MaxAddress() - BaseAddress() + 1 after a successful load, else 0.
  int32_t Length() const { return length_; }
  // The trailer's 8 characters as they are (zero bytes included).
  std::string BuildNumber() const { return buildNumber_; }
  uint16_t SoftwareType() const { return softwareType_; }
  uint16_t Crc() const { return crc_; }
  // After a load that failed with 100482: the code's text with the file's
  // name and the reason, for the log; empty after other outcomes, whose
  // code's text says enough.
  const std::string& FailureText() const { return failureText_; }

 private:
  void Reset();
  EventCode Read(ReadableFile& file);
  EventCode Take(const HexLine& line, int64_t& offset, bool& done);
  EventCode Place(const HexLine& line, int64_t offset);
  EventCode Finish();

  std::vector<uint8_t> image_;
  std::string fileName_;
  std::string buildNumber_;
  std::string failureText_;
  int32_t baseAddress_ = -1;
  int32_t maxAddress_ = -1;
  int32_t length_ = 0;
  uint16_t softwareType_ = 0;
  uint16_t crc_ = 0;
  size_t written_ = 0;  // one past the highest image offset written since the fill
};

}  // namespace quorvel
