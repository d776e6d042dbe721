// TelegramStreamFile: reads a recorded telegram-stream file (the SQLite
// database the library's recorder writes) for the viewer and the CSV export.
//
// The file is opened for reading only; a missing file is an error, never
// created. Both reads run one fixed query over STREAM_TelegramData and take
// each row's `data` column, the frame without its start and end byte:
// - the flow values of node 21 ("... WHERE node = 21 AND type = 0"): the f32
//   value at bytes 4-7 and the device time stamp at bytes 8-11;
// - the acyclic responses ("... WHERE type = 6"): length byte at 3, sub
//   number, object number, control byte, then the data.
// A row whose data is missing or too short for what it must hold is skipped
// and counted in SkippedRows(); nothing past the end of a row is read. A
// failing open or query leaves SQLite's message in Error(); the rows taken
// before the failure stay taken.
//
// One thread at a time (the GUI thread, or a benchmark). The connection is
// the object's and closes with it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "operator/pages/ResponseMapping.h"

struct sqlite3;

namespace dosiran {

class TelegramStreamFile {
 public:
  TelegramStreamFile() = default;
  ~TelegramStreamFile();
  TelegramStreamFile(const TelegramStreamFile&) = delete;
  TelegramStreamFile& operator=(const TelegramStreamFile&) = delete;

  bool Open(const std::string& path);
  void Close();

  // Each flow value of node 21 with its device time stamp, in file order.
  bool ReadFlowSamples(const std::function<void(float value, uint32_t deviceTimestamp)>& take);
  // Each acyclic response, in file order; its data lives for the call only.
  bool ReadResponses(const std::function<void(const AcyclicResponseFields& response)>& take);

  // SQLite's message of the last failure; empty after a success.
  const std::string& Error() const { return error_; }
  // Rows skipped by the reads since Open.
  int32_t SkippedRows() const { return skipped_; }

 private:
  // Steps `sql` and hands each row's data column (bytes and length) to `take`.
  bool ForEachData(const char* sql, const std::function<void(const uint8_t*, size_t)>& take);
  bool Fail();

  sqlite3* database_ = nullptr;
  std::string error_;
  int32_t skipped_ = 0;
};

}  // namespace dosiran
