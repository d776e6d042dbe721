// StreamFileWriter: writes small telegram-stream files for the tests and
// benchmarks of their readers: the table STREAM_TelegramData as the
// library's recorder creates it, one row per frame, all rows in one
// transaction that Close() commits.
//
// Add() takes a whole frame (start byte 0xFA to end byte 0xFB) and stores it
// as the recorder does: type and node from its type and node byte, the
// frame without start and end byte as `data`, no adapter time stamp (-1).
// AddRow() stores any data, also none (NULL) when the writer was made
// without the recorder's NOT NULL rules, so tests can build the files a
// recorder never writes.
//
// One thread; the object owns the connection and commits when destroyed.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel::tools {

class StreamFileWriter {
 public:
  enum class Rules { kRecorder, kNullableData };

  // Creates the file; it must not exist yet.
  explicit StreamFileWriter(const std::string& path, Rules rules = Rules::kRecorder);
  ~StreamFileWriter();
  StreamFileWriter(const StreamFileWriter&) = delete;
  StreamFileWriter& operator=(const StreamFileWriter&) = delete;

  bool IsOpen() const { return database_ != nullptr; }
  const std::string& Error() const { return error_; }

  bool Add(std::span<const uint8_t> frame);
  // `data` null stores NULL.
  bool AddRow(int32_t type, int32_t node, const uint8_t* data, size_t size);
  // Commits and closes; false when anything failed.
  bool Close();

 private:
  bool Exec(const char* sql);
  bool Fail();

  sqlite3* database_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  std::string error_;
};

}  // namespace quorvel::tools
