// TlxLogWriter: writes TLX log files as a bus logger lays them out, for the
// reader's tests, the sample file and the fuzz seeds.
//
// A file of version 1: header (sector 0), filter (1), parameter area (2),
// dump area (3-11) and a data ring of N sectors from sector 12. Every CRC is
// right unless a fault is asked for; the header and the filter are public
// and written as they stand, so a test can make the header lie about the
// file while the writer keeps its own layout. Records are the bytes a bus
// telegram leaves in a log, from its type/node byte to its last data byte.
//
// Plain value type; any thread, one at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "operator/files/TLogFile.h"

namespace dosiran {

using LogRecordBytes = std::vector<uint8_t>;

uint8_t TypeNode(uint8_t type, uint8_t node);
LogRecordBytes FloatTimeRecord(uint8_t node, float value, uint32_t deviceTimestamp, uint8_t status = 0);
LogRecordBytes FloatRecord(uint8_t node, float value, uint8_t status = 0);
LogRecordBytes DoubleRecord(uint8_t node, double value, uint8_t status = 0);
LogRecordBytes LongStatusRecord(uint8_t node, uint32_t status);
LogRecordBytes ControlRecord(uint8_t node);
// Types 5 to 7; the length byte is the data count + 4.
LogRecordBytes AcyclicRecord(uint8_t type, uint8_t node, uint16_t objectNo, uint8_t subNo, uint8_t controlByte,
                             const std::vector<uint8_t>& data = {});
// A broadcast with its code as control byte and a text as its data.
LogRecordBytes BroadcastRecord(uint8_t node, uint8_t code, uint16_t objectNo, uint8_t subNo,
                               const std::string& text = "");

// Faults the writer builds into a file on demand.
enum class LogFileFault {
  kDataSectorCrc,     // the first data sector's CRC is wrong
  kParameterCrc,      // the parameter area's CRC is wrong
  kDumpCrc,           // the dump area's CRC is wrong
  kWrongMagic,        // the header's magic is not 0x4D44
  kTruncated,         // the file ends in the middle of its second data sector
  kFilterOutside,     // the header places the filter past the end
  kParameterOutside,  // ... the parameter area reaches past the end
  kDumpOutside,       // ... the dump area starts past the end
  kDumpEmpty,         // ... the dump area has no sector
  kHugeAreaCount,     // ... the dump area has 0xFFFFFFFF sectors
  kDataAtEnd,         // ... the data area starts at the file's end (no data sector in the file)
  kDataOutside,       // ... the data area starts past the end
  kRecordLength,      // the first data sector's second record has a length byte of 200
};

class TlxLogWriter {
 public:
  static constexpr uint32_t kFilterSector = 1;
  static constexpr uint32_t kParameterSector = 2;
  static constexpr uint32_t kDumpSector = 3;
  static constexpr uint32_t kDumpSectors = 9;
  static constexpr uint32_t kDataSector = 12;

  // All data sectors empty (sequence 0), the device data areas zero, a
  // filter that lets everything pass.
  explicit TlxLogWriter(uint32_t dataSectors);

  LogFileHeader header{};
  LogFileFilter filter{};
  // The areas' bytes before their closing CRC.
  std::vector<uint8_t> parameters;
  std::vector<uint8_t> dump;

  uint32_t DataSectors() const { return static_cast<uint32_t>(data_.size()); }
  // Data sector `slot` (0: the first of the data area) gets the sequence
  // number and these record bytes from its byte 4 on; false, and nothing
  // changed, when they do not fit.
  bool SetSector(uint32_t slot, uint32_t sequence, const std::vector<uint8_t>& recordBytes);
  // Packs the records into sectors as a logger does: in order, a new sector
  // when the next record does not fit. The sectors take rising sequence
  // numbers from `firstSequence`, the first at `firstSlot`, and wrap at the
  // end of the data area, overwriting what they meet. The number of sectors
  // written.
  uint32_t WriteRing(uint32_t firstSlot, uint32_t firstSequence, const std::vector<LogRecordBytes>& records);
  // A ring of sectors without records but with these sequence numbers, one
  // per slot from slot 0 (0: an empty sector).
  void SetSequences(const std::vector<uint32_t>& sequences);
  uint32_t SectorSequence(uint32_t slot) const;

  void Inject(LogFileFault fault);
  // The CRC of this file sector (a data sector, or an area's last sector)
  // is written wrong.
  void BreakCrc(uint32_t fileSector);

  std::vector<uint8_t> Bytes() const;
  bool Write(const std::string& path) const;

 private:
  std::vector<std::array<uint8_t, kLogSectorSize>> data_;
  std::vector<uint32_t> brokenCrcs_;
  size_t truncateTo_ = 0;  // 0: whole file
};

// Writes the bytes as the file `path`; false when it cannot.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace dosiran
