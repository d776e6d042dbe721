// TLX log files for the tests of the log-file reader and of its grid,
// written by the tools' writer into a test's folder.
#pragma once

#include <string>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tools/TlxLogWriter.h"

namespace dosiran::testing {

// A data ring with these sequence numbers, one per sector from the first;
// each sector that is not empty holds one control record whose node is its
// slot, so every sector of the ring has an item.
inline TlxLogWriter RingOf(const std::vector<uint32_t>& sequences) {
  TlxLogWriter writer(static_cast<uint32_t>(sequences.size()));
  for (uint32_t slot = 0; slot < sequences.size(); ++slot) {
    writer.SetSector(slot, sequences[slot],
                     sequences[slot] == 0 ? LogRecordBytes{} : ControlRecord(static_cast<uint8_t>(slot)));
  }
  return writer;
}

inline std::string WriteLogFile(const quorvel::testing::TempFolder& folder, const TlxLogWriter& writer,
                                const std::string& name = "LOG.DAT") {
  const std::string path = folder.File(name);
  EXPECT_TRUE(writer.Write(path));
  return path;
}

}  // namespace dosiran::testing
