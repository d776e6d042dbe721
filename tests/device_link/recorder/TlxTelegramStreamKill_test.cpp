// A recording process that is killed, or crashes, at any moment: every file
// it leaves is readable, with every batch committed before, and the batch
// or property being written at the moment is in it whole or not at all.
// The recording runs in a child process that ends itself at the n-th change
// SQLite makes to a file (KillAtWriteVfs), for every n up to the end of the
// operation; the parent then opens each file as the next reader does.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "device_link/core/LibraryPaths.h"
#include "device_link/recorder/TlxTelegramStream.h"
#include "telegram/TelegramEncoder.h"
#include "tests/support/KillAtWriteVfs.h"
#include "tests/support/RecorderTestSupport.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

using StreamKillTest = RecorderTest;
using Kill = KillAtWriteVfs::Kill;

constexpr int kBatch = 100;
constexpr int kCommittedBatches = 2;

// Every tenth telegram an acyclic response, so the non-cyclic index grows too.
std::vector<TelegramRecord> Telegrams(int count, int64_t& stamp) {
  std::vector<TelegramRecord> batch;
  for (int i = 0; i < count; ++i, stamp += 10) {
    batch.push_back(i % 10 == 9 ? Decoded(TelegramEncoder::Acyclic(6, 21, 33, 32519, 0x41, {}), stamp)
                                : Decoded(TelegramEncoder::FloatTimestamp(21, 0, 1.5f, 7), stamp));
  }
  return batch;
}

// What a reader that may write (sqlite3, a database browser) finds in a file:
// opening it rolls back a transaction that its writer could not finish.
struct FileState {
  std::string integrity;
  int64_t rows = -1;
  int64_t totalCount = -1;
  int64_t distribution = -1;
  std::string stop;
};

FileState Inspect(const std::string& file) {
  FileState state;
  sqlite3* database = nullptr;
  if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    state.integrity = sqlite3_errmsg(database);
    sqlite3_close(database);
    return state;
  }
  auto text = [&](const char* sql) {
    sqlite3_stmt* statement = nullptr;
    std::string value = "<no row>";
    if (sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) != SQLITE_OK)
      return std::string(sqlite3_errmsg(database));
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      const unsigned char* column = sqlite3_column_text(statement, 0);
      value = column ? reinterpret_cast<const char*>(column) : "<null>";
    } else if (rc != SQLITE_DONE) {
      value = sqlite3_errmsg(database);
    }
    sqlite3_finalize(statement);
    return value;
  };
  auto number = [&](const char* sql) {
    const std::string value = text(sql);
    return value.find_first_not_of("0123456789") == std::string::npos && !value.empty() ? std::stoll(value) : -1;
  };
  state.integrity = text("PRAGMA integrity_check");
  state.rows = number("SELECT count(*) FROM STREAM_TelegramData");
  state.totalCount = number("SELECT value FROM STREAM_MetaData WHERE property = 'Total telegram count'");
  state.distribution = number(
      "SELECT sum(floatAndTimestamp + float + double + longStatus + control + request + response + broadcast) "
      "FROM INDEX_DistributionOfTelegrams");
  state.stop = text("SELECT value FROM STREAM_MetaData WHERE property = 'Stop'");
  sqlite3_close(database);
  return state;
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

TEST_F(StreamKillTest, AKillAtAnyWriteOfACommitLeavesEachFileReadableWithEveryCommittedBatch) {
  // Each process here runs one thread, and a fork of a ThreadSanitizer
  // process per change would take minutes.
  if (kThreadSanitizer) GTEST_SKIP() << "no threads to check; too slow under ThreadSanitizer";
  enum class Operation { kBatch, kStop, kRotation };
  struct Case {
    const char* name;
    Operation operation;
    std::set<int64_t> firstRows;  // what the first file may hold afterwards
  };
  const int64_t committed = kBatch * kCommittedBatches;
  const Case cases[] = {
      {"a batch", Operation::kBatch, {committed, committed + kBatch}},
      {"the stop's \"Stop\"", Operation::kStop, {committed}},
      // The first file ends; the batch goes into the second, made meanwhile.
      {"the day's rotation", Operation::kRotation, {committed}},
  };
  int run = 0;
  for (const Case& c : cases) {
    for (const Kill how : {Kill::kBefore, Kill::kTorn}) {
      int n = 1;
      for (bool killed = true; killed; ++n) {
        SCOPED_TRACE(std::string(c.name) + (how == Kill::kTorn ? ", torn" : "") + ", change " + std::to_string(n));
        const std::string output = output_.Path() + "/run" + std::to_string(++run);
        ASSERT_EQ(mkdir(output.c_str(), 0700), 0);
        Paths().SetOutputPath(output);
        const std::string folder = output + "/Driver00_Adapter-HEX01-USB03/TlxTelegramStream/";

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          KillAtWriteVfs vfs;
          auto recorder = NewRecorder();
          if (!recorder->IsOpen() || recorder->WriteStartStop(false) != 0) _exit(2);
          int64_t stamp = 1000;
          for (int batch = 0; batch < kCommittedBatches; ++batch) {
            recorder->AddToBatch(Telegrams(kBatch, stamp));
            if (recorder->WriteBatch() != 0) _exit(3);
          }
          vfs.Arm(n, how);
          EventCode rc = 0;
          switch (c.operation) {
            case Operation::kBatch:
              recorder->AddToBatch(Telegrams(kBatch, stamp));
              rc = recorder->WriteBatch();
              break;
            case Operation::kStop:
              rc = recorder->WriteStartStop(true);
              break;
            case Operation::kRotation:
              clock_.Advance(kDayMs);
              recorder->AddToBatch(Telegrams(kBatch, stamp));
              rc = recorder->WriteBatch();
              break;
          }
          _exit(rc == 0 ? 0 : 4);  // done before the n-th change
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_TRUE(WEXITSTATUS(status) == KillAtWriteVfs::kExitCode || WEXITSTATUS(status) == 0)
            << "exit " << WEXITSTATUS(status);
        killed = WEXITSTATUS(status) == KillAtWriteVfs::kExitCode;

        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(folder)) {
          if (entry.path().extension() == ".tts") files.push_back(entry.path().string());
        }
        std::sort(files.begin(), files.end());
        ASSERT_FALSE(files.empty());
        ASSERT_LE(files.size(), 2u);
        for (size_t i = 0; i < files.size(); ++i) {
          SCOPED_TRACE(files[i]);
          const FileState state = Inspect(files[i]);
          EXPECT_EQ(state.integrity, "ok");
          EXPECT_EQ(state.totalCount, state.rows);
          EXPECT_EQ(state.distribution, state.rows);
          if (i == 0) {
            EXPECT_EQ(c.firstRows.count(state.rows), 1u) << state.rows << " rows";
            if (!killed && c.operation != Operation::kBatch) {
              EXPECT_NE(state.stop, "unknown");
            }
          } else {
            EXPECT_EQ(c.operation, Operation::kRotation);
            EXPECT_TRUE(state.rows == 0 || state.rows == kBatch) << state.rows << " rows";
          }
        }
        if (!killed && c.operation == Operation::kRotation) {
          EXPECT_EQ(files.size(), 2u);
        }
        if (HasFailure()) return;
      }
      EXPECT_GT(n, 10) << c.name << ": changes covered";
    }
  }
  Paths().SetOutputPath(output_.Path());
}

}  // namespace
}  // namespace quorvel::testing
