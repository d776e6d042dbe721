#include "operator/files/TelegramStreamFile.h"

#include <sqlite3.h>

#include <cstring>

#include "telegram/LittleEndian.h"

namespace dosiran {

namespace {

constexpr const char* kFlowQuery = "SELECT * FROM STREAM_TelegramData WHERE node = 21 AND type = 0";
constexpr const char* kResponseQuery = "SELECT * FROM STREAM_TelegramData WHERE type = 6";
constexpr int kDataColumn = 4;  // adapterTimestamp, duration, type, node, data
constexpr size_t kFlowRowBytes = 12;
// The control byte at 7 and at least the checksum behind it.
constexpr size_t kResponseRowBytes = 9;
constexpr size_t kResponseLengthOffset = 3;
// The recorder writes in transactions of its own; a reader waits for one to end.
constexpr int kBusyTimeoutMs = 10000;

class Statement {
 public:
  Statement(sqlite3* database, const char* sql) { sqlite3_prepare_v2(database, sql, -1, &statement_, nullptr); }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

TelegramStreamFile::~TelegramStreamFile() { Close(); }

bool TelegramStreamFile::Open(const std::string& path) {
  Close();
  skipped_ = 0;
  error_.clear();
  if (sqlite3_open_v2(path.c_str(), &database_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    Fail();
    Close();
    return false;
  }
  sqlite3_busy_timeout(database_, kBusyTimeoutMs);
  return true;
}

void TelegramStreamFile::Close() {
  sqlite3_close(database_);
  database_ = nullptr;
}

bool TelegramStreamFile::Fail() {
  error_ = database_ != nullptr ? sqlite3_errmsg(database_) : "out of memory";
  return false;
}

bool TelegramStreamFile::ReadFlowSamples(const std::function<void(float, uint32_t)>& take) {
  return ForEachData(kFlowQuery, [&](const uint8_t* data, size_t size) {
    if (size < kFlowRowBytes) {
      ++skipped_;
      return;
    }
    take(quorvel::ReadLeFloat(data + 4), quorvel::ReadLe32(data + 8));
  });
}

bool TelegramStreamFile::ReadResponses(const std::function<void(const AcyclicResponseFields&)>& take) {
  return ForEachData(kResponseQuery, [&](const uint8_t* data, size_t size) {
    AcyclicResponseFields response;
    if (size < kResponseRowBytes || !ResponseFieldsAt(data, size, kResponseLengthOffset, response)) {
      ++skipped_;
      return;
    }
    take(response);
  });
}

bool TelegramStreamFile::ForEachData(const char* sql, const std::function<void(const uint8_t*, size_t)>& take) {
  error_.clear();
  if (database_ == nullptr) {
    error_ = "no file open";
    return false;
  }
  Statement statement(database_, sql);
  if (statement.get() == nullptr) return Fail();
  if (sqlite3_column_count(statement.get()) <= kDataColumn) {
    error_ = "STREAM_TelegramData has no data column";
    return false;
  }
  int step;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    // Bytes first, then their length, as SQLite asks.
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(statement.get(), kDataColumn));
    const int size = sqlite3_column_bytes(statement.get(), kDataColumn);
    if (data == nullptr || size <= 0) {
      ++skipped_;
      continue;
    }
    take(data, static_cast<size_t>(size));
  }
  return step == SQLITE_DONE || Fail();
}

}  // namespace dosiran
