/*
 * Builds decoded telegrams and expected blob text for the recorder tests, and reads stream files
 * back in two ways: through the sqlite3 tool run in a shell pipe, and through a read-only SQLite
 * connection of its own that holds a read transaction. RecorderTest installs the fake clock and a
 * fresh output path when constructed and clears both when destroyed.
 */
#include "tests/support/RecorderTestSupport.h"

#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "device_link/core/LibraryPaths.h"
#include "telegram/TelegramDecoder.h"

namespace quorvel::testing {
namespace {

// Wraps the text in single quotes and turns each quote into '\'', so it's becomes 'it'\''s' and
// the shell passes it on as one word.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

TelegramRecord Decoded(const std::vector<uint8_t>& frame, int64_t stamp) {
  TelegramRecord record{};
  DecodeTelegram(frame, record);
  if (stamp >= 0) {
    record.adapterTimestamp = stamp;
    record.hasAdapterTimestamp = 1;
  }
  return record;
}

std::string QuotedData(const std::vector<uint8_t>& frame) {
  std::string text = "X'";
  char digits[3];
  // Starts at 1 and stops before the last byte, so {0x02, 0x0a, 0x1b, 0x03} gives X'0a1b'. The i +
  // 1 test leaves frames shorter than two bytes at X'' without unsigned underflow.
  for (size_t i = 1; i + 1 < frame.size(); ++i) {
    std::snprintf(digits, sizeof digits, "%02x", frame[i]);
    text += digits;
  }
  return text + "'";
}

std::string Sqlite(const std::string& file, const std::string& sql) {
  // stderr is merged into the output, so a failing query's message appears in the failure text.
  std::string command = "sqlite3 -batch -quote " + ShellQuoted(file) + " " + ShellQuoted(sql) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run sqlite3";
    return {};
  }
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output;
  return output;
}

int64_t SqliteInt(const std::string& file, const std::string& sql) {
  std::string output = Sqlite(file, sql);
  try {
    // stoll reads the leading digits and ignores the trailing newline, so 42\n gives 42. Output
    // with no number fails the test and returns -999.
    return std::stoll(output);
  } catch (...) {
    ADD_FAILURE() << sql << " gave " << output;
    return -999;
  }
}

std::string MetaData(const std::string& file, const std::string& property) {
  std::string output = Sqlite(file, "SELECT value FROM STREAM_MetaData WHERE property = '" + property + "'");
  // 'value'\n -> value (doubled quotes undone)
  if (output.size() < 3 || output.front() != '\'') return "<" + output + ">";
  std::string value;
  // Skips the opening quote, and the closing quote and newline at the end. After a quote it steps
  // over its double, so 'it''s'\n gives it's.
  for (size_t i = 1; i + 2 < output.size(); ++i) {
    value += output[i];
    if (output[i] == '\'') ++i;
  }
  return value;
}

StreamFileReader::StreamFileReader(const std::string& file) {
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &connection_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << file;
}

StreamFileReader::~StreamFileReader() {
  LetGo();
  sqlite3_close(connection_);
}

void StreamFileReader::Hold() {
  char* message = nullptr;
  // BEGIN alone takes no lock; the SELECT makes SQLite take the read lock, which then stays until
  // LetGo commits.
  EXPECT_EQ(sqlite3_exec(connection_, "BEGIN; SELECT count(*) FROM STREAM_TelegramData;", nullptr, nullptr, &message),
            SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
  holding_ = true;
}

bool StreamFileReader::TryHold() {
  EXPECT_FALSE(holding_);
  EXPECT_EQ(sqlite3_exec(connection_, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  // Preparing reads the schema, so it meets the writer too.
  int rc = sqlite3_prepare_v2(connection_, "SELECT count(*) FROM STREAM_TelegramData", -1, &count, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(count);
  if (rc == SQLITE_ROW) heldRows_ = sqlite3_column_int64(count, 0);
  sqlite3_finalize(count);
  if (rc == SQLITE_ROW) {
    holding_ = true;
    return true;
  }
  EXPECT_EQ(rc, SQLITE_BUSY) << sqlite3_errmsg(connection_);
  // Ends the transaction BEGIN opened, so holding_ stays false.
  sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

void StreamFileReader::LetGo() {
  // Commits only while holding, so after an explicit LetGo the destructor does nothing more.
  if (!std::exchange(holding_, false)) return;
  EXPECT_EQ(sqlite3_exec(connection_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
}

RecorderTest::RecorderTest() {
  SetSystemClock(&clock_);
  Paths().SetOutputPath(output_.Path());
  descriptor_.usbNumber = 3;
  descriptor_.hexAddress = 1;
  descriptor_.adapterType = QVL_ADAPTER_CYUSB;
}

RecorderTest::~RecorderTest() {
  Paths().SetOutputPath("");
  SetSystemClock(nullptr);
}

std::unique_ptr<TlxTelegramStream> RecorderTest::NewRecorder(bool timestampEnabled) {
  return std::make_unique<TlxTelegramStream>(timestampEnabled, 0, descriptor_);
}

std::string RecorderTest::StreamFolder() const {
  // HEX01 and USB03 are the descriptor values the constructor sets.
  return output_.Path() + "/Driver00_Adapter-HEX01-USB03/TlxTelegramStream/";
}

}  // namespace quorvel::testing
