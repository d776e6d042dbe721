// Fuzz target for the TLX log-file reader. The first input byte chooses
// which CRCs are made right before the file is read (bit 0 every sector's,
// bit 1 those of the parameter and dump areas the header names), so that the
// fuzzer gets past the CRC checks and reaches the ring scan and the records;
// the rest is the file. It is opened, its ring scanned and walked from the
// oldest sector with every item filtered, and sectors of sequence numbers
// from the input's last bytes are loaded. Besides the sanitizers' checks: a
// failed open leaves no file, the ring is consistent, every walk moves
// forward inside the ring and ends, and every item is a whole record. The
// reader opens a file by its real name, so the input lies in a named file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzFile.h"
#include "operator/files/TLogFile.h"
#include "telegram/Checksum.h"
#include "telegram/LittleEndian.h"

using dosiran::TLogFile;
using quorvel::fuzz::Require;

namespace {

constexpr size_t kSector = dosiran::kLogSectorSize;

void PutCrc(std::vector<uint8_t>& file, uint64_t first, uint64_t count) {
  if (count == 0 || count > file.size() / kSector || first > file.size() / kSector - count) return;
  uint8_t* at = file.data() + first * kSector;
  const size_t covered = count * kSector - 2;
  quorvel::WriteLe16(at + covered, quorvel::Crc16Xmodem(covered, at));
}

void MakeCrcsRight(std::vector<uint8_t>& file, uint8_t choice) {
  if (choice & 1) {
    for (size_t sector = 0; sector < file.size() / kSector; ++sector) PutCrc(file, sector, 1);
  }
  if ((choice & 2) && file.size() >= sizeof(dosiran::LogFileHeader)) {
    PutCrc(file, quorvel::ReadLe32(&file[28]), quorvel::ReadLe32(&file[32]));
    PutCrc(file, quorvel::ReadLe32(&file[36]), quorvel::ReadLe32(&file[40]));
  }
}

void CheckItems(const TLogFile& file, uint32_t sequence) {
  Require(file.ItemCount() >= 1 && file.ItemCount() <= dosiran::kLogRecordBytes);
  uint32_t bytes = 0;
  for (int32_t i = 0; i < file.ItemCount(); ++i) {
    const dosiran::LogItem& item = file.Item(i);
    Require(item.sequence == sequence && item.recordNo == i + 1);
    Require(item.length >= 1 && item.length <= dosiran::kLogItemBytes && item.bytes[0] != 0);
    Require(item.length == TLogFile::RecordLength(item.bytes[0], item.bytes[1]));
    bytes += item.length;
    Require(file.ItemPasses(i) == file.FilterPasses(&item));
  }
  Require(bytes <= dosiran::kLogRecordBytes);
}

void Walk(TLogFile& file) {
  uint32_t steps = 0;
  uint32_t previous = 0;
  for (uint32_t sequence = file.First(); sequence != 0; sequence = file.Next()) {
    Require(sequence >= file.Oldest() && sequence <= file.Newest());
    Require(steps == 0 ? sequence == file.Oldest() : sequence == previous + 1);
    Require(++steps <= file.Header().dataCount);
    CheckItems(file, sequence);
    previous = sequence;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  MakeCrcsRight(bytes, data[0]);
  // One reader for every run: it holds a sector's 512 items.
  static TLogFile file;
  const uint32_t opened = file.Open(quorvel::fuzz::WriteNamedFuzzFile(bytes.data(), bytes.size()));
  if (opened == 0) {
    Require((file.Flags() & TLogFile::kOpened) == 0 && file.Name().empty());
    file.ScanRing();
    Require(file.First() == 0 && file.ItemCount() == 0);
    return 0;
  }
  Require(opened == bytes.size() && (file.Flags() & TLogFile::kOpened) != 0);
  const uint32_t areaCount = file.Header().dataCount;
  file.ScanRing();
  const uint32_t inUse = file.Header().dataCount;
  Require(inUse <= areaCount);
  Require(inUse == 0 ? file.Oldest() == 0 && file.Newest() == 0
                     : file.Oldest() != 0 && file.Newest() - file.Oldest() + 1 == inUse);
  Walk(file);
  if (bytes.size() >= 8) {
    const uint8_t* last = &bytes[bytes.size() - 8];
    for (uint32_t sequence : {quorvel::ReadLe32(last), quorvel::ReadLe32(last + 4)}) {
      const uint32_t sector = file.SequenceToSector(sequence);
      if (file.Load(sequence) != 0) {
        Require(sequence >= file.Oldest() && sequence <= file.Newest());
        Require(sector >= file.Header().dataFirst && sector - file.Header().dataFirst < inUse);
        CheckItems(file, sequence);
      }
    }
  }
  file.Close();
  Require(file.ItemCount() == 0 && file.First() == 0);
  return 0;
}
