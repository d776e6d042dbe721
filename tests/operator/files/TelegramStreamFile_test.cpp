// Reading recorded telegram-stream files: the flow values of node 21 and the
// acyclic responses in file order, rows that cannot hold what they must,
// and files that cannot be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "operator/files/TelegramStreamFile.h"
#include "platform/OutsideFile.h"
#include "telegram/TelegramEncoder.h"
#include "tests/support/HeldLocks.h"
#include "tests/support/KilledTransaction.h"
#include "tests/support/PlantedPipe.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TheirFile.h"
#include "tests/support/WithoutProc.h"
#include "tests/support/WriterInAnotherProcess.h"
#include "tools/StreamFileWriter.h"

namespace dosiran::testing {
namespace {

using quorvel::TelegramEncoder;
using quorvel::testing::HeldLock;
using quorvel::testing::kLogWriterByte;
using quorvel::testing::kOtherUser;
using quorvel::testing::kReservedByte;
using quorvel::testing::kSharedBytes;
using quorvel::testing::kSharedFirst;
using quorvel::tools::StreamFileWriter;

struct Sample {
  float value;
  uint32_t time;
  bool operator==(const Sample&) const = default;
};

struct Response {
  uint16_t objectNo;
  uint8_t subNo;
  uint8_t controlByte;
  std::vector<uint8_t> data;
  bool operator==(const Response&) const = default;
};

quorvel::FrameOptions Stamped(uint32_t stamp) { return {.hasAdapterStamp = true, .adapterStamp = stamp}; }

// Runs SQL on the file through a connection of its own, which may write.
void Execute(const std::string& path, const std::string& sql) {
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &database), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << message;
  sqlite3_free(message);
  sqlite3_close(database);
}

// The frame as a row holds it (without start and end byte), as an SQL blob.
std::string BlobLiteral(const std::vector<uint8_t>& frame) {
  std::string literal = "x'";
  char digits[3];
  for (size_t i = 1; i + 1 < frame.size(); ++i) {
    std::snprintf(digits, sizeof digits, "%02X", frame[i]);
    literal += digits;
  }
  return literal + "'";
}

// A file whose STREAM_TelegramData is a view of rows without end, each with
// this type, node and frame. SQLite cannot tell the type and node before
// it has made a row, so a query for others passes over every row.
void WriteEndlessView(const std::string& path, int type, int node, const std::vector<uint8_t>& frame) {
  Execute(path,
          "CREATE VIEW STREAM_TelegramData AS WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n) "
          "SELECT 0 AS adapterTimestamp, 0 AS duration, CASE WHEN i >= 0 THEN " +
              std::to_string(type) + " END AS type, CASE WHEN i >= 0 THEN " + std::to_string(node) + " END AS node, " +
              BlobLiteral(frame) + " AS data FROM n");
}

// Names and contents of the folder's files.
std::map<std::string, std::string> FolderContents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    contents[entry.path().filename().string()] = quorvel::testing::ReadText(entry.path().string());
  }
  return contents;
}

// Beside `path`: the log and shared memory that a writer in write-ahead-log
// mode leaves before its checkpoint, of a database of its own.
void WriteLogBeside(const std::string& path) {
  const std::string other = path + ".other";
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(other.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE t (x)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(writer);
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::copy_file(other + suffix, path + suffix);
  sqlite3_close(writer);
  std::filesystem::remove(other);
}

// The owner, group and mode of each of the folder's files.
std::map<std::string, std::string> FolderOwnersAndModes(const std::string& folder) {
  std::map<std::string, std::string> owners;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat info {};
    EXPECT_EQ(lstat(entry.path().c_str(), &info), 0);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777);
    owners[entry.path().filename().string()] =
        std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) + " " + mode;
  }
  return owners;
}

class StreamFile : public ::testing::Test {
 protected:
  std::string Path(const char* name = "recorded.tts") const { return folder_.File(name); }

  std::vector<Sample> Samples(TelegramStreamFile& file, bool expectRead = true) {
    std::vector<Sample> taken;
    EXPECT_EQ(file.ReadFlowSamples([&](float v, uint32_t t) {
      taken.push_back({v, t});
      return true;
    }),
              expectRead)
        << file.Error();
    return taken;
  }
  std::vector<Response> Responses(TelegramStreamFile& file) {
    std::vector<Response> taken;
    EXPECT_TRUE(file.ReadResponses([&](const AcyclicResponseFields& r) {
      taken.push_back({r.objectNo, r.subNo, r.controlByte, {r.data, r.data + r.dataCount}});
    })) << file.Error();
    return taken;
  }

  quorvel::testing::TempFolder folder_;
};

TEST_F(StreamFile, TakesTheFlowValuesOfNodeTwentyOneAndTheResponsesInFileOrder) {
  {
    StreamFileWriter writer(Path());
    const std::vector<uint8_t> tag = {'F', 'T', '-', '1'};
    writer.Add(TelegramEncoder::FloatTimestamp(21, 0, 0.5f, 1000, Stamped(7)));
    writer.Add(TelegramEncoder::FloatTimestamp(20, 0, 9.0f, 1001));   // another node
    writer.Add(TelegramEncoder::Float(21, 0, 9.0f));                  // another type
    writer.Add(TelegramEncoder::Acyclic(5, 3, 33, 32515, 0xC0, {}));  // the request
    writer.Add(TelegramEncoder::Acyclic(6, 21, 33, 32515, 0x41, tag, {.crc = true}));
    writer.Add(TelegramEncoder::FloatTimestamp(21, 0, -1.25f, 4294967295u));
    writer.Add(TelegramEncoder::Acyclic(6, 21, 29, 15244, 0x88, {}, Stamped(9)));
    ASSERT_TRUE(writer.Close()) << writer.Error();
  }
  TelegramStreamFile file;
  ASSERT_TRUE(file.Open(Path())) << file.Error();
  EXPECT_EQ(Samples(file), (std::vector<Sample>{{0.5f, 1000}, {-1.25f, 4294967295u}}));
  EXPECT_EQ(Responses(file), (std::vector<Response>{{32515, 33, 0x41, {'F', 'T', '-', '1'}}, {15244, 29, 0x88, {}}}));
  EXPECT_EQ(file.SkippedRows(), 0);
  EXPECT_FALSE(file.RowsLeft());
  EXPECT_FALSE(file.Cancelled());
}

TEST_F(StreamFile, RowsTooShortOrWithoutDataAreSkippedAndCounted) {
  const std::vector<uint8_t> flow = TelegramEncoder::FloatTimestamp(21, 0, 2.0f, 5);
  const std::vector<uint8_t> response = TelegramEncoder::Acyclic(6, 21, 33, 33131, 0x41, std::vector<uint8_t>{1, 2});
  {
    StreamFileWriter writer(Path(), StreamFileWriter::Rules::kNullableData);
    writer.AddRow(0, 21, flow.data() + 1, 11);  // one byte short of the time stamp
    writer.AddRow(0, 21, flow.data() + 1, 12);  // just enough
    writer.AddRow(0, 21, nullptr, 0);
    writer.AddRow(0, 21, flow.data() + 1, 0);      // empty
    writer.AddRow(6, 21, response.data() + 1, 8);  // ends with the control byte
    writer.AddRow(6, 21, response.data() + 1, 9);  // one data byte
    writer.AddRow(6, 21, nullptr, 0);
    ASSERT_TRUE(writer.Close()) << writer.Error();
  }
  TelegramStreamFile file;
  ASSERT_TRUE(file.Open(Path()));
  EXPECT_EQ(Samples(file), (std::vector<Sample>{{2.0f, 5}}));
  EXPECT_EQ(file.SkippedRows(), 3);
  EXPECT_EQ(Responses(file), (std::vector<Response>{{33131, 33, 0x41, {1}}}));
  EXPECT_EQ(file.SkippedRows(), 5);
}

