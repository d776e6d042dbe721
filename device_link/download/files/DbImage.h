// DbImage: a device database read from a BIN file and checked.
//
// The file is the raw image of the device's database memory (at most 512
// KiB), read into a zero-filled 512 KiB array. Load returns 0 or the first
// failure:
//   100470 the file cannot be opened, or is no regular file (a folder, a
//          FIFO, a device: the open never waits for a FIFO's writer)
//   100471 a read of the file fails; the file is longer than 512 KiB (its
//          tail would be lost), or it ends before a block that its header
//          describes (SCREEN, GLOBAL, CONST, DESCRIPTION, MENU, TEXT, and
//          PREVIOUS DESCRIPTIONS when the format number has it), whose
//          missing bytes would be downloaded as zeros; or PREVIOUS
//          DESCRIPTIONS (when the format has it) does not lie inside the
//          image (an end below its start included)
//   100472 the header's CRC does not match, or the file is shorter than the
//          256-byte header (an empty file's zero fill would pass the CRC)
//   100473 to 100476 the CRC of CONST, DESCRIPTION, MENU or TEXT (in this
//          order) does not match, or the block does not lie inside the image
//          with its CRC (an end below its start included)
//   100477 a GLOBAL record's CRC does not match (over its first size - 4
//          bytes, stored at size - 4), or a record size below 5, or a record
//          or the GLOBAL block outside the image (an end below its start
//          included)
// SCREEN, PREVIOUS DESCRIPTIONS and the GLOBAL block as a whole carry no
// CRC, but they too must lie inside the image: once a load succeeded, every
// block a job downloads does. After a failure Data() is empty; after 100470
// and after a read that failed, FailureText() names the file and the reason.
// Block(a, b) hands a job the bytes of a block given by two block table
// entries, or nothing when that range does not lie inside the image, so no
// job reads outside it.
//
// Not thread-safe; a download job owns its image and reads it on its worker
// thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device_link/core/EventCodes.h"
#include "device_link/download/files/DbHeader.h"
#include "quorvel.h"

namespace quorvel {

class ReadableFile;

class DbImage {
 public:
  static constexpr int32_t kCapacity = 0x80000;

  explicit DbImage(std::string fileName);

  EventCode Load();
  // The block CRC checks of a loaded image: 0 or 100473 to 100477.
  EventCode CheckBlocks() const;
  // The CRC over data offsets start to end (inclusive) equals the 16-bit value
  // at crcOffset; false when either range lies outside the data.
  bool CheckBlockCrc(int64_t start, int64_t end, int64_t crcOffset) const;

  // The bytes from entry `first` to entry `last` of the header's block table
  // (inclusive); empty when the range is not inside the data.
  std::span<const uint8_t> Block(DbBlock first, DbBlock last) const;

  const DbHeader& Header() const { return header_; }
  const std::vector<uint8_t>& Data() const { return data_; }
  const std::string& FileName() const { return fileName_; }
  // After a load that failed on the file itself: the code's text with the
  // file's name and the reason, for the log; empty after other outcomes,
  // whose code's text says enough.
  const std::string& FailureText() const { return failureText_; }

 private:
  EventCode ReadFile();
  EventCode FileFailure(EventCode code, const ReadableFile& file);
  bool PreviousDescriptionsInside() const;
  EventCode CheckGlobalRecords() const;
  bool Contains(int64_t start, int64_t end) const;
  // One past the highest offset of a block that the header describes.
  int64_t DescribedEnd() const;

  DbHeader header_;
  std::vector<uint8_t> data_;
  std::string fileName_;
  std::string failureText_;
  int64_t fileSize_ = 0;
};

}  // namespace quorvel
