// TLogFile: the reader of TLX log files (".DAT"), the ring of 512-byte
// sectors into which a bus logger recorded telegrams.
//
// A file holds a header (sector 0), the filter the logger recorded under, a
// parameter area and a dump area of device data, and the data area, a ring
// of sectors each numbered with a rising sequence number and packed with
// records. The reader opens and checks a file, finds the oldest and the
// newest sector of the ring, holds one data sector at a time (the last one
// read is cached) and unpacks its records into a fixed array of LogItems,
// which the filter then accepts or rejects. Nothing is allocated per sector
// and no read leaves the bytes of the file: every position and count of the
// header is checked against the file's size first.
//
// The file may be one that SQLite holds locked in this process: the
// telegram-stream file the library is recording, chosen with the filter of
// log files. The kernel drops all of a process's POSIX locks of a file when
// the process closes any descriptor of it opened for reading, so the file
// is judged by lstat, with no descriptor at all, and read through SQLite's
// own (SqliteReadFile), whose close SQLite holds back while its connections
// hold locks of the file. SQLite's open judges the file again as it opens
// it: a named pipe put in its place after the look is refused, never
// waited on.
//
// No lock: the program's one reader is used by the GUI thread and by the
// grid thread (FillGridThread), and they take turns (the GUI thread brings
// the grid thread to rest before it walks the file). No Qt, so the fuzz
// target builds it alone.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "operator/files/SqliteReadFile.h"

namespace dosiran {

static_assert(std::endian::native == std::endian::little, "the file's numbers are little-endian");

constexpr uint32_t kLogSectorSize = 512;
// Bytes of a data sector between its sequence number and its CRC.
constexpr uint32_t kLogRecordBytes = 506;
constexpr uint32_t kLogItemBytes = 136;
constexpr uint32_t kLogItemsPerSector = 512;
constexpr uint16_t kLogFileMagic = 0x4D44;

// The first 60 bytes of sector 0. Sector numbers and counts of the areas are
// the reader's only guide; the layout of version 1 is filter 1, parameters 2,
// dump 3-11, data from 12.
struct LogFileHeader {
  uint16_t magic;
  uint16_t version;
  uint16_t creator;
  uint16_t headerLength;
  uint16_t reserved;
  uint16_t sectorSize;
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t second;
  uint8_t minute;
  uint8_t hour;
  uint8_t reserved2;
  uint32_t filterFirst;
  uint32_t filterCount;  // always one sector; not read
  uint32_t parameterFirst;
  uint32_t parameterCount;
  uint32_t dumpFirst;
  uint32_t dumpCount;
  uint32_t reserved44;
  uint32_t reserved48;
  uint32_t dataFirst;
  // After ScanRing: the number of data sectors in use.
  uint32_t dataCount;
};
static_assert(sizeof(LogFileHeader) == 60);
static_assert(offsetof(LogFileHeader, filterFirst) == 20 && offsetof(LogFileHeader, dataFirst) == 52);

// The first 32 bytes of the filter sector: what the logger recorded, and what
// the reader shows.
struct LogFileFilter {
  // Bit n of the mask of TelegramType 0 to 4: node n passes.
  uint32_t classMasks[5];
  // Acyclic requests and responses pass when low < objectNo <= high.
  uint16_t requestLow;
  uint16_t requestHigh;
  uint16_t responseLow;
  uint16_t responseHigh;
  uint16_t broadcasts;  // not 0: broadcasts pass
  uint16_t filterVersion;
};
static_assert(sizeof(LogFileFilter) == 32);

// One record unpacked from the loaded sector.
struct LogItem {
  uint32_t sequence;
  uint16_t recordNo;  // from 1
  uint16_t length;
  // The record from its type/node byte on; bytes past the length are 0.
  uint8_t bytes[kLogItemBytes];

  // The TelegramType and node of the type/node byte.
  uint8_t Type() const { return bytes[0] >> 5; }
  uint8_t Node() const { return bytes[0] & 0x1F; }
};
static_assert(sizeof(LogItem) == 144);

class TLogFile {
 public:
  // Flags().
  static constexpr uint32_t kOpened = 0x1;
  static constexpr uint32_t kNotALogFile = 0x2;
  static constexpr uint32_t kParameterCrcWrong = 0x4;
  static constexpr uint32_t kDumpCrcWrong = 0x8;

