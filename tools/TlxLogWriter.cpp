/*
 * Builds a TLX log file image in memory. The free functions encode single records whose first byte
 * packs a three-bit type and a five-bit node. TlxLogWriter holds the public header and filter, the
 * parameter and dump areas and a ring of data sectors, each with a sequence number in its first
 * four bytes and records from byte 4. SetSector and WriteRing fill that ring, and Inject changes
 * the header or a sector or notes CRCs to break and a length to cut. Bytes lays out the file,
 * writes every CRC, and only then applies the noted faults. Write hands Bytes to WriteFileBytes.
 */
#include "tools/TlxLogWriter.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "telegram/Checksum.h"

namespace dosiran {

namespace {

// Copies the value's bytes in the machine's own byte order.
template <typename Value>
void Append(LogRecordBytes& bytes, Value value) {
  uint8_t raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  bytes.insert(bytes.end(), raw, raw + sizeof value);
}

// Low byte first.
void PutLe16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// Closes `count` bytes from `at`: the CRC of all but the last two goes there.
void CloseWithCrc(uint8_t* at, size_t count) { PutLe16(at + count - 2, quorvel::Crc16Xmodem(count - 2, at)); }

}  // namespace

// Node keeps five bits and type lands in the top three: type 6, node 21 gives 0xD5; type bits
// above three are shifted out by the cast.
uint8_t TypeNode(uint8_t type, uint8_t node) { return static_cast<uint8_t>(type << 5 | (node & 0x1F)); }

// Type 0: type/node, status, float, time stamp, 10 bytes.
LogRecordBytes FloatTimeRecord(uint8_t node, float value, uint32_t deviceTimestamp, uint8_t status) {
  LogRecordBytes bytes{TypeNode(0, node), status};
  Append(bytes, value);
  Append(bytes, deviceTimestamp);
  return bytes;
}

LogRecordBytes FloatRecord(uint8_t node, float value, uint8_t status) {
  LogRecordBytes bytes{TypeNode(1, node), status};
  Append(bytes, value);
  return bytes;
}

LogRecordBytes DoubleRecord(uint8_t node, double value, uint8_t status) {
  LogRecordBytes bytes{TypeNode(2, node), status};
  Append(bytes, value);
  return bytes;
}

// Type 3 has no separate status byte; the four status bytes follow type/node, 5 bytes.
LogRecordBytes LongStatusRecord(uint8_t node, uint32_t status) {
  LogRecordBytes bytes{TypeNode(3, node)};
  Append(bytes, status);
  return bytes;
}

LogRecordBytes ControlRecord(uint8_t node) { return {TypeNode(4, node)}; }

LogRecordBytes AcyclicRecord(uint8_t type, uint8_t node, uint16_t objectNo, uint8_t subNo, uint8_t controlByte,
                             const std::vector<uint8_t>& data) {
  // Layout: type/node, length, subNo, objectNo (two bytes), control byte, data. The length counts
  // the four bytes after it plus the data, so four data bytes give 8 and a 10-byte record; above
  // 251 data bytes the cast wraps.
  LogRecordBytes bytes{TypeNode(type, node), static_cast<uint8_t>(data.size() + 4), subNo};
  Append(bytes, objectNo);
  bytes.push_back(controlByte);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

LogRecordBytes BroadcastRecord(uint8_t node, uint8_t code, uint16_t objectNo, uint8_t subNo, const std::string& text) {
  // Type 7; the text goes in without a terminating zero.
  return AcyclicRecord(7, node, objectNo, subNo, code, std::vector<uint8_t>(text.begin(), text.end()));
}

TlxLogWriter::TlxLogWriter(uint32_t dataSectors)
    : parameters(kLogSectorSize - 2, 0), dump(kDumpSectors * kLogSectorSize - 2, 0), data_(dataSectors) {
  for (auto& sector : data_) sector.fill(0);
  header.magic = kLogFileMagic;
  header.version = 1;
  header.creator = 1;
  header.headerLength = sizeof(LogFileHeader);
  header.sectorSize = kLogSectorSize;
  header.year = 2024;
  header.month = 3;
  header.day = 14;
  header.hour = 9;
  header.minute = 30;
  header.filterFirst = kFilterSector;
  header.filterCount = 1;
  header.parameterFirst = kParameterSector;
  header.parameterCount = 1;
  header.dumpFirst = kDumpSector;
  header.dumpCount = kDumpSectors;
  header.reserved44 = kDataSector;
  header.dataFirst = kDataSector;
  header.dataCount = dataSectors;
  std::fill(std::begin(filter.classMasks), std::end(filter.classMasks), 0xFFFFFFFFu);
  filter.requestHigh = 0xFFFF;
  filter.responseHigh = 0xFFFF;
  filter.broadcasts = 1;
  filter.filterVersion = 2;
}

// Checked before anything is touched, so false leaves the sector as it was; the zero fill clears
// any records left by an earlier write.
bool TlxLogWriter::SetSector(uint32_t slot, uint32_t sequence, const std::vector<uint8_t>& recordBytes) {
  if (slot >= data_.size() || recordBytes.size() > kLogRecordBytes) return false;
  auto& sector = data_[slot];
  sector.fill(0);
  std::memcpy(sector.data(), &sequence, sizeof sequence);
  std::copy(recordBytes.begin(), recordBytes.end(), sector.begin() + 4);
  return true;
}

uint32_t TlxLogWriter::WriteRing(uint32_t firstSlot, uint32_t firstSequence,
                                 const std::vector<LogRecordBytes>& records) {
  if (data_.empty()) return 0;
  uint32_t written = 0;
  std::vector<uint8_t> packed;
  auto flush = [&] {
    // The 64-bit sum keeps a slot near 0xFFFFFFFF from overflowing before the modulo. With 48
    // sectors and firstSequence 1, the 150th sector (written 149) lands in slot 5 with sequence
    // 150.
    SetSector(static_cast<uint32_t>((uint64_t{firstSlot} + written) % data_.size()), firstSequence + written, packed);
    ++written;
    packed.clear();
  };
  for (const LogRecordBytes& record : records) {
    // A record is never split; it starts the next sector when it would overflow this one.
    if (packed.size() + record.size() > kLogRecordBytes) flush();
    packed.insert(packed.end(), record.begin(), record.end());
  }
  if (!packed.empty()) flush();
  return written;
}

void TlxLogWriter::SetSequences(const std::vector<uint32_t>& sequences) {
  // Empty record bytes leave only the sequence number; sequences past the ring's end are refused
  // by SetSector and dropped.
  for (uint32_t slot = 0; slot < sequences.size(); ++slot) SetSector(slot, sequences[slot], {});
}

uint32_t TlxLogWriter::SectorSequence(uint32_t slot) const {
  uint32_t sequence;
  // at() throws std::out_of_range for a slot outside the ring.
  std::memcpy(&sequence, data_.at(slot).data(), sizeof sequence);
  return sequence;
}

// Only noted here; Bytes applies it after it has written the CRCs, so the wrong value survives.
void TlxLogWriter::BreakCrc(uint32_t fileSector) { brokenCrcs_.push_back(fileSector); }

void TlxLogWriter::Inject(LogFileFault fault) {
  // With 48 data sectors this is 60.
  const uint32_t end = kDataSector + DataSectors();  // the first sector past the file
  switch (fault) {
    case LogFileFault::kDataSectorCrc:
      BreakCrc(kDataSector);
      break;
    case LogFileFault::kParameterCrc:
      BreakCrc(kParameterSector);
      break;
    case LogFileFault::kDumpCrc:
      // The dump area carries one CRC at the end of its last sector, sector 11.
      BreakCrc(kDumpSector + kDumpSectors - 1);
      break;
    case LogFileFault::kWrongMagic:
      header.magic = 0x4D45;
      break;
    case LogFileFault::kTruncated:
      // 100 bytes into sector 13, the second data sector.
      truncateTo_ = (kDataSector + 1) * kLogSectorSize + 100;
      break;
    case LogFileFault::kFilterOutside:
      header.filterFirst = end;
      break;
    case LogFileFault::kParameterOutside:
      header.parameterCount = end;
      break;
    case LogFileFault::kDumpOutside:
      header.dumpFirst = 0xFFFFFFFF;
      break;
    case LogFileFault::kDumpEmpty:
      header.dumpCount = 0;
      break;
    case LogFileFault::kHugeAreaCount:
      header.dumpCount = 0xFFFFFFFF;
      break;
    case LogFileFault::kDataAtEnd:
      header.dataFirst = end;
      break;
    case LogFileFault::kDataOutside:
      header.dataFirst = end + 1;
      break;
    case LogFileFault::kRecordLength:
      // Keeps the sector's sequence but replaces its records: a control record, then a type 5
      // record whose length byte 200 promises far more than the bytes that follow.
      SetSector(0, SectorSequence(0), {TypeNode(4, 1), TypeNode(5, 2), 200, 33, 0x6B, 0x81, 0xC0});
      break;
  }
}

std::vector<uint8_t> TlxLogWriter::Bytes() const {
  std::vector<uint8_t> file((kDataSector + data_.size()) * kLogSectorSize, 0);
  uint8_t* at = file.data();
  std::memcpy(at, &header, sizeof header);
  CloseWithCrc(at, kLogSectorSize);
  // Areas go to the fixed sector constants, not to the header's fields, so a changed header lies
  // about a file whose layout stays put.
  std::memcpy(at + kFilterSector * kLogSectorSize, &filter, sizeof filter);
  CloseWithCrc(at + kFilterSector * kLogSectorSize, kLogSectorSize);
  std::copy(parameters.begin(), parameters.end(), at + kParameterSector * kLogSectorSize);
  CloseWithCrc(at + kParameterSector * kLogSectorSize, kLogSectorSize);
  std::copy(dump.begin(), dump.end(), at + kDumpSector * kLogSectorSize);
  CloseWithCrc(at + kDumpSector * kLogSectorSize, kDumpSectors * kLogSectorSize);
  for (size_t slot = 0; slot < data_.size(); ++slot) {
    uint8_t* sector = at + (kDataSector + slot) * kLogSectorSize;
    std::copy(data_[slot].begin(), data_[slot].end(), sector);
    CloseWithCrc(sector, kLogSectorSize);
  }
  for (uint32_t broken : brokenCrcs_) {
    // XOR with a non-zero value always changes a CRC byte; sectors past the file's end are
    // skipped.
    if ((broken + 1) * size_t{kLogSectorSize} <= file.size()) file[broken * size_t{kLogSectorSize} + 510] ^= 0x5A;
  }
  // min keeps truncation from ever lengthening the file.
  if (truncateTo_ != 0) file.resize(std::min(truncateTo_, file.size()));
  return file;
}

bool TlxLogWriter::Write(const std::string& path) const { return WriteFileBytes(path, Bytes()); }

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // trunc replaces an existing file; the stream's state after the write is false if opening or
  // writing failed.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace dosiran