// Only a recording is opened: a file that is no database, or no recording,
// is refused by the open itself, before anything is read from it.
TEST_F(StreamFile, FilesThatCannotBeReadSayWhyAndAreLeftAsTheyWere) {
  enum Content { kNone, kText, kEmpty, kEmptyBesideALog, kEmptyBesideAJournal, kOtherTable, kNoDataColumn };
  struct Case {
    const char* name;
    Content content;
    const char* error;
  };
  const Case cases[] = {
      {"missing.tts", kNone, "No such file or directory"},
      {"log.dat", kText, "file is not a database"},
      {"empty.tts", kEmpty, "no such table: STREAM_TelegramData"},
      // SQLite would remove a log beside a file without pages.
      {"empty beside a log.tts", kEmptyBesideALog, "no such table: STREAM_TelegramData"},
      // SQLite would remove a journal beside a file without pages, given the
      // lock to.
      {"empty beside a journal.tts", kEmptyBesideAJournal, "no such table: STREAM_TelegramData"},
      {"other.tts", kOtherTable, "no such table: STREAM_TelegramData"},
      {"columns.tts", kNoDataColumn, "no such column: data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    if (c.content == kText) std::ofstream(path, std::ios::binary) << std::string(1024, 'D');
    if (c.content == kEmpty || c.content == kEmptyBesideALog || c.content == kEmptyBesideAJournal) {
      std::ofstream(path, std::ios::binary).flush();
    }
    if (c.content == kEmptyBesideALog) {
      ASSERT_NO_FATAL_FAILURE(WriteLogBeside(path));
    }
    if (c.content == kEmptyBesideAJournal) {
      ASSERT_NO_FATAL_FAILURE(quorvel::testing::PlantJournalOfAnotherDatabase(path, 3000, geteuid()));
    }
    if (c.content == kOtherTable) Execute(path, "CREATE TABLE other (x)");
    if (c.content == kNoDataColumn) Execute(path, "CREATE TABLE STREAM_TelegramData (type, node)");
    const auto size = c.content == kNone ? 0 : std::filesystem::file_size(path);
    const std::string log = quorvel::testing::ReadText(path + "-wal");
    const std::string journal = quorvel::testing::ReadText(path + "-journal");
    TelegramStreamFile file;
    ASSERT_FALSE(file.Open(path));
    EXPECT_NE(file.Error().find(c.error), std::string::npos) << file.Error();
    EXPECT_FALSE(file.Cancelled());
    Samples(file, false);
    file.Close();
    EXPECT_EQ(std::filesystem::exists(path), c.content != kNone) << "a missing file is never created";
    if (c.content != kNone) {
      EXPECT_EQ(std::filesystem::file_size(path), size);
    }
    if (c.content == kEmptyBesideALog) {
      EXPECT_TRUE(quorvel::testing::ReadText(path + "-wal") == log) << "the log beside the file was removed or changed";
    }
    if (c.content == kEmptyBesideAJournal) {
      ASSERT_GT(journal.size(), 0u);
      EXPECT_TRUE(quorvel::testing::ReadText(path + "-journal") == journal)
          << "the journal beside the file was removed or changed";
    }
  }
}

// A recording in write-ahead-log mode, as another program may leave it:
// read in a folder the user may write and in one he may not, and nothing is
// written into the folder either way.
TEST_F(StreamFile, AWriteAheadLogFileIsReadWithoutWritingBesideIt) {
  for (const bool readOnlyFolder : {false, true}) {
    SCOPED_TRACE(readOnlyFolder ? "read-only folder" : "folder that may be written");
    quorvel::testing::TempFolder folder;
    const std::string path = folder.File("log-mode.tts");
    {
      StreamFileWriter writer(path);
      writer.Add(TelegramEncoder::FloatTimestamp(21, 0, 0.5f, 1000));
      writer.Add(TelegramEncoder::Acyclic(6, 21, 33, 32515, 0x41, std::vector<uint8_t>{'A'}));
      ASSERT_TRUE(writer.Close()) << writer.Error();
    }
    Execute(path, "PRAGMA journal_mode = WAL");
    const auto before = FolderContents(folder.Path());
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(before.begin()->second[18], 2) << "not in write-ahead-log mode";
    if (readOnlyFolder) std::filesystem::permissions(folder.Path(), std::filesystem::perms(0555));
    {
      TelegramStreamFile file;
      ASSERT_TRUE(file.Open(path)) << file.Error();
      EXPECT_EQ(Samples(file), (std::vector<Sample>{{0.5f, 1000}}));
      EXPECT_EQ(Responses(file), (std::vector<Response>{{32515, 33, 0x41, {'A'}}}));
      EXPECT_EQ(FolderContents(folder.Path()), before) << "while the file is open";
    }
    EXPECT_EQ(FolderContents(folder.Path()), before);
    std::filesystem::permissions(folder.Path(), std::filesystem::perms(0755));
  }
}

// A log that a writer has not yet carried into the file (the writer still
// at work, or stopped short) is read through; neither it nor its shared
// memory (as the writer left it, or empty) is written, nor given another
// owner, group or mode (SQLite's own, running as root, gives them the file's
// owner and group, and an empty one the file's mode).
TEST_F(StreamFile, TheTransactionsOfALogBesideTheFileAreReadWithoutWritingIt) {
  const std::string writing = Path("writing.tts");
  {
    StreamFileWriter writer(writing);
    writer.Add(TelegramEncoder::FloatTimestamp(21, 0, 1.0f, 1));
    ASSERT_TRUE(writer.Close()) << writer.Error();
  }
  quorvel::testing::TempFolder left;
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(writing.c_str(), &writer), SQLITE_OK);
  const std::vector<uint8_t> frame = TelegramEncoder::FloatTimestamp(21, 0, 2.0f, 2);
  const std::string insert = "INSERT INTO STREAM_TelegramData VALUES (-1, 0, 0, 21, " + BlobLiteral(frame) + ")";
  ASSERT_EQ(sqlite3_exec(writer, ("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; " + insert).c_str(),
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(writer);
  // The three files as the writer has them now.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::copy_file(writing + suffix, left.File(std::string("copy.tts") + suffix));
  }
  sqlite3_close(writer);
  for (const bool emptySharedMemory : {false, true}) {
    SCOPED_TRACE(emptySharedMemory ? "empty shared memory" : "the writer's shared memory");
    quorvel::testing::TempFolder copy;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const std::string name = std::string("copy.tts") + suffix;
      std::filesystem::copy_file(left.File(name), copy.File(name));
      if (*suffix == '\0') continue;
      ASSERT_EQ(chmod(copy.File(name).c_str(), 0600), 0);
      // Only root gives a file to another group of its own choosing.
      if (geteuid() == 0) {
        ASSERT_EQ(chown(copy.File(name).c_str(), geteuid(), 65534), 0);
      }
    }
    if (emptySharedMemory) std::filesystem::resize_file(copy.File("copy.tts-shm"), 0);
    const auto before = FolderContents(copy.Path());
    const auto owners = FolderOwnersAndModes(copy.Path());
    ASSERT_GT(before.at("copy.tts-wal").size(), 0u);
    TelegramStreamFile file;
    ASSERT_TRUE(file.Open(copy.File("copy.tts"))) << file.Error();
    EXPECT_EQ(Samples(file), (std::vector<Sample>{{1.0f, 1}, {2.0f, 2}}));
    file.Close();
    EXPECT_EQ(FolderContents(copy.Path()), before);
    EXPECT_EQ(FolderOwnersAndModes(copy.Path()), owners);
  }
}