  TLogFile();
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // The file's size (at most 0xFFFFFFFF) on success; 0 when it cannot be
  // opened or is no regular file (OpenError() says why; a named pipe is
  // never waited for, a link is read as the file it leads to), or when it
  // is too short for a header, has the wrong magic, or its header places
  // the filter outside it or the data area past its end (flag kNotALogFile
  // for these). Each Open starts from clear flags.
  // A data area that starts at the file's end holds no sector: the ring is
  // empty. A parameter or dump area with a wrong CRC, or one that is empty
  // or reaches past the end, sets its flag and the file is used all the same.
  uint32_t Open(const std::string& name);
  // Forgets the file, the ring and the loaded items.
  void Close();
  // Finds the oldest and the newest sector of the ring; the header's data
  // count becomes the number of sectors in use.
  void ScanRing();
  // Load of the oldest sequence number.
  uint32_t First();
  // Load of the sector after the loaded one while it is below the newest;
  // else 0.
  uint32_t Next();
  // Loads the sector holding the sequence number: that number when the
  // sector is in the ring, reads with a valid CRC, holds that sequence
  // number and at least one record; 0 otherwise. A failed read or a
  // sequence number outside the ring leaves the items as they were.
  uint32_t Load(uint32_t sequence);
  // 1 when the sector copy holds the sector with a valid CRC; else 0 and
  // the copy is zero.
  int ReadSector(uint32_t sector);
  // Unpacks the sector copy's records; the number of items.
  uint16_t SplitSector();
  // No range check: callers stay below ItemCount().
  const LogItem& Item(int32_t i) const { return items_[i]; }
  uint32_t SequenceToSector(uint32_t sequence) const;
  int ItemPasses(int32_t i) const;
  int FilterPasses(const LogItem* item) const;

  const std::string& Name() const { return name_; }
  const LogFileHeader& Header() const { return header_; }
  LogFileFilter& Filter() { return filter_; }
  const LogFileFilter& Filter() const { return filter_; }
  uint32_t Oldest() const { return oldest_; }
  uint32_t Newest() const { return newest_; }
  uint32_t FirstSequence() const { return firstSequence_; }
  uint32_t Loaded() const { return loaded_; }
  uint16_t ItemCount() const { return itemCount_; }
  uint32_t Flags() const { return flags_; }
  // Why the last Open could not open the file: the system's error number, or
  // quorvel::kNotARegularFile (platform/OutsideFile.h); 0 when it was opened or refused as no
  // TLX log file.
  int OpenError() const { return openError_; }
  const uint8_t* ParameterCopy() const { return parameterCopy_; }

  // The length of a record from its first two bytes (the second is read
  // only for acyclic types); 0 when the length byte is out of range.
  static uint32_t RecordLength(uint8_t typeNode, uint8_t lengthByte);

 private:
  // The file at `name` judged and opened for reading: 0 or why not (OpenError()).
  int OpenForReading(const std::string& name);
  // Whether all `count` bytes were read; those that were not are zero.
  bool ReadAt(uint64_t offset, uint8_t* bytes, size_t count);
  bool SectorInFile(uint64_t sector) const;
  bool AreaCrcRight(uint32_t first, uint32_t count, uint8_t* firstSector);
  void ForgetRing();
  bool InRing(uint32_t sequence) const;

  std::string name_;
  SqliteReadFile file_;
  uint64_t fileSize_ = 0;
  uint8_t scratch_[kLogSectorSize];
  uint32_t flags_ = 0;
  int openError_ = 0;
  uint32_t oldest_ = 0;
  uint32_t newest_ = 0;
  uint32_t firstSequence_ = 0;
  uint32_t loaded_ = 0;
  // The data area's sector count as the file gives it.
  uint32_t dataAreaCount_ = 0;
  int64_t cachedSector_ = -1;
  LogItem items_[kLogItemsPerSector];
  uint16_t itemCount_ = 0;
  LogFileHeader header_{};
  LogFileFilter filter_{};
  uint8_t sector_[kLogSectorSize];
  uint8_t parameterCopy_[kLogSectorSize];
};

// CRC-16/XMODEM of `count` bytes.
uint16_t Crc16(uint32_t count, const uint8_t* bytes);

}  // namespace dosiran
