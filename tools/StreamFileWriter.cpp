/*
 * Creates a new SQLite file, sets it up for fast unsynced writing, creates the STREAM_TelegramData
 * table with or without NOT NULL on `data`, opens one transaction and prepares one insert
 * statement that every row reuses. Add splits a frame's fourth byte into type and node and hands
 * the frame without its first and last byte to AddRow, which binds and steps that statement. Fail
 * keeps only the first error message. Close finalizes the statement, commits and closes, and
 * reports whether any error was ever recorded.
 */
#include "tools/StreamFileWriter.h"

#include <sqlite3.h>

namespace quorvel::tools {

namespace {

const char* const kRecorderTable =
    "CREATE TABLE STREAM_TelegramData (adapterTimestamp INTEGER NOT NULL, duration INTEGER NOT NULL, "
    "type INTEGER NOT NULL, node INTEGER NOT NULL, data BLOB NOT NULL)";
const char* const kNullableTable =
    "CREATE TABLE STREAM_TelegramData (adapterTimestamp INTEGER NOT NULL, duration INTEGER NOT NULL, "
    "type INTEGER NOT NULL, node INTEGER NOT NULL, data BLOB)";
// The two -1 fill adapterTimestamp and duration; the three placeholders are type, node and data,
// bound by AddRow.
const char* const kInsert = "INSERT INTO STREAM_TelegramData VALUES (-1,-1,?,?,?)";

}  // namespace

StreamFileWriter::StreamFileWriter(const std::string& path, Rules rules) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE;
  if (sqlite3_open_v2(path.c_str(), &database_, flags, nullptr) != SQLITE_OK) {
    // Fail runs before the close so that sqlite3_errmsg can still read the handle's message; a
    // null handle gives "out of memory".
    Fail();
    // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed here; IsOpen()
    // then reports false.
    sqlite3_close(database_);
    database_ = nullptr;
    return;
  }
  // The && chain stops at the first failing step; Exec already records its error, and `|| Fail()`
  // does the same for prepare while still yielding false.
  bool made = Exec("PRAGMA synchronous = OFF") && Exec("PRAGMA journal_mode = MEMORY") &&
              Exec(rules == Rules::kRecorder ? kRecorderTable : kNullableTable) && Exec("BEGIN") &&
              (sqlite3_prepare_v2(database_, kInsert, -1, &insert_, nullptr) == SQLITE_OK || Fail());
  if (!made) {
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    sqlite3_close(database_);
    database_ = nullptr;
  }
}

StreamFileWriter::~StreamFileWriter() { Close(); }

bool StreamFileWriter::Add(std::span<const uint8_t> frame) {
  if (frame.size() < 4) {
    error_ = "a frame has at least its start, flags, type and end byte";
    return false;
  }
  const uint8_t typeAndNode = frame[3];
  // Top three bits are the type, low five the node: 0x35 gives type 1, node 21. The data runs from
  // the second byte to the last but one.
  return AddRow(typeAndNode >> 5, typeAndNode & 0x1F, frame.data() + 1, frame.size() - 2);
}

bool StreamFileWriter::AddRow(int32_t type, int32_t node, const uint8_t* data, size_t size) {
  // Covers both a failed constructor and a closed writer; error_ stays as it was.
  if (insert_ == nullptr) return false;
  sqlite3_bind_int64(insert_, 1, type);
  sqlite3_bind_int64(insert_, 2, node);
  if (data == nullptr) {
    sqlite3_bind_null(insert_, 3);
  } else {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away after the
    // call.
    sqlite3_bind_blob(insert_, 3, data, static_cast<int>(size), SQLITE_TRANSIENT);
  }
  const bool done = sqlite3_step(insert_) == SQLITE_DONE || Fail();
  // Reset lets the same statement step again on the next call, whatever the outcome of this one.
  sqlite3_reset(insert_);
  return done;
}

bool StreamFileWriter::Close() {
  // A second Close, including the one from the destructor, only repeats the earlier outcome.
  if (database_ == nullptr) return error_.empty();
  sqlite3_finalize(insert_);
  insert_ = nullptr;
  // A failed COMMIT reaches error_ through Exec, so Close returns false.
  Exec("COMMIT");
  sqlite3_close(database_);
  database_ = nullptr;
  return error_.empty();
}

bool StreamFileWriter::Exec(const char* sql) {
  return sqlite3_exec(database_, sql, nullptr, nullptr, nullptr) == SQLITE_OK || Fail();
}

bool StreamFileWriter::Fail() {
  if (error_.empty()) error_ = database_ != nullptr ? sqlite3_errmsg(database_) : "out of memory";
  return false;
}

}  // namespace quorvel::tools