// The path reaches SQLite as a URI: characters that mean something there are
// taken as part of the name.
TEST_F(StreamFile, FilesWhoseNamesHoldCharactersOfAUriAreOpened) {
  for (const char* name : {"a?mode=rwc.tts", "b#c.tts", "100%25 full.tts", "\xC3\xBC&=+;.tts", "//twice.tts"}) {
    SCOPED_TRACE(name);
    const std::string path = folder_.Path() + "/" + name;
    {
      StreamFileWriter writer(path);
      writer.Add(TelegramEncoder::FloatTimestamp(21, 0, 3.0f, 3));
      ASSERT_TRUE(writer.Close()) << writer.Error();
    }
    TelegramStreamFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    EXPECT_EQ(Samples(file), (std::vector<Sample>{{3.0f, 3}}));
  }
  // A relative path, from the current folder.
  const std::string here = std::filesystem::current_path().string();
  std::filesystem::current_path(folder_.Path());
  TelegramStreamFile file;
  EXPECT_TRUE(file.Open("b#c.tts")) << file.Error();
  EXPECT_EQ(Samples(file).size(), 1u);
  std::filesystem::current_path(here);
}

TEST_F(StreamFile, AFolderOrANamedPipeIsRefusedWithoutWaiting) {
  quorvel::testing::PlantedPipe pipe(Path("pipe.tts"));
  for (const std::string& path : {folder_.Path(), pipe.Path(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    TelegramStreamFile file;
    EXPECT_FALSE(file.Open(path));
    EXPECT_EQ(file.FileError(), quorvel::kNotARegularFile);
    EXPECT_EQ(file.Error(), "not a regular file");
  }
  EXPECT_FALSE(pipe.Released()) << "the open waited for the pipe's writer";
}

// SQLite would open a journal or log beside the file without asking what it
// is; a named pipe planted there is never opened. Where the file's mode uses
// the name (a journal that SQLite must look at, as no writer holds the
// file; the log and shared memory of a file in write-ahead-log mode), the
// file is refused, naming the pipe; a file in rollback mode never uses a log
// nor its shared memory, and is read.
TEST_F(StreamFile, APipePlantedWhereSqliteLooksForItsJournalIsNeverOpened) {
  struct Case {
    const char* suffix;
    bool logMode;
    bool read;
  };
  const Case cases[] = {
      {"-journal", false, false}, {"-wal", false, true}, {"-shm", false, true},
      {"-wal", true, false},      {"-shm", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.suffix) + (c.logMode ? ", write-ahead-log mode" : ", rollback mode"));
    quorvel::testing::TempFolder folder;
    const std::string path = folder.File("planted.tts");
    {
      StreamFileWriter writer(path);
      writer.Add(TelegramEncoder::FloatTimestamp(21, 0, 4.0f, 4));
      ASSERT_TRUE(writer.Close()) << writer.Error();
    }
    if (c.logMode) Execute(path, "PRAGMA journal_mode = WAL");
    quorvel::testing::PlantedPipe pipe(path + c.suffix);
    TelegramStreamFile file;
    if (c.read) {
      ASSERT_TRUE(file.Open(path)) << file.Error();
      EXPECT_EQ(Samples(file), (std::vector<Sample>{{4.0f, 4}}));
    } else {
      EXPECT_FALSE(file.Open(path));
      EXPECT_EQ(file.Error(), std::filesystem::canonical(path).string() + c.suffix +
                                  " is a named pipe, not a regular file, so the file is not read");
    }
    file.Close();
    EXPECT_FALSE(pipe.Released()) << "SQLite waited for the pipe";
  }
}

// Where /proc is not mounted (a container, a sandbox), the viewer opens no
// file that exists, since it opens what it judged through /proc/self/fd: a
// recording is refused, saying why, and so is the log-file reader's file.
TEST_F(StreamFile, WithoutProcTheRefusalNamesTheCause) {
  const std::string path = Path();
  {
    StreamFileWriter writer(path);
    writer.Add(TelegramEncoder::FloatTimestamp(21, 0, 4.0f, 4));
    ASSERT_TRUE(writer.Close()) << writer.Error();
  }
  const quorvel::testing::WithoutProcOutcome outcome =
      quorvel::testing::WithoutProc([] { return true; },
                                    [&] {
                                      TelegramStreamFile file;
                                      return file.Open(path) ? std::string("opened") : file.Error();
                                    });
  if (!outcome.skipped.empty()) GTEST_SKIP() << "no mount namespace of its own: " << outcome.skipped;
  ASSERT_TRUE(outcome.ok) << outcome.said;
  EXPECT_EQ(outcome.said, "/proc is not mounted, so the file " + path + " cannot be judged");
}

// A recording killed inside a commit leaves a hot journal, which only a
// connection that may write undoes: the file is read from a copy where
// SQLite undoes it, with every committed row and none of the transaction;
// the user's file and journal stay as they were, and the copy goes with
// Close(). A copy that cannot be made says why.
TEST_F(StreamFile, AFileLeftInsideATransactionIsReadAsCommittedWithoutWritingIt) {
  constexpr int kCommitted = 3000;
  const std::string path = Path("killed.tts");
  ASSERT_NO_FATAL_FAILURE(quorvel::testing::WriteCommittedFlowValues(path, kCommitted));
  std::vector<Sample> committed;
  for (int i = 0; i < kCommitted; ++i) committed.push_back({static_cast<float>(i), static_cast<uint32_t>(i)});
  ASSERT_NO_FATAL_FAILURE(quorvel::testing::KillInsideATransaction(path));
  const auto left = FolderContents(folder_.Path());
  ASSERT_EQ(left.size(), 2u);
  quorvel::testing::TempFolder temporary;
  struct Case {
    const char* name;
    std::string temporaryFolder;
    // The largest file the reading process may write, 0 for no limit.
    rlim_t fileSizeLimit;
    const char* error;
  };
  const Case cases[] = {
      {"a temporary folder", temporary.Path(), 0, nullptr},
      {"no temporary folder", temporary.File("missing"), 0, "No such file or directory"},
      {"a copy that does not fit", temporary.Path(), 8192, "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorvel::testing::TemporaryFolderSetting setting(c.temporaryFolder);
    if (c.error == nullptr) {
      TelegramStreamFile file;
      ASSERT_TRUE(file.Open(path)) << file.Error();
      EXPECT_EQ(Samples(file), committed);
      EXPECT_EQ(FolderContents(folder_.Path()), left) << "while the file is open";
      file.Close();
    } else {
      // The limit stays in a process of its own.
      quorvel::testing::RunProcesses(1, [&](int) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{c.fileSizeLimit, c.fileSizeLimit};
        if (c.fileSizeLimit != 0 && setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        TelegramStreamFile file;
        if (file.Open(path)) return 2;
        return file.Error().find(c.error) != std::string::npos ? 0 : 3;
      });
    }
    EXPECT_EQ(FolderContents(folder_.Path()), left) << "the user's file or journal was changed";
    EXPECT_TRUE(std::filesystem::is_empty(temporary.Path())) << "the copy was left";
  }
}

// The copy reports how far it has come, from its first byte on, and ends
// when the report says so: the open fails as cancelled and leaves nothing.
TEST_F(StreamFile, TheCopyReportsItsProgressAndEndsWhenTheReportSaysSo) {
  const std::string path = Path("killed.tts");
  ASSERT_NO_FATAL_FAILURE(quorvel::testing::WriteCommittedFlowValues(path, 60000));
  ASSERT_NO_FATAL_FAILURE(quorvel::testing::KillInsideATransaction(path));
  const int64_t total = int64_t(std::filesystem::file_size(path) + std::filesystem::file_size(path + "-journal"));
  ASSERT_GT(total, 2 * TelegramStreamFile::kCopyReportBytes);
  const auto left = FolderContents(folder_.Path());
  quorvel::testing::TempFolder temporary;
  quorvel::testing::TemporaryFolderSetting setting(temporary.Path());
  for (const int endAtReport : {0, 1, 2}) {
    SCOPED_TRACE(endAtReport == 0 ? "not ended" : "ended at report " + std::to_string(endAtReport));
    std::vector<std::pair<int64_t, int64_t>> reports;
    TelegramStreamFile file;
    file.SetCopyProgress([&](int64_t copied, int64_t all) {
      reports.emplace_back(copied, all);
      return int(reports.size()) != endAtReport;
    });
    EXPECT_EQ(file.Open(path), endAtReport == 0) << file.Error();
    EXPECT_EQ(file.Cancelled(), endAtReport != 0);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), std::make_pair(int64_t{0}, total));
    for (size_t i = 1; i < reports.size(); ++i) {
      EXPECT_GE(reports[i].first - reports[i - 1].first, TelegramStreamFile::kCopyReportBytes);
      EXPECT_LE(reports[i].first, total);
    }
    if (endAtReport == 0) {
      EXPECT_GE(reports.size(), 3u);
      EXPECT_EQ(Samples(file).size(), 60000u);
    } else {
      EXPECT_EQ(int(reports.size()), endAtReport);
      EXPECT_TRUE(std::filesystem::is_empty(temporary.Path())) << "a cancelled copy was left";
    }
    file.Close();
    EXPECT_TRUE(std::filesystem::is_empty(temporary.Path()));
    EXPECT_EQ(FolderContents(folder_.Path()), left);
  }
}

