// A telegram-stream file as a recording killed inside a commit leaves it:
// its committed rows, and the pages of the transaction under way already in
// the file, with the rollback journal (hot: no process holds the file) that
// undoes them beside it; and such a journal planted beside a file it does
// not belong to.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "telegram/TelegramEncoder.h"
#include "tests/support/Processes.h"
#include "tests/support/TempFolder.h"
#include "tools/StreamFileWriter.h"

namespace quorvel::testing {

// Flow values of node 21, value i and device time stamp i for i from 0 to
// `rows` - 1, committed.
inline void WriteCommittedFlowValues(const std::string& path, int rows) {
  tools::StreamFileWriter writer(path);
  for (int i = 0; i < rows; ++i) {
    writer.Add(TelegramEncoder::FloatTimestamp(21, 0, static_cast<float>(i), static_cast<uint32_t>(i)));
  }
  ASSERT_TRUE(writer.Close()) << writer.Error();
}

// A child process opens the file as the recorder does, deletes every other
// row and doubles the rest in one transaction, with a cache too small to
// hold it (so its changed pages go into the file), and ends without a
// commit or a rollback. The file then differs from what was committed.
inline void KillInsideATransaction(const std::string& path) {
  const std::string committed = ReadText(path);
  RunProcesses(1, [&](int) {
    sqlite3* database = nullptr;
    if (sqlite3_open(path.c_str(), &database) != SQLITE_OK) return 1;
    const char* sql =
        "PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF; PRAGMA cache_size = 1; BEGIN; "
        "DELETE FROM STREAM_TelegramData WHERE rowid % 2 = 0; "
        "INSERT INTO STREAM_TelegramData SELECT * FROM STREAM_TelegramData; "
        "INSERT INTO STREAM_TelegramData SELECT * FROM STREAM_TelegramData";
    return sqlite3_exec(database, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 2;
  });
  ASSERT_GT(ReadText(path + "-journal").size(), 0u) << "no journal";
  ASSERT_NE(ReadText(path), committed) << "the transaction's pages never reached the file";
}

// Beside the committed file at `path` (`rows` flow values, as
// WriteCommittedFlowValues writes them), the hot journal of another
// database of as many rows, each of value 1.0, killed inside the same
// transaction: a journal whose pages fit the file and would put the other
// database's values into it. It is given to `owner` (read and written by
// all) when that is not the caller's user.
inline void PlantJournalOfAnotherDatabase(const std::string& path, int rows, uid_t owner) {
  const std::string other = path + ".other";
  {
    tools::StreamFileWriter writer(other);
    for (int i = 0; i < rows; ++i) writer.Add(TelegramEncoder::FloatTimestamp(21, 0, 1.0f, static_cast<uint32_t>(i)));
    ASSERT_TRUE(writer.Close()) << writer.Error();
  }
  ASSERT_NO_FATAL_FAILURE(KillInsideATransaction(other));
  const std::string journal = path + "-journal";
  std::filesystem::rename(other + "-journal", journal);
  std::filesystem::remove(other);
  if (owner != geteuid()) {
    ASSERT_EQ(chown(journal.c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(journal.c_str(), 0666), 0);
  }
}

}  // namespace quorvel::testing
