/*
 * Loads a database BIN file into a zero-filled buffer of fixed size and checks it in stages: read,
 * header CRC, block CRCs, GLOBAL records, then that the file reaches every described block. Load
 * stops at the first failure and clears the data. Every range helper goes through Contains, which
 * bounds offsets by the buffer rather than by the file's length.
 */
#include "device_link/download/files/DbImage.h"
#include "device_link/core/EventCodes.h"

#include <algorithm>

#include "platform/ReadableFile.h"
#include "telegram/Checksum.h"
#include "telegram/LittleEndian.h"

namespace quorvel {
namespace {

// One CRC-checked block: its two table entries, the offset of its stored CRC, and the code
// returned on a mismatch.
struct CheckedBlock {
  DbBlock start;
  DbBlock end;
  size_t crcOffset;
  EventCode failure;
};

// This order decides which code a file with several bad blocks reports: CONST is checked first.
constexpr CheckedBlock kCheckedBlocks[] = {
    {kConstStart, kConstEnd, DbHeader::kConstCrcOffset, kBinConstCrc},
    {kDescriptionStart, kDescriptionEnd, DbHeader::kDescriptionCrcOffset, kBinDescriptionCrc},
    {kMenuStart, kMenuEnd, DbHeader::kMenuCrcOffset, kBinMenuCrc},
    {kTextStart, kTextEnd, DbHeader::kTextCrcOffset, kBinTextCrc},
};

}  // namespace

DbImage::DbImage(std::string fileName) : fileName_(std::move(fileName)) {}

EventCode DbImage::Load() {
  // The header and failure text are reset, so a reload never keeps values from an earlier file.
  header_ = DbHeader();
  failureText_.clear();
  EventCode result = ReadFile();
  if (result == QVL_OK) {
    // Only the file's own bytes make a header, not the zero fill.
    header_.Parse(data_.data(), static_cast<size_t>(fileSize_));
    if (!header_.valid) result = kBinHeaderCrc;
  }
  if (result == QVL_OK) result = CheckBlocks();
  if (result == QVL_OK && !PreviousDescriptionsInside()) result = kBinFileWrongSize;
  // Contains checks against the whole buffer, so a file shorter than its blocks is caught only
  // here. For example, a 1000-byte file whose TEXT ends at 2047 has DescribedEnd 2048 and fails.
  if (result == QVL_OK && fileSize_ < DescribedEnd()) result = kBinFileWrongSize;
  if (result != QVL_OK) data_.clear();
  return result;
}

EventCode DbImage::ReadFile() {
  ReadableFile file(fileName_);
  if (!file.IsOpen()) return FileFailure(kBinFileDenied, file);
  // The zero fill means bytes past the file's end read as zeros.
  data_.assign(kCapacity, 0);
  fileSize_ = file.Read(data_.data(), data_.size());
  // One byte more than fits tells a file that is too long.
  uint8_t extra = 0;
  // Only a file that filled the buffer exactly gets the extra one-byte read. A 524288-byte file
  // with one more byte is too long.
  const int64_t beyond = fileSize_ == kCapacity ? file.Read(&extra, 1) : 0;
  // Negative counts are read failures and get a failure text; the too-long case does not.
  if (fileSize_ < 0 || beyond < 0) return FileFailure(kBinFileWrongSize, file);
  return beyond > 0 ? kBinFileWrongSize : QVL_OK;
}

EventCode DbImage::FileFailure(EventCode code, const ReadableFile& file) {
  failureText_ = std::string(EventText(code)) + ": \"" + fileName_ + "\" (" + file.Reason() + ")";
  return code;
}

EventCode DbImage::CheckBlocks() const {
  for (const CheckedBlock& block : kCheckedBlocks) {
    if (!CheckBlockCrc(header_.blocks[block.start], header_.blocks[block.end], block.crcOffset)) return block.failure;
  }
  return CheckGlobalRecords();
}

EventCode DbImage::CheckGlobalRecords() const {
  // The block is downloaded whole, beyond its records.
  if (!Contains(header_.blocks[kGlobalStart], header_.blocks[kGlobalEnd])) return kBinGlobalCrc;
  const int64_t size = header_.globalSize;
  for (int64_t i = 0; i < header_.globalCount; ++i) {
    const int64_t record = header_.blocks[kGlobalStart] + size * i;
    // Each record's CRC covers its bytes 0 to size-5 and is stored at size-4. For example, size 32
    // at 1000 checks 1000-1027 against bytes 1028-1029. A size below 5 puts the end below the
    // start, which Contains refuses.
    if (!CheckBlockCrc(record, record + size - 5, record + size - 4)) return kBinGlobalCrc;
  }
  return QVL_OK;
}

bool DbImage::PreviousDescriptionsInside() const {
  const DbBlockTable& b = header_.blocks;
  // Formats without this block always pass.
  return !header_.HasPreviousDescriptions() || Contains(b[kPreviousDescriptionsStart], b[kPreviousDescriptionsEnd]);
}

bool DbImage::Contains(int64_t start, int64_t end) const {
  return start >= 0 && end >= start && end < static_cast<int64_t>(data_.size());
}

bool DbImage::CheckBlockCrc(int64_t start, int64_t end, int64_t crcOffset) const {
  // The stored CRC needs two bytes, hence crcOffset + 1.
  if (!Contains(start, end) || !Contains(crcOffset, crcOffset + 1)) return false;
  const uint16_t stored = ReadLe16(&data_[crcOffset]);
  return Crc16Xmodem(static_cast<size_t>(end - start + 1), data_.data() + start) == stored;
}

std::span<const uint8_t> DbImage::Block(DbBlock first, DbBlock last) const {
  const int64_t start = header_.blocks[first];
  const int64_t end = header_.blocks[last];
  if (!Contains(start, end)) return {};
  return {data_.data() + start, static_cast<size_t>(end - start + 1)};
}

int64_t DbImage::DescribedEnd() const {
  const DbBlockTable& b = header_.blocks;
  // Parse fixes SCREEN's end at 1279, so any image that loads has at least 1280 bytes.
  int64_t end = std::max({b[kScreenEnd], b[kGlobalEnd], b[kConstEnd], b[kDescriptionEnd], b[kMenuEnd], b[kTextEnd]});
  if (header_.HasPreviousDescriptions()) end = std::max<int64_t>(end, b[kPreviousDescriptionsEnd]);
  if (header_.globalCount > 0) {
    // The records may extend past kGlobalEnd. For example, start 2000 with 10 records of 32 bytes
    // ends at 2319.
    end = std::max(end, b[kGlobalStart] + int64_t{header_.globalSize} * header_.globalCount - 1);
  }
  // Adding one turns an inclusive last offset into a byte count that can be compared with the file
  // size.
  return end + 1;
}

}  // namespace quorvel