// Another viewer, in a process of its own, that opens a file left inside a
// transaction (so making its copy) and is killed while it copies, is
// killed once it reads its copy, or reads on until the test lets it go
// (Finish(), which tells whether its copy was still whole then).
class OtherViewer {
 public:
  enum Ending { kKilledWhileCopying, kKilledWhileReading, kLive };

  OtherViewer(const std::string& path, Ending ending, size_t samples) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release_[1]);
      TelegramStreamFile file;
      file.SetCopyProgress([ending](int64_t copied, int64_t) {
        if (ending == kKilledWhileCopying && copied > 0) raise(SIGKILL);
        return true;
      });
      if (!file.Open(path)) _exit(1);
      if (ending == kKilledWhileCopying) _exit(4);  // the copy was never reported on
      if (ending == kKilledWhileReading) raise(SIGKILL);
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(2);
      while (read(release_[0], &byte, 1) > 0) {
      }
      size_t taken = 0;
      file.ReadFlowSamples([&taken](float, uint32_t) { return ++taken > 0; });
      _exit(taken == samples ? 0 : 3);
    }
    close(ready[1]);
    close(release_[0]);
    if (ending == kLive) {
      char byte = 0;
      EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the other viewer did not open the file";
    } else {
      int status = 0;
      EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
      EXPECT_TRUE(WIFSIGNALED(status)) << "the other viewer was not killed";
      pid_ = 0;
    }
    close(ready[0]);
  }
  ~OtherViewer() { Finish(); }
  OtherViewer(const OtherViewer&) = delete;
  OtherViewer& operator=(const OtherViewer&) = delete;

  // Lets a live one go on and waits for it; true when it read its copy whole.
  bool Finish() {
    if (pid_ <= 0) return false;
    close(release_[1]);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  int release_[2] = {-1, -1};
  pid_t pid_ = 0;
};

// What lies in the folder: each name, with a link's target, a folder's
// names within, and a file's text.
std::map<std::string, std::string> Listing(const std::string& folder) {
  std::map<std::string, std::string> listing;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string what;
    if (entry.is_symlink()) {
      what = "link to " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      what = "folder:";
      for (const auto& inside : std::filesystem::directory_iterator(entry.path())) {
        what += " " + inside.path().filename().string();
      }
    } else {
      what = "file " + quorvel::testing::ReadText(entry.path().string());
    }
    listing[entry.path().filename().string()] = what;
  }
  return listing;
}

