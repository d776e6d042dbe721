#include "operator/files/TLogFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/OutsideFile.h"
#include "telegram/Checksum.h"
#include "telegram/LittleEndian.h"

namespace dosiran {

namespace {

using quorvel::ReadLe16;
using quorvel::ReadLe32;

// The CRC closes a sector: the CRC of bytes 0-509 at 510.
constexpr uint32_t kCrcCovered = kLogSectorSize - 2;

// The record length of TelegramType 0 to 4; the acyclic types carry theirs.
constexpr uint32_t kFixedLengths[5] = {10, 6, 10, 5, 1};
// An acyclic record's length byte counts its sub number, object number,
// control byte and data.
constexpr uint8_t kMinimumLengthByte = 4;
constexpr uint8_t kMaximumLengthByte = kLogItemBytes - 2;

}  // namespace

uint16_t Crc16(uint32_t count, const uint8_t* bytes) { return quorvel::Crc16Xmodem(count, bytes); }

TLogFile::TLogFile() {
  std::memset(scratch_, 0, sizeof scratch_);
  std::memset(items_, 0, sizeof items_);
  std::memset(sector_, 0, sizeof sector_);
  std::memset(parameterCopy_, 0, sizeof parameterCopy_);
}

TLogFile::~TLogFile() { Close(); }

uint32_t TLogFile::Open(const std::string& name) {
  Close();
  // Nothing of the file before may speak for this one.
  flags_ = 0;
  openError_ = OpenForReading(name);
  if (openError_ != 0) return 0;
  int64_t size = 0;
  if (file_.Size(size) == 0 && size > 0) fileSize_ = static_cast<uint64_t>(size);
  flags_ = kOpened;
  bool header = ReadAt(0, scratch_, kLogSectorSize);
  if (header) std::memcpy(&header_, scratch_, sizeof header_);
  // A header that places the filter or the data area outside the file does
  // not describe this file. A data area that starts at the file's end holds
  // no sector: its ring is empty.
  if (!header || header_.magic != kLogFileMagic || !SectorInFile(header_.filterFirst) ||
      uint64_t{header_.dataFirst} * kLogSectorSize > fileSize_) {
    Close();
    flags_ = kNotALogFile;
    return 0;
  }
  name_ = name;
  dataAreaCount_ = header_.dataCount;
  ReadAt(uint64_t{header_.filterFirst} * kLogSectorSize, scratch_, kLogSectorSize);
  std::memcpy(&filter_, scratch_, sizeof filter_);
  if (!AreaCrcRight(header_.parameterFirst, header_.parameterCount, parameterCopy_)) flags_ |= kParameterCrcWrong;
  if (!AreaCrcRight(header_.dumpFirst, header_.dumpCount, nullptr)) flags_ |= kDumpCrcWrong;
  return static_cast<uint32_t>(std::min<uint64_t>(fileSize_, std::numeric_limits<uint32_t>::max()));
}

// The name is followed to the file it leads to, which is then judged and
// read under its own name, never through a link: a link put in its place
// meanwhile is refused, not followed. Judged by lstat, which never waits for
// a named pipe's writer nor opens a device, and again by SQLite's open
// (SqliteReadFile.h), whatever came to the name since; read through
// SQLite's descriptor: no close of ours lets go of the locks SQLite's
// connections hold on the file in this process.
int TLogFile::OpenForReading(const std::string& name) {
  char* resolved = realpath(name.c_str(), nullptr);
  if (resolved == nullptr) return errno;
  const std::string real = resolved;
  std::free(resolved);
  struct stat info {};
  if (lstat(real.c_str(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return quorvel::kNotARegularFile;
  return file_.Open(real);
}

void TLogFile::Close() {
  file_.Close();
  name_.clear();
  flags_ &= ~kOpened;
  fileSize_ = 0;
  header_ = {};
  dataAreaCount_ = 0;
  ForgetRing();
}

void TLogFile::ForgetRing() {
  oldest_ = newest_ = firstSequence_ = loaded_ = 0;
  itemCount_ = 0;
  cachedSector_ = -1;
}

bool TLogFile::ReadAt(uint64_t offset, uint8_t* bytes, size_t count) {
  const int read = offset <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - count
                       ? file_.Read(bytes, static_cast<int>(count), static_cast<int64_t>(offset))
                       : EINVAL;
  // Past the file's end SQLite has zeroed what it did not read.
  if (read != 0 && read != SqliteReadFile::kPastTheEnd) std::memset(bytes, 0, count);
  return read == 0;
}

bool TLogFile::SectorInFile(uint64_t sector) const { return (sector + 1) * kLogSectorSize <= fileSize_; }

// Streams the area through the scratch buffer: the header's count is never
// trusted for an allocation, and an area that is empty or does not lie wholly
// in the file is wrong without being read.
bool TLogFile::AreaCrcRight(uint32_t first, uint32_t count, uint8_t* firstSector) {
  if (firstSector != nullptr) std::memset(firstSector, 0, kLogSectorSize);
  if (count == 0 || !SectorInFile(uint64_t{first} + count - 1)) return false;
  uint16_t crc = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (!ReadAt((first + i) * kLogSectorSize, scratch_, kLogSectorSize)) return false;
    if (i == 0 && firstSector != nullptr) std::memcpy(firstSector, scratch_, kLogSectorSize);
    crc = quorvel::Crc16Xmodem(i + 1 == count ? kCrcCovered : kLogSectorSize, scratch_, crc);
  }
  return crc == ReadLe16(scratch_ + kCrcCovered);
}

// The ring walk stays inside the data area: it ends at the area's last
// sector, at a sector that fails its read or at a break in the sequence.
// Sequence number 0 marks an empty sector and is never part of the ring.
void TLogFile::ScanRing() {
  ForgetRing();
  header_.dataCount = 0;
  if (!file_.IsOpen() || dataAreaCount_ == 0 || !ReadSector(header_.dataFirst)) return;
  const uint32_t first = ReadLe32(sector_);
  if (first == 0) return;
  uint32_t previous = first;
  uint32_t current = 0;
  for (uint64_t k = 1; k < dataAreaCount_; ++k) {
    const uint64_t sector = uint64_t{header_.dataFirst} + k;
    if (sector > std::numeric_limits<uint32_t>::max() || !ReadSector(static_cast<uint32_t>(sector))) break;
    const uint32_t sequence = ReadLe32(sector_);
    if (uint64_t{sequence} != uint64_t{previous} + 1) {
      current = sequence;
      break;
    }
    previous = sequence;
  }
  firstSequence_ = first;
  newest_ = previous;
  // Wrapped: the sector after the newest holds the oldest.
  const bool wrapped = current != 0 && uint64_t{current} + dataAreaCount_ == uint64_t{newest_} + 1;
  oldest_ = wrapped ? current : first;
  header_.dataCount = newest_ - oldest_ + 1;
}

uint32_t TLogFile::First() { return Load(oldest_); }

uint32_t TLogFile::Next() { return loaded_ < newest_ ? Load(loaded_ + 1) : 0; }

bool TLogFile::InRing(uint32_t sequence) const {
  return header_.dataCount != 0 && sequence >= oldest_ && sequence <= newest_;
}

// A sector that does not hold the number asked for yields nothing, as an
// empty one does: walks always move forward and end.
uint32_t TLogFile::Load(uint32_t sequence) {
  if (!InRing(sequence) || !ReadSector(SequenceToSector(sequence))) return 0;
  if (ReadLe32(sector_) != sequence) {
    itemCount_ = 0;
    loaded_ = 0;
    return 0;
  }
  return SplitSector() > 0 ? loaded_ : 0;
}

int TLogFile::ReadSector(uint32_t sector) {
  if (!file_.IsOpen()) return 0;
  if (cachedSector_ == sector) return 1;
  cachedSector_ = -1;
  const uint64_t offset = uint64_t{sector} * kLogSectorSize;
  if (offset <= fileSize_) ReadAt(offset, sector_, kLogSectorSize);
  if (offset > fileSize_ || Crc16(kCrcCovered, sector_) != ReadLe16(sector_ + kCrcCovered)) {
    std::memset(sector_, 0, sizeof sector_);
    return 0;
  }
  cachedSector_ = sector;
  return 1;
}

uint32_t TLogFile::RecordLength(uint8_t typeNode, uint8_t lengthByte) {
  const uint32_t type = typeNode >> 5;
  if (type < 5) return kFixedLengths[type];
  if (lengthByte < kMinimumLengthByte || lengthByte > kMaximumLengthByte) return 0;
  return lengthByte + 2u;
}

uint16_t TLogFile::SplitSector() {
  itemCount_ = 0;
  const uint32_t sequence = ReadLe32(sector_);
  const uint8_t* records = sector_ + 4;
  uint32_t position = 0;
  while (sequence != 0 && position < kLogRecordBytes && records[position] != 0) {
    const uint8_t* record = records + position;
    // The length byte of a record in the last record byte would be the CRC.
    const uint8_t lengthByte = position + 1 < kLogRecordBytes ? record[1] : 0;
    const uint32_t length = RecordLength(record[0], lengthByte);
    if (length == 0 || position + length > kLogRecordBytes) break;
    LogItem& item = items_[itemCount_];
    item.sequence = sequence;
    item.recordNo = static_cast<uint16_t>(itemCount_ + 1);
    item.length = static_cast<uint16_t>(length);
    std::memcpy(item.bytes, record, length);
    std::memset(item.bytes + length, 0, kLogItemBytes - length);
    ++itemCount_;
    position += length;
  }
  loaded_ = sequence;
  return itemCount_;
}

// The part of a wrapped ring behind the first data sector lies at its end.
uint32_t TLogFile::SequenceToSector(uint32_t sequence) const {
  uint32_t position = sequence;
  if (sequence < firstSequence_ && sequence >= oldest_) position += header_.dataCount;
  return position - firstSequence_ + header_.dataFirst;
}

int TLogFile::ItemPasses(int32_t i) const { return i >= 0 && i < itemCount_ && FilterPasses(&items_[i]); }

int TLogFile::FilterPasses(const LogItem* item) const {
  if (item == nullptr || item->bytes[0] == 0) return 0;
  const uint8_t typeNode = item->bytes[0];
  const uint32_t type = typeNode >> 5;
  const uint16_t objectNo = ReadLe16(&item->bytes[3]);
  switch (type) {
    case 5:
      return filter_.requestLow < objectNo && objectNo <= filter_.requestHigh;
    case 6:
      return filter_.responseLow < objectNo && objectNo <= filter_.responseHigh;
    case 7:
      return filter_.broadcasts != 0;
    default:
      return (filter_.classMasks[type] >> (typeNode & 0x1F)) & 1;
  }
}

}  // namespace dosiran
