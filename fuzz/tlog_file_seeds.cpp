// Writes the seed corpus of tlog_file_fuzz into the folder named by its one
// argument: small TLX log files from the tools' writer (a wrapped ring with
// every record type, a fresh file, a ring with an empty sector left, and one
// with each fault), each behind the fuzz target's first byte, which chooses
// the CRCs the target makes right.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/TlxLogWriter.h"

namespace {

using namespace dosiran;

TlxLogWriter Wrapped() {
  TlxLogWriter writer(5);
  std::vector<LogRecordBytes> records;
  for (uint32_t i = 0; i < 200; ++i) {
    records.push_back(FloatTimeRecord(21, 0.001f * static_cast<float>(i), 1000 + 10 * i));
    if (i % 10 == 0) {
      records.push_back(FloatRecord(3, 4.5f));
      records.push_back(DoubleRecord(7, 21.5));
      records.push_back(LongStatusRecord(5, 0x10001));
      records.push_back(ControlRecord(2));
      records.push_back(AcyclicRecord(5, 2, 33131, 33, 0xC0));
      records.push_back(AcyclicRecord(6, 21, 42403, 33, 0x41, {0, 0, 0x40, 0xC1, 0, 0, 0x40, 0x41, 21}));
      records.push_back(BroadcastRecord(2, i % 20 == 0 ? 0 : 8, 21, 0, i % 20 == 0 ? "zero ok" : ""));
    }
  }
  writer.WriteRing(2, 1, records);
  return writer;
}

bool Seed(const std::string& folder, const std::string& name, uint8_t choice, const TlxLogWriter& writer) {
  std::vector<uint8_t> bytes = writer.Bytes();
  bytes.insert(bytes.begin(), choice);
  return WriteFileBytes(folder + "/" + name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  bool written = Seed(folder, "wrapped", 0, Wrapped()) && Seed(folder, "wrapped-crcs", 3, Wrapped()) &&
                 Seed(folder, "fresh", 1, TlxLogWriter(3));
  TlxLogWriter emptyLeft(4);
  emptyLeft.SetSequences({1, 2, 3, 0});
  written = written && Seed(folder, "empty-left", 1, emptyLeft);
  const LogFileFault faults[] = {LogFileFault::kDataSectorCrc, LogFileFault::kParameterCrc,
                                 LogFileFault::kTruncated,     LogFileFault::kFilterOutside,
                                 LogFileFault::kHugeAreaCount, LogFileFault::kRecordLength};
  for (LogFileFault fault : faults) {
    TlxLogWriter writer = Wrapped();
    writer.Inject(fault);
    written = written && Seed(folder, "fault-" + std::to_string(static_cast<int>(fault)), 0, writer);
  }
  if (!written) std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], argv[1]);
  return written ? 0 : 1;
}
