// Helpers of the recorder tests: a fresh output folder and fake clock per
// test, decoded telegrams built from encoded frames, and reading a stream
// file back with the sqlite3 command-line tool, as an outside reader does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device_link/recorder/TlxTelegramStream.h"
#include "platform/Clock.h"
#include "quorvel.h"
#include "tests/support/TempFolder.h"

struct sqlite3;

namespace quorvel::testing {

inline constexpr uint32_t kDayMs = 86'400'000;

// Decodes an unescaped frame; a stamp >= 0 is set as the reception path
// would set the extended adapter stamp.
TelegramRecord Decoded(const std::vector<uint8_t>& frame, int64_t stamp = -1);

// Frame bytes without start and end byte, as the quote mode of sqlite3 prints
// a blob: X'0a1b...'.
std::string QuotedData(const std::vector<uint8_t>& frame);

// Output of `sqlite3 -batch -quote <file> <sql>` (one line per row, columns
// separated by ','); fails the test when the tool fails.
std::string Sqlite(const std::string& file, const std::string& sql);
// The single integer a query returns.
int64_t SqliteInt(const std::string& file, const std::string& sql);
// Value of a STREAM_MetaData property, unquoted.
std::string MetaData(const std::string& file, const std::string& property);

// Another program reading a stream file, as a SQLite browser does: its own
// connection (in this process, which SQLite treats as any other) holding a
// read transaction from Hold() until LetGo() or destruction.
class StreamFileReader {
 public:
  explicit StreamFileReader(const std::string& file);
  ~StreamFileReader();
  StreamFileReader(const StreamFileReader&) = delete;
  StreamFileReader& operator=(const StreamFileReader&) = delete;

  // BEGIN; SELECT ... : the file is read-locked afterwards.
  void Hold();
  // Hold(), unless a writer about to commit keeps new readers out (SQLite's
  // pending lock): false then, and nothing is held, as for a viewer whose
  // busy handler is still waiting.
  bool TryHold();
  // Rows of STREAM_TelegramData as the read transaction held sees them.
  int64_t HeldRows() const { return heldRows_; }
  void LetGo();

 private:
  sqlite3* connection_ = nullptr;
  bool holding_ = false;
  int64_t heldRows_ = -1;
};

// Every test of the recorder runs on a fake clock (2027-01-01 00:00:00,
// taken as local time) with the output folder set to a fresh folder.
class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest();
  ~RecorderTest() override;

  std::unique_ptr<TlxTelegramStream> NewRecorder(bool timestampEnabled = true);
  // The folder the slot's stream files go to.
  std::string StreamFolder() const;

  FakeClock clock_;
  TempFolder output_;
  AdapterDescriptor descriptor_{};
};

}  // namespace quorvel::testing