// The copies that viewers killed while they copied or read leave behind are
// removed when the next copy is made; a copy in use by a live viewer in
// another process, one just being made (empty), another user's, and
// whatever else has a similar name or is no folder stay as they are.
TEST_F(StreamFile, TheNextCopyRemovesTheCopiesOfKilledViewersAndNothingElse) {
  // More than the copy's first report, so that a viewer is killed amid it.
  constexpr int kCommitted = 60000;
  const std::string path = Path("killed.tts");
  ASSERT_NO_FATAL_FAILURE(quorvel::testing::WriteCommittedFlowValues(path, kCommitted));
  ASSERT_NO_FATAL_FAILURE(quorvel::testing::KillInsideATransaction(path));
  quorvel::testing::TempFolder elsewhere;
  quorvel::testing::WriteText(elsewhere.File("kept"), "kept");
  quorvel::testing::TempFolder temporary;
  quorvel::testing::TemporaryFolderSetting setting(temporary.Path());

  // The live viewer first: each copy made here removes the leftovers here.
  OtherViewer live(path, OtherViewer::kLive, size_t{kCommitted});
  // The killed viewers' copies, each made in a folder of its own, then moved here.
  std::set<std::string> killed;
  for (const OtherViewer::Ending ending : {OtherViewer::kKilledWhileCopying, OtherViewer::kKilledWhileReading}) {
    quorvel::testing::TempFolder staging;
    {
      quorvel::testing::TemporaryFolderSetting there(staging.Path());
      OtherViewer other(path, ending, size_t{kCommitted});
    }
    for (const auto& entry : std::filesystem::directory_iterator(staging.Path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_NE(Listing(staging.Path()).at(name), "folder:") << "the killed viewer left nothing";
      std::filesystem::rename(entry.path(), temporary.File(name));
      killed.insert(name);
    }
  }
  ASSERT_EQ(killed.size(), 2u);
  struct Planted {
    const char* name;
    enum { kFolder, kEmptyFolder, kOtherUsersFolder, kLink, kFile } kind;
  };
  const Planted planted[] = {
      {"dosiran-redi-Mak1ng", Planted::kEmptyFolder},
      {"dosiran-redi-abc12", Planted::kFolder},
      {"dosiran-redi-abc1234", Planted::kFolder},
      {"dosiran-redi-ab.123", Planted::kFolder},
      {"Dosiran-redi-abc123", Planted::kFolder},
      {"dosiran-redi-abc123.old", Planted::kFolder},
      {"dosiran-redi-0therU", Planted::kOtherUsersFolder},
      {"dosiran-redi-L1nked", Planted::kLink},
      {"dosiran-redi-F1le00", Planted::kFile},
  };
  for (const Planted& p : planted) {
    const std::string at = temporary.File(p.name);
    // Only root gives a folder to another user; without root it is left out.
    if (p.kind == Planted::kOtherUsersFolder && geteuid() != 0) continue;
    switch (p.kind) {
      case Planted::kFolder:
      case Planted::kOtherUsersFolder:
        ASSERT_TRUE(std::filesystem::create_directory(at));
        quorvel::testing::WriteText(at + "/copy.tts", "someone's");
        if (p.kind == Planted::kOtherUsersFolder) {
          ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
        }
        break;
      case Planted::kEmptyFolder:
        ASSERT_TRUE(std::filesystem::create_directory(at));
        break;
      case Planted::kLink:
        std::filesystem::create_directory_symlink(elsewhere.Path(), at);
        break;
      case Planted::kFile:
        quorvel::testing::WriteText(at, "a file");
        break;
    }
  }
  auto expected = Listing(temporary.Path());
  for (const std::string& name : killed) expected.erase(name);

  TelegramStreamFile file;
  ASSERT_TRUE(file.Open(path)) << file.Error();
  auto listing = Listing(temporary.Path());
  std::string own;
  for (const auto& [name, what] : listing) {
    if (expected.count(name) == 0) own = name;
  }
  EXPECT_EQ(listing.erase(own), 1u) << "no copy of its own";
  EXPECT_EQ(listing, expected);
  EXPECT_EQ(Samples(file).size(), size_t{kCommitted});
  EXPECT_EQ(quorvel::testing::ReadText(elsewhere.File("kept")), "kept");
  EXPECT_TRUE(live.Finish()) << "the live viewer's copy was touched";
  file.Close();
}

// The journal of a writer at work is not hot (the writer holds the file):
// the file itself is read, without a copy, as it was last committed.
TEST_F(StreamFile, AWritersJournalIsLeftToTheWriterAndTheFileReadItself) {
  const std::string path = Path("writing.tts");
  ASSERT_NO_FATAL_FAILURE(quorvel::testing::WriteCommittedFlowValues(path, 2));
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  const std::string insert = "INSERT INTO STREAM_TelegramData VALUES (-1, 0, 0, 21, " +
                             BlobLiteral(TelegramEncoder::FloatTimestamp(21, 0, 2.0f, 2)) + ")";
  ASSERT_EQ(sqlite3_exec(writer, ("PRAGMA journal_mode = DELETE; BEGIN; " + insert).c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(writer);
  ASSERT_GT(std::filesystem::file_size(path + "-journal"), 0u);
  quorvel::testing::TempFolder temporary;
  quorvel::testing::TemporaryFolderSetting setting(temporary.Path());
  TelegramStreamFile file;
  ASSERT_TRUE(file.Open(path)) << file.Error();
  EXPECT_EQ(Samples(file), (std::vector<Sample>{{0.0f, 0}, {1.0f, 1}}));
  EXPECT_TRUE(std::filesystem::is_empty(temporary.Path())) << "a copy was made";
  file.Close();
  EXPECT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(writer);
  sqlite3_close(writer);
}

// What else may lie beside a file: a stray log that is no log (eight
// bytes), or a named pipe at the log's or the shared memory's name.
enum class Stray { kShortLog, kPipeAtLog, kPipeAtSharedMemory };

// Plants the stray thing beside the file at `path`; a pipe goes into `pipe`.
void PlantStray(const std::string& path, Stray stray, std::optional<quorvel::testing::PlantedPipe>& pipe) {
  if (stray == Stray::kShortLog) quorvel::testing::WriteText(path + "-wal", "8 bytes.");
  if (stray == Stray::kPipeAtLog) pipe.emplace(path + "-wal");
  if (stray == Stray::kPipeAtSharedMemory) pipe.emplace(path + "-shm");
}

// Whatever else lies beside a file left with a hot journal, the journal is
// never passed over: the file is read through its rolled-back copy with
// every committed value and nothing of the transaction, and nothing beside
// it is opened or changed.
TEST_F(StreamFile, AHotJournalIsNeverPassedOverWhateverLiesBesideTheFile) {
  constexpr int kCommitted = 3000;
  std::vector<Sample> committed;
  for (int i = 0; i < kCommitted; ++i) committed.push_back({static_cast<float>(i), static_cast<uint32_t>(i)});
  for (const Stray stray : {Stray::kShortLog, Stray::kPipeAtLog, Stray::kPipeAtSharedMemory}) {
    SCOPED_TRACE(static_cast<int>(stray));
    quorvel::testing::TempFolder folder;
    const std::string path = folder.File("killed.tts");
    ASSERT_NO_FATAL_FAILURE(quorvel::testing::WriteCommittedFlowValues(path, kCommitted));
    ASSERT_NO_FATAL_FAILURE(quorvel::testing::KillInsideATransaction(path));
    std::optional<quorvel::testing::PlantedPipe> pipe;
    PlantStray(path, stray, pipe);
    const std::string file = quorvel::testing::ReadText(path);
    const std::string journal = quorvel::testing::ReadText(path + "-journal");
    quorvel::testing::TempFolder temporary;
    quorvel::testing::TemporaryFolderSetting setting(temporary.Path());
    {
      TelegramStreamFile stream;
      ASSERT_TRUE(stream.Open(path)) << stream.Error();
      const std::vector<Sample> taken = Samples(stream);
      EXPECT_EQ(taken.size(), committed.size());
      EXPECT_TRUE(taken == committed) << "not the values committed";
    }
    EXPECT_EQ(quorvel::testing::ReadText(path), file);
    EXPECT_EQ(quorvel::testing::ReadText(path + "-journal"), journal);
    if (stray == Stray::kShortLog) {
      EXPECT_EQ(quorvel::testing::ReadText(path + "-wal"), "8 bytes.");
    }
    EXPECT_TRUE(std::filesystem::is_empty(temporary.Path())) << "the copy was left";
    if (pipe) {
      EXPECT_FALSE(pipe->Released()) << "the pipe was opened";
    }
  }
}

// A writer at work holds its journal (it is not hot), and the file is read
// with SQLite's locks as last committed, whatever lies at the log's and the
// shared memory's names (a stray log, a named pipe), where SQLite never looks
// for a file in rollback mode: a writer whose pages are already in the file
// is waited for, and the file read once it has rolled back, never with the
// writer's uncommitted pages.
TEST_F(StreamFile, AWritersJournalIsNeverPassedOverWhateverLiesBesideTheFile) {
  constexpr int kCommitted = 3000;
  for (const Stray stray : {Stray::kShortLog, Stray::kPipeAtLog, Stray::kPipeAtSharedMemory}) {
    for (const bool spilled : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(stray)) + (spilled ? ", pages in the file" : ", pages in memory"));
      quorvel::testing::TempFolder folder;
      const std::string path = folder.File("writing.tts");
      ASSERT_NO_FATAL_FAILURE(quorvel::testing::WriteCommittedFlowValues(path, kCommitted));
      const std::string committed = quorvel::testing::ReadText(path);
      // A reader waits for a writer that holds the file whole (its pages
      // spilled into it); one that only holds its journal lets it read.
      const std::string transaction =
          std::string("PRAGMA journal_mode = DELETE; PRAGMA cache_size = ") + (spilled ? "1" : "100") +
          "; BEGIN; DELETE FROM STREAM_TelegramData WHERE rowid % 2 = 0" +
          (spilled ? "; INSERT INTO STREAM_TelegramData SELECT * FROM STREAM_TelegramData" : " AND rowid < 10");
      quorvel::testing::WriterInAnotherProcess writer(path, transaction, "ROLLBACK", geteuid());
      ASSERT_TRUE(writer.Began());
      ASSERT_GT(std::filesystem::file_size(path + "-journal"), 0u);
      ASSERT_EQ(quorvel::testing::ReadText(path) != committed, spilled);
      std::optional<quorvel::testing::PlantedPipe> pipe;
      PlantStray(path, stray, pipe);
      quorvel::testing::TempFolder temporary;
      quorvel::testing::TemporaryFolderSetting setting(temporary.Path());
      {
        quorvel::testing::WhenSqliteMeetsALock waited([&] { EXPECT_TRUE(writer.End()) << "the rollback"; });
        TelegramStreamFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        const std::vector<Sample> taken = Samples(file);
        EXPECT_EQ(taken.size(), size_t{kCommitted});
        for (size_t i = 0; i < taken.size(); ++i) {
          ASSERT_EQ(taken[i], (Sample{static_cast<float>(i), static_cast<uint32_t>(i)})) << i;
        }
        EXPECT_EQ(waited.Met(), spilled) << "the writer that holds the file was waited for";
      }
      EXPECT_TRUE(std::filesystem::is_empty(temporary.Path())) << "a copy was made";
      if (pipe) {
        EXPECT_FALSE(pipe->Released()) << "the pipe was opened";
      }
      if (stray == Stray::kShortLog) {
        EXPECT_EQ(quorvel::testing::ReadText(path + "-wal"), "8 bytes.");
      }
    }
  }
}

// What lies at the names of a log and its shared memory beside a file in
// rollback mode (the recorder's), which such a file never uses, changes
// nothing: with a named pipe, a link to nothing or a folder there (another
// user's, in a folder that users share) the file is read with SQLite's locks
// all the same, so a writer's transaction whose pages are already in the
// file (one begun after the viewer's look, or the recorder's own, whose
// journal stays in memory) is waited for and the file read as committed,
// never half-done; nothing there is opened or changed. As the file's owner,
// and as root reading another user's file.
TEST_F(StreamFile, WhatLiesWhereARollbackFileKeepsNoLogChangesNothing) {
  enum Thing { kPipe, kLinkToNothing, kFolder };
  constexpr int kCommitted = 3000;
  std::vector<Sample> committed;
  for (int i = 0; i < kCommitted; ++i) committed.push_back({static_cast<float>(i), static_cast<uint32_t>(i)});
  const std::string forge =
      "PRAGMA journal_mode = MEMORY; PRAGMA cache_size = 1; BEGIN; "
      "UPDATE STREAM_TelegramData SET data = " +
      BlobLiteral(TelegramEncoder::FloatTimestamp(21, 0, -1.0f, 0));
  for (const char* suffix : {"-shm", "-wal"}) {
    for (const Thing thing : {kPipe, kLinkToNothing, kFolder}) {
      for (const bool theirs : {false, true}) {
        SCOPED_TRACE(std::string(suffix) +
                     (thing == kPipe     ? ": a named pipe"
                      : thing == kFolder ? ": a folder"
                                         : ": a link") +
                     (theirs ? ", another user's file" : ", the user's file"));
        // Only root reads another user's file and gives files away.
        if (theirs && geteuid() != 0) continue;
        quorvel::testing::TempFolder folder;
        ASSERT_EQ(chmod(folder.Path().c_str(), 01777), 0);
        const std::string path = folder.File("recorded.tts");
        ASSERT_NO_FATAL_FAILURE(quorvel::testing::WriteCommittedFlowValues(path, kCommitted));
        const uid_t owner = theirs ? kOtherUser : geteuid();
        ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
        const std::string file = quorvel::testing::ReadText(path);
        quorvel::testing::WriterInAnotherProcess writer(path, forge, "ROLLBACK", owner);
        ASSERT_TRUE(writer.Began());
        ASSERT_NE(quorvel::testing::ReadText(path), file) << "the transaction's pages never reached the file";
        const std::string planted = path + suffix;
        std::optional<quorvel::testing::PlantedPipe> pipe;
        if (thing == kPipe) pipe.emplace(planted);
        if (thing == kLinkToNothing) {
          ASSERT_EQ(symlink(folder.File("nothing").c_str(), planted.c_str()), 0);
        }
        if (thing == kFolder) {
          ASSERT_EQ(mkdir(planted.c_str(), 0777), 0);
        }
        if (geteuid() == 0) {
          ASSERT_EQ(lchown(planted.c_str(), theirs ? 0 : kOtherUser, theirs ? 0 : kOtherUser), 0);
        }
        struct stat before {};
        ASSERT_EQ(lstat(planted.c_str(), &before), 0);
        std::vector<Sample> taken;
        {
          quorvel::testing::WhenSqliteMeetsALock waited([&] { EXPECT_TRUE(writer.End()) << "the rollback"; });
          TelegramStreamFile stream;
          ASSERT_TRUE(stream.Open(path)) << stream.Error();
          taken = Samples(stream);
          EXPECT_TRUE(waited.Met()) << "the reader never met the writer's lock";
        }
        const auto forged = std::count_if(taken.begin(), taken.end(), [](const Sample& s) { return s.value == -1.0f; });
        EXPECT_EQ(forged, 0) << forged << " of " << taken.size() << " values read as the writer's -1.0";
        EXPECT_TRUE(taken == committed) << "not the values committed";
        struct stat after {};
        ASSERT_EQ(lstat(planted.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        if (pipe) {
          EXPECT_FALSE(pipe->Released()) << "the pipe was opened";
        }
      }
    }
  }
}

// A file in write-ahead-log mode whose last transaction is committed in its
// log and not yet in the file, without the log's shared memory (a writer in
// exclusive locking mode ended before its checkpoint, or still at work, or
// the file copied with its log): every committed row is read, none left
// out, from a copy of the file and its log made while no writer writes the
// file (one at work is waited for); the file, its log and its folder stay as
// they were, nothing is made beside the file, and the copy goes with
// Close(). As the file's owner, and as root reading another user's file.
TEST_F(StreamFile, TheCommittedTransactionsOfALogWithoutItsSharedMemoryAreRead) {
  enum Left { kExclusiveWriterEnded, kExclusiveWriterAtWork, kCopiedWithItsLog };
  constexpr int kInFile = 245;
  constexpr int kInLog = 1000;
  std::vector<Sample> committed;
  for (int i = 0; i < kInFile; ++i) committed.push_back({static_cast<float>(i), static_cast<uint32_t>(i)});
  committed.insert(committed.end(), kInLog, Sample{2.0f, 2});
  const std::string log =
      "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; "
      "INSERT INTO STREAM_TelegramData SELECT -1, 0, 0, 21, " +
      BlobLiteral(TelegramEncoder::FloatTimestamp(21, 0, 2.0f, 2)) +
      " FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kInLog) +
      ") SELECT i FROM n)";
  for (const Left left : {kExclusiveWriterEnded, kExclusiveWriterAtWork, kCopiedWithItsLog}) {
    for (const bool theirs : {false, true}) {
      SCOPED_TRACE(std::to_string(left) + (theirs ? ", another user's file" : ", the user's file"));
      // Only root reads another user's file and gives files away.
      if (theirs && geteuid() != 0) continue;
      const uid_t owner = theirs ? kOtherUser : geteuid();
      quorvel::testing::TempFolder folder;
      ASSERT_EQ(chmod(folder.Path().c_str(), 01777), 0);
      const std::string path = folder.File("recorded.tts");
      std::optional<quorvel::testing::WriterInAnotherProcess> writer;
      if (left == kCopiedWithItsLog) {
        quorvel::testing::TempFolder writing;
        const std::string written = writing.File("recorded.tts");
        ASSERT_NO_FATAL_FAILURE(quorvel::testing::WriteCommittedFlowValues(written, kInFile));
        sqlite3* database = nullptr;
        ASSERT_EQ(sqlite3_open(written.c_str(), &database), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(database, log.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(database);
        for (const char* suffix : {"", "-wal"}) {
          std::filesystem::copy_file(written + suffix, path + suffix);
          ASSERT_EQ(chown((path + suffix).c_str(), owner, owner), 0);
        }
        sqlite3_close(database);
      } else {
        ASSERT_NO_FATAL_FAILURE(quorvel::testing::WriteCommittedFlowValues(path, kInFile));
        ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
        writer.emplace(path, "PRAGMA locking_mode = EXCLUSIVE; " + log, "", owner);
        ASSERT_TRUE(writer->Began());
        if (left == kExclusiveWriterEnded) {
          ASSERT_TRUE(writer->End());
        }
      }
      ASSERT_FALSE(std::filesystem::exists(path + "-shm"));
      ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);
      const auto before = FolderContents(folder.Path());
      const auto owners = FolderOwnersAndModes(folder.Path());
      quorvel::testing::TempFolder temporary;
      quorvel::testing::TemporaryFolderSetting setting(temporary.Path());
      {
        quorvel::testing::WhenSqliteMeetsALock waited([&] {
          if (writer) {
            EXPECT_TRUE(writer->End());
          }
        });
        TelegramStreamFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        const std::vector<Sample> taken = Samples(file);
        EXPECT_EQ(taken.size(), committed.size());
        EXPECT_TRUE(taken == committed) << "not the values committed";
        EXPECT_EQ(waited.Met(), left == kExclusiveWriterAtWork) << "the writer at work was waited for";
        EXPECT_EQ(FolderContents(folder.Path()), before) << "while the file is open";
      }
      EXPECT_EQ(FolderContents(folder.Path()), before);
      EXPECT_EQ(FolderOwnersAndModes(folder.Path()), owners);
      EXPECT_TRUE(std::filesystem::is_empty(temporary.Path())) << "the copy was left";
    }
  }
}

// A journal beside a file that the file's owner never wrote through
// (another user's, or a second name of another file) is never rolled into
// the file's copy: whatever its pages hold, the file is refused, naming
// the journal, and the files stay as they were.
TEST_F(StreamFile, AJournalThatIsNotTheFilesOwnIsNeverRolledIntoIt) {
  constexpr int kRows = 3000;
  struct Case {
    const char* what;
    bool otherUser;
    const char* reason;
  };
  const Case cases[] = {
      {"another user's journal", true, "-journal belongs to another user than the file"},
      {"a second name of another file", false, "-journal has more than one name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only root gives a file to another user; without root it is left out.
    if (c.otherUser && geteuid() != 0) continue;
    quorvel::testing::TempFolder folder;
    const std::string path = folder.File("recorded.tts");
    ASSERT_NO_FATAL_FAILURE(quorvel::testing::WriteCommittedFlowValues(path, kRows));
    ASSERT_NO_FATAL_FAILURE(
        quorvel::testing::PlantJournalOfAnotherDatabase(path, kRows, c.otherUser ? 65534 : geteuid()));
    if (!c.otherUser) std::filesystem::create_hard_link(path + "-journal", folder.File("another name"));
    const auto left = FolderContents(folder.Path());
    quorvel::testing::TempFolder temporary;
    quorvel::testing::TemporaryFolderSetting setting(temporary.Path());
    {
      TelegramStreamFile file;
      if (file.Open(path)) {
        const std::vector<Sample> taken = Samples(file);
        const auto forged = std::count_if(taken.begin(), taken.end(), [](const Sample& s) { return s.value == 1.0f; });
        ADD_FAILURE() << "read with the journal: " << forged << " of " << taken.size() << " values are 1.0";
      } else {
        EXPECT_EQ(file.Error().find(std::filesystem::canonical(path).string() + c.reason), 0u) << file.Error();
      }
    }
    EXPECT_EQ(FolderContents(folder.Path()), left);
    struct stat journal {};
    ASSERT_EQ(lstat((path + "-journal").c_str(), &journal), 0);
    EXPECT_EQ(journal.st_uid, c.otherUser ? 65534u : geteuid()) << "the journal was given to the file's owner";
    EXPECT_TRUE(std::filesystem::is_empty(temporary.Path())) << "the copy was left";
  }
}

// The locks that SQLite holds on a file in this process (the library
// recording the file the user opens, a reader of it) stay held, for other
// programs to meet, while the file is opened, read and copied and after it
// is closed, as a writer inside its transaction needs them: the kernel
// drops all of a process's locks of a file when the process closes any
// descriptor of that file opened for reading or writing.
TEST_F(StreamFile, TheLocksThisProcessHoldsOnTheFileOutliveItsOpenReadAndCopy) {
  constexpr int kCommitted = 3000;
  enum Holder { kRollbackWriter, kLogWriter, kReaderBesideAHotJournal, kReaderOfALogModeFile };
  struct Case {
    const char* what;
    Holder holder;
    std::vector<HeldLock> locks;
  };
  const Case cases[] = {
      {"a writer inside its transaction, with its journal",
       kRollbackWriter,
       {{"", kReservedByte, 1, "a write lock"}, {"", kSharedFirst, kSharedBytes, "a read lock"}}},
      {"a writer inside its transaction, in write-ahead-log mode",
       kLogWriter,
       {{"", kSharedFirst, kSharedBytes, "a read lock"}, {"-shm", kLogWriterByte, 1, "a write lock"}}},
      // Its read began before another program's writer was killed: the
      // file is read from a copy.
      {"a reader beside a hot journal", kReaderBesideAHotJournal, {{"", kSharedFirst, kSharedBytes, "a read lock"}}},
      // A file in write-ahead-log mode without its log: read from a copy.
      {"a reader of a file in write-ahead-log mode",
       kReaderOfALogModeFile,
       {{"", kSharedFirst, kSharedBytes, "a read lock"}}},
  };
  const std::string insert = "INSERT INTO STREAM_TelegramData VALUES (-1, 0, 0, 21, " +
                             BlobLiteral(TelegramEncoder::FloatTimestamp(21, 0, -1.0f, 1)) + ")";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quorvel::testing::TempFolder folder;
    const std::string path = folder.File("recording.tts");
    ASSERT_NO_FATAL_FAILURE(quorvel::testing::WriteCommittedFlowValues(path, kCommitted));
    quorvel::testing::HeldLocks held(path, c.locks);
    const bool copied = c.holder == kReaderBesideAHotJournal || c.holder == kReaderOfALogModeFile;
    if (copied) {
      if (c.holder == kReaderBesideAHotJournal) {
        ASSERT_NO_FATAL_FAILURE(quorvel::testing::KillInsideATransaction(path));
      } else {
        Execute(path, "PRAGMA journal_mode = WAL");
      }
      ASSERT_NO_FATAL_FAILURE(held.HoldAsReader());
    } else {
      const std::string mode = c.holder == kLogWriter ? "WAL" : "DELETE";
      ASSERT_NO_FATAL_FAILURE(held.HoldAsWriter("PRAGMA journal_mode = " + mode + "; BEGIN IMMEDIATE; " + insert));
    }
    held.ExpectHeld("before the open");
    quorvel::testing::TempFolder temporary;
    quorvel::testing::TemporaryFolderSetting setting(temporary.Path());
    {
      TelegramStreamFile file;
      ASSERT_TRUE(file.Open(path)) << file.Error();
      EXPECT_EQ(std::filesystem::is_empty(temporary.Path()), !copied) << "copied or not as the file needs";
      held.ExpectHeld("opened");
      EXPECT_EQ(Samples(file).size(), size_t{kCommitted});
      held.ExpectHeld("read");
    }
    held.ExpectHeld("closed");
  }
}

// A view may have rows without end; the taker ends the read.
TEST_F(StreamFile, TheFlowReadEndsWhenItsTakerRefusesARow) {
  WriteEndlessView(Path(), 0, 21, TelegramEncoder::FloatTimestamp(21, 0, 5.0f, 5));
  TelegramStreamFile file;
  ASSERT_TRUE(file.Open(Path())) << file.Error();
  int32_t taken = 0;
  EXPECT_TRUE(file.ReadFlowSamples([&](float value, uint32_t time) {
    EXPECT_EQ(value, 5.0f);
    EXPECT_EQ(time, 5u);
    return ++taken < 3;
  }));
  EXPECT_EQ(taken, 3);
  EXPECT_TRUE(file.RowsLeft());
}

// Rows the queries pass over without returning them still report progress,
// and the report ends the read.
TEST_F(StreamFile, TheProgressReportIsToldWhileAQueryFindsNothingAndCanEndIt) {
  WriteEndlessView(Path(), 0, 20, TelegramEncoder::FloatTimestamp(20, 0, 6.0f, 6));
  TelegramStreamFile file;
  ASSERT_TRUE(file.Open(Path())) << file.Error();
  EXPECT_GT(file.PageCount(), 0);
  for (bool flow : {true, false}) {
    SCOPED_TRACE(flow ? "flow values" : "responses");
    int32_t reports = 0;
    file.SetProgress([&](int64_t pagesRead) {
      EXPECT_GE(pagesRead, 0);
      return ++reports < 3;
    });
    const bool read = flow ? file.ReadFlowSamples([](float, uint32_t) { return true; })
                           : file.ReadResponses([](const AcyclicResponseFields&) {});
    EXPECT_FALSE(read);
    EXPECT_EQ(reports, 3);
    EXPECT_TRUE(file.Cancelled());
  }
}

// A row larger than a frame can be is skipped without being fetched,
// whatever its size.
TEST_F(StreamFile, ARowLargerThanAFrameIsSkippedWithoutBeingLoaded) {
  const std::vector<uint8_t> flow = TelegramEncoder::FloatTimestamp(21, 0, 7.0f, 7);
  const std::vector<uint8_t> response = TelegramEncoder::Acyclic(6, 21, 33, 33131, 0x41, std::vector<uint8_t>{9});
  constexpr int kHuge = 64 << 20;
  {
    StreamFileWriter writer(Path());
    writer.Add(flow);
    writer.Add(response);
    ASSERT_TRUE(writer.Close()) << writer.Error();
  }
  const auto row = [](int type, int bytes) {
    return "(-1, 0, " + std::to_string(type) + ", 21, zeroblob(" + std::to_string(bytes) + "))";
  };
  Execute(Path(), "INSERT INTO STREAM_TelegramData VALUES " + row(0, kHuge) + ", " + row(6, kHuge) + ", " +
                      row(0, TelegramStreamFile::kMaxRowBytes) + ", " + row(0, TelegramStreamFile::kMaxRowBytes + 1));
  TelegramStreamFile file;
  ASSERT_TRUE(file.Open(Path())) << file.Error();
  sqlite3_memory_highwater(1);
  EXPECT_EQ(Samples(file), (std::vector<Sample>{{7.0f, 7}, {0.0f, 0}}));
  EXPECT_EQ(Responses(file), (std::vector<Response>{{33131, 33, 0x41, {9}}}));
  EXPECT_LT(sqlite3_memory_highwater(0), kHuge / 4);
  EXPECT_EQ(file.SkippedRows(), 3);
}

// SQLite measures a text by fetching it: a huge one ends the read with
// SQLite's message before it is fetched; the rows before it stay taken.
TEST_F(StreamFile, AHugeTextInPlaceOfARowsBytesEndsTheReadWithoutBeingLoaded) {
  constexpr int kHuge = 64 << 20;
  {
    StreamFileWriter writer(Path());
    writer.Add(TelegramEncoder::FloatTimestamp(21, 0, 8.0f, 8));
    ASSERT_TRUE(writer.Close()) << writer.Error();
  }
  Execute(Path(), "INSERT INTO STREAM_TelegramData VALUES (-1, 0, 0, 21, CAST(zeroblob(" + std::to_string(kHuge) +
                      ") AS TEXT))");
  TelegramStreamFile file;
  ASSERT_TRUE(file.Open(Path())) << file.Error();
  sqlite3_memory_highwater(1);
  EXPECT_EQ(Samples(file, false), (std::vector<Sample>{{8.0f, 8}}));
  EXPECT_EQ(file.Error(), "string or blob too big");
  EXPECT_LT(sqlite3_memory_highwater(0), kHuge / 4);
}

}  // namespace
}  // namespace dosiran::testing
