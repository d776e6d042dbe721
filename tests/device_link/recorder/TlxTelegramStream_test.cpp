// The stream file as created: name, folder, schema, initial rows and the
// metadata writes; a recorder without a file; what is found beside the files.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "device_link/core/LibraryPaths.h"
#include "device_link/recorder/TlxTelegramStream.h"
#include "platform/NewFile.h"
#include "telegram/TelegramEncoder.h"
#include "tests/support/FilePermissionsApply.h"
#include "tests/support/PlantAtOpenVfs.h"
#include "tests/support/PlantedPipe.h"
#include "tests/support/PlantedThing.h"
#include "tests/support/RecorderTestSupport.h"
#include "tests/support/TheirFile.h"
#include "tests/support/Watchdog.h"
#include "tests/support/WithoutProc.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

using StreamFileTest = RecorderTest;

std::string SegmentColumns() {
  std::string columns;
  for (int type = 0; type < 8; ++type) {
    for (int node = 0; node < 32; ++node) {
      char column[32];
      std::snprintf(column, sizeof column, ", t%dn%02d INTEGER", type, node);
      columns += column;
    }
  }
  return columns;
}

TEST_F(StreamFileTest, NewFileHoldsTheFiveTablesAndTheInitialRows) {
  clock_.Advance(3'723'000);  // 01:02:03
  auto recorder = NewRecorder();
  ASSERT_TRUE(recorder->IsOpen()) << recorder->ErrorText();
  EXPECT_EQ(recorder->Path(), StreamFolder() + "TlxTelegramStream_2027-01-01_01.02.03.tts");
  EXPECT_EQ(recorder->ErrorText(), "");
  EXPECT_EQ(recorder->CatalogPath(), "");

  // An outside reader sees the file complete while the recorder keeps it open.
  const std::string file = recorder->Path();
  EXPECT_EQ(Sqlite(file, ".schema"),
            "CREATE TABLE INDEX_DistributionOfTelegrams (floatAndTimestamp INTEGER NOT NULL, float INTEGER NOT NULL, "
            "double INTEGER NOT NULL, longStatus INTEGER NOT NULL, control INTEGER NOT NULL, request INTEGER NOT "
            "NULL, response INTEGER NOT NULL, broadcast INTEGER NOT NULL);\n"
            "CREATE TABLE INDEX_NonCyclicTelegrams (position INTEGER NOT NULL, objectNo INTEGER NOT NULL, subNo "
            "INTEGER NOT NULL);\n"
            "CREATE TABLE INDEX_SegmentData (errorTelegrams INTEGER" +
                SegmentColumns() +
                ");\n"
                "CREATE TABLE STREAM_TelegramData (adapterTimestamp INTEGER NOT NULL, duration INTEGER NOT NULL, "
                "type INTEGER NOT NULL, node INTEGER NOT NULL, data BLOB NOT NULL);\n"
                "CREATE TABLE STREAM_MetaData (property TEXT NOT NULL UNIQUE, value TEXT NOT NULL);\n");
  EXPECT_EQ(Sqlite(file, "SELECT rowid, * FROM STREAM_MetaData"),
            "1,'SQLite version','3.7.17'\n"
            "2,'TTS version','1.2'\n"
            "3,'Segment size','10000'\n"
            "4,'Total telegram count','0'\n"
            "5,'Non-Cyclic telegram count','0'\n"
            "6,'Error telegram count','0'\n"
            "7,'Start','unknown'\n"
            "8,'Stop','unknown'\n"
            "9,'Adapter timestamp','enabled'\n"
            "10,'CG raw','unknown'\n"
            "11,'CG detect','unknown'\n"
            "12,'CG production','unknown'\n"
            "13,'Electronic revision','unknown'\n"
            "14,'Serial number','unknown'\n");
  EXPECT_EQ(SqliteInt(file, "SELECT count(*) FROM INDEX_DistributionOfTelegrams"), 32);
  EXPECT_EQ(SqliteInt(file, "SELECT max(rowid) FROM INDEX_DistributionOfTelegrams"), 32);
  EXPECT_EQ(SqliteInt(file,
                      "SELECT sum(floatAndTimestamp + float + double + longStatus + control + request + response + "
                      "broadcast) FROM INDEX_DistributionOfTelegrams"),
            0);
  for (const char* table : {"INDEX_NonCyclicTelegrams", "INDEX_SegmentData", "STREAM_TelegramData"}) {
    EXPECT_EQ(SqliteInt(file, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }

  clock_.Advance(1000);
  auto withoutStamps = NewRecorder(false);
  ASSERT_TRUE(withoutStamps->IsOpen()) << withoutStamps->ErrorText();
  EXPECT_EQ(MetaData(withoutStamps->Path(), "Adapter timestamp"), "disabled");
}

// A second recording started in the same second takes the next second's name
// (waiting for it) instead of the first one's file: both keep their data.
TEST_F(StreamFileTest, SecondRecorderInTheSameSecondGetsAFileOfItsOwn) {
  clock_.Advance(3'723'400);  // 01:02:03.400
  auto first = NewRecorder();
  ASSERT_TRUE(first->IsOpen());
  first->AddToBatch(std::vector{Decoded(TelegramEncoder::Float(21, 0, 1.5f))});
  ASSERT_EQ(first->WriteBatch(), 0);
  ASSERT_EQ(first->SetMetaData("Serial number", "12345"), 0);

  auto second = NewRecorder();
  ASSERT_TRUE(second->IsOpen()) << second->ErrorText();
  EXPECT_EQ(second->Path(), StreamFolder() + "TlxTelegramStream_2027-01-01_01.02.04.tts");
  EXPECT_EQ(clock_.Now().second, 4) << "waited for the next second";
  second->AddToBatch(
      std::vector{Decoded(TelegramEncoder::Float(21, 0, 2.5f)), Decoded(TelegramEncoder::Float(21, 0, 3.5f))});
  ASSERT_EQ(second->WriteBatch(), 0);
  second.reset();

  EXPECT_EQ(first->Path(), StreamFolder() + "TlxTelegramStream_2027-01-01_01.02.03.tts");
  EXPECT_EQ(SqliteInt(first->Path(), "SELECT count(*) FROM STREAM_TelegramData"), 1);
  EXPECT_EQ(MetaData(first->Path(), "Serial number"), "12345");
  EXPECT_EQ(SqliteInt(first->Path(), "SELECT count(*) FROM INDEX_DistributionOfTelegrams"), 32);
  EXPECT_EQ(SqliteInt(StreamFolder() + "TlxTelegramStream_2027-01-01_01.02.04.tts",
                      "SELECT count(*) FROM STREAM_TelegramData"),
            2);
}

// A name that stays taken (here by a folder) is no file of the recording's
// own: the recorder fails with a text instead of opening someone else's file.
TEST_F(StreamFileTest, RecorderWithoutANameOfItsOwnFails) {
  for (int second = 0; second < 5; ++second) {
    fs::create_directories(StreamFolder() + "TlxTelegramStream_2027-01-01_00.00.0" + std::to_string(second) + ".tts");
  }
  auto recorder = NewRecorder();
  EXPECT_FALSE(recorder->IsOpen());
  EXPECT_EQ(recorder->Path(), "");
  EXPECT_NE(recorder->ErrorText(), "");
}

// The user that another user's files belong to in these tests (the tests run
// as root, which may give a file away).
constexpr uid_t kOtherUser = 65534;

// A recording killed while it made a file leaves the file under its
// temporary name, and the rollback journal of the transaction that filled
// it beside it. The next recording in the folder removes such leftovers of
// processes that no longer run, and nothing else: not the files of running
// processes, not links (a second name of another file neither), folders or
// other names (a process number with a leading zero is none of ours), and
// never the journal of a stream file, with which the next writer undoes a
// commit that a kill interrupted.
TEST_F(StreamFileTest, LeftoversOfKilledRecordingsAreRemovedAndNothingElse) {
  const std::string folder = BuildStreamFolder(0, descriptor_);
  ASSERT_NE(folder, "");
  // A process id that no process has.
  pid_t dead = 0;
  for (pid_t pid = 4'000'000; pid > 1000 && dead == 0; pid = pid > 40'000 ? pid / 2 : pid - 1) {
    if (kill(pid, 0) != 0 && errno == ESRCH) dead = pid;
  }
  ASSERT_NE(dead, 0);
  const std::string d = std::to_string(dead);
  TempFolder elsewhere;
  const std::string victim = elsewhere.File("victim");
  WriteText(victim, "not ours");
  enum class Kind { kFile, kTheirs, kLink, kHardLink, kFolder, kPipe };
  struct Case {
    std::string name;
    Kind kind;
    bool removed;
  };
  const Case cases[] = {
      {".TlxTelegramStream-" + d + "-Zq0x7RbT2mKa.new", Kind::kFile, true},
      {".TlxTelegramStream-" + d + "-0123456789ab.new", Kind::kFile, true},
      {".TlxTelegramStream-" + d + "-Zq0x7RbT2mK.new", Kind::kFile, false},     // a random part too short
      {".TlxTelegramStream-" + d + "-Zq0x7RbT2mKab.new", Kind::kFile, false},   // too long
      {".TlxTelegramStream-" + d + "-Zq0x7RbT_mKa.new", Kind::kFile, false},    // another character
      {".TlxTelegramStream-" + d + "-Yq0x7RbT2mKa.new", Kind::kTheirs, false},  // another user's
      {".TlxTelegramStream-" + std::to_string(getpid()) + "-Zq0x7RbT2mKa.new", Kind::kFile, false},
      {".TlxTelegramStream-" + d + "-Zq0x7RbT2mKa.new-journal", Kind::kFile, true},
      {".TlxTelegramStream-" + d + "-Xq0x7RbT2mKa.new-journal", Kind::kFile, true},  // its file is gone already
      {".TlxTelegramStream-" + d + "-Zq0x7RbT2mK.new-journal", Kind::kFile, false},
      {".TlxTelegramStream-" + std::to_string(getpid()) + "-Zq0x7RbT2mKa.new-journal", Kind::kFile, false},
      // Named as earlier versions named them, with a number.
      {".TlxTelegramStream-" + d + "-0.new", Kind::kFile, true},
      {".TlxTelegramStream-" + d + "-17.new", Kind::kFile, true},
      {".TlxTelegramStream-" + std::to_string(getpid()) + "-999999.new", Kind::kFile, false},  // this process
      {".TlxTelegramStream-1-3.new", Kind::kFile, false},                                      // init runs
      {".TlxTelegramStream-" + d + "-1.new", Kind::kLink, false},
      {".TlxTelegramStream-" + d + "-20.new", Kind::kHardLink, false},
      {".TlxTelegramStream-0" + d + "-21.new", Kind::kFile, false},
      {".TlxTelegramStream-" + d + "-022.new", Kind::kFile, false},
      {".TlxTelegramStream-" + d + "-2.new", Kind::kFolder, false},
      {".TlxTelegramStream-" + d + "-3.new", Kind::kPipe, false},
      {".TlxTelegramStream-" + d + "-4.new.tts", Kind::kFile, false},
      {"TlxTelegramStream-" + d + "-5.new", Kind::kFile, false},
      {".TlxTelegramStream-" + d + ".new", Kind::kFile, false},
      {".TlxTelegramStream-" + d + "-x6.new", Kind::kFile, false},
      {".TlxTelegramStream-0-7.new", Kind::kFile, false},
      {".TlxTelegramStream--" + d + "-8.new", Kind::kFile, false},
      {".TlxStreamOther-" + d + "-9.new", Kind::kFile, false},
      {".TlxTelegramStream-" + d + "-0.new-journal", Kind::kFile, true},
      {".TlxTelegramStream-" + d + "-18.new-journal", Kind::kFile, true},  // its file is gone already
      {".TlxTelegramStream-" + std::to_string(getpid()) + "-999999.new-journal", Kind::kFile, false},
      {".TlxTelegramStream-1-3.new-journal", Kind::kFile, false},
      {".TlxTelegramStream-" + d + "-1.new-journal", Kind::kLink, false},
      {".TlxTelegramStream-" + d + "-20.new-journal", Kind::kHardLink, false},
      {".TlxTelegramStream-0" + d + "-21.new-journal", Kind::kFile, false},
      {".TlxTelegramStream-" + d + "-2.new-journal", Kind::kFolder, false},
      {".TlxTelegramStream-" + d + "-3.new-journal", Kind::kPipe, false},
      {"TlxTelegramStream_2026-12-31_23.59.59.tts", Kind::kFile, false},
      {"TlxTelegramStream_2026-12-31_23.59.59.tts-journal", Kind::kFile, false},  // undoes a killed commit
      {".TlxTelegramStream-" + d + "-4.new.tts-journal", Kind::kFile, false},
      {".TlxTelegramStream-" + d + "-19.new-journal-journal", Kind::kFile, false},
      {".TlxTelegramStream-" + d + "-19.new-wal", Kind::kFile, false},
      {".TlxTelegramStream-" + d + "-x6.new-journal", Kind::kFile, false},
      {"-journal", Kind::kFile, false},
  };
  for (const Case& c : cases) {
    const std::string path = folder + c.name;
    switch (c.kind) {
      case Kind::kFile:
        WriteText(path, "left over");
        break;
      case Kind::kTheirs:
        WriteText(path, "left over");
        ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
        break;
      case Kind::kLink:
        fs::create_symlink(victim, path);
        break;
      case Kind::kHardLink:
        fs::create_hard_link(victim, path);
        break;
      case Kind::kFolder:
        fs::create_directory(path);
        break;
      case Kind::kPipe:
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        break;
    }
  }
  // Only the stream folder is the recording's.
  const std::string outside = output_.Path() + "/.TlxTelegramStream-" + d + "-10.new";
  WriteText(outside, "left over");

  auto recorder = NewRecorder();
  ASSERT_TRUE(recorder->IsOpen()) << recorder->ErrorText();
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(folder + c.name)), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(ReadText(victim), "not ours");
}

// Another program that puts `plant` at the journal's name of the hidden file
// the next file is made under, `journal`: its name cannot be foreseen, so
// at the moment SQLite opens that file, before its first transaction.
std::unique_ptr<PlantAtOpenVfs> BesideTheNextHiddenFile(std::string& journal, std::function<void()> plant) {
  return std::make_unique<PlantAtOpenVfs>(
      [](const std::string& name) {
        const std::string file = fs::path(name).filename();
        return file.starts_with(".TlxTelegramStream-") && file.ends_with(".new");
      },
      [&journal, plant = std::move(plant)](const std::string& name) {
        journal = name + "-journal";
        plant();
      });
}

// Another program puts something that is not a regular file at the name of
// a journal: of the file being recorded, or of the hidden file that the
// next file is made under (the moment SQLite opens it, as a program that
// watches the folder would). SQLite, left alone,
// would wait in open() on a named pipe there (a reader of the journal waits
// for a writer of the pipe), write its journal into another file through a
// second name of it, or remove what it finds beside a file still empty. The
// recorder judges what it opened, not the name before: whatever comes to the
// name, also at the moment of the open, it opens and removes nothing there
// but a regular file with one name. The transaction fails (100302) saying
// what is in the way, nobody waits on the pipe, and what was planted stays
// as it is. Once it is gone, the file holds every batch written before, whole.
TEST_F(StreamFileTest, NothingButARegularFileIsTakenForAJournal) {
  Watchdog watchdog("a recorder with something at a journal's name", std::chrono::seconds(240));
  TempFolder elsewhere;
  const std::string victim = elsewhere.File("victim");
  enum class Of { kRecordedFile, kHiddenFile };
  enum class Planted { kPipe, kSocket, kLink, kHardLink };
  struct Case {
    const char* name;
    Of of;
    Planted planted;
    bool atTheOpen;  // planted just before the open, not before the transaction
  };
  const Case cases[] = {
      {"a named pipe beside the recorded file", Of::kRecordedFile, Planted::kPipe, false},
      {"a named pipe beside the hidden file", Of::kHiddenFile, Planted::kPipe, false},
      {"a socket beside the hidden file", Of::kHiddenFile, Planted::kSocket, false},
      {"a link beside the hidden file", Of::kHiddenFile, Planted::kLink, false},
      {"a second name of another file beside the recorded file", Of::kRecordedFile, Planted::kHardLink, false},
      {"a second name of another file, at the open", Of::kRecordedFile, Planted::kHardLink, true},
      {"a named pipe, at the open", Of::kRecordedFile, Planted::kPipe, true},
  };
  // Its first bytes zero: SQLite takes it for a journal of nothing to undo.
  const std::string victimText = std::string(512, '\0') + "not ours";
  const std::string folder = BuildStreamFolder(0, descriptor_);
  ASSERT_NE(folder, "");
  const std::vector first{Decoded(TelegramEncoder::Float(21, 0, 1.5f)), Decoded(TelegramEncoder::Float(21, 0, 2.5f))};
  const std::vector second{Decoded(TelegramEncoder::Float(21, 0, 3.5f))};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(victim, victimText);
    clock_.Advance(1000);  // a new second: a new file name
    std::unique_ptr<TlxTelegramStream> recorder;
    if (c.of == Of::kRecordedFile) {
      recorder = NewRecorder();
      ASSERT_TRUE(recorder->IsOpen()) << recorder->ErrorText();
      recorder->AddToBatch(first);
      ASSERT_EQ(recorder->WriteBatch(), 0);
    }
    std::string journal = c.of == Of::kRecordedFile ? recorder->Path() + "-journal" : std::string();
    std::unique_ptr<PlantedPipe> pipe;
    int socketFd = -1;
    auto plant = [&] {
      switch (c.planted) {
        case Planted::kPipe:
          pipe = std::make_unique<PlantedPipe>(journal, std::chrono::seconds(5));
          break;
        case Planted::kSocket: {
          // A socket's name is short: bound elsewhere, then moved into place.
          socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          ASSERT_GE(socketFd, 0);
          sockaddr_un address{};
          address.sun_family = AF_UNIX;
          const std::string bound = elsewhere.File("s");
          ASSERT_LT(bound.size(), sizeof address.sun_path);
          std::snprintf(address.sun_path, sizeof address.sun_path, "%s", bound.c_str());
          ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
          ASSERT_EQ(rename(bound.c_str(), journal.c_str()), 0);
          break;
        }
        case Planted::kLink:
          fs::create_symlink(victim, journal);
          break;
        case Planted::kHardLink:
          ASSERT_EQ(link(victim.c_str(), journal.c_str()), 0) << std::strerror(errno);
          break;
      }
    };
    std::unique_ptr<PlantAtOpenVfs> atTheOpen;
    if (c.of == Of::kHiddenFile) {
      atTheOpen = BesideTheNextHiddenFile(journal, plant);
    } else if (c.atTheOpen) {
      atTheOpen = std::make_unique<PlantAtOpenVfs>(journal, plant);
    } else {
      plant();
    }
    const auto inTheWay = [&] {
      return journal + (c.planted == Planted::kHardLink ? " is in the way (a second name of another file)"
                                                        : " is in the way (not a regular file)");
    };
    std::string file;
    if (c.of == Of::kRecordedFile) {
      recorder->AddToBatch(second);
      EXPECT_EQ(recorder->WriteBatch(), kTtsError);
      EXPECT_EQ(recorder->ErrorText(), "unable to open database file: " + inTheWay());
      file = recorder->Path();
      recorder->Close();
    } else {
      recorder = NewRecorder();
      EXPECT_FALSE(recorder->IsOpen());
      EXPECT_EQ(recorder->ErrorText(), "unable to open database file: " + inTheWay());
    }
    if (atTheOpen) {
      EXPECT_TRUE(atTheOpen->Planted());
      atTheOpen.reset();
    }
    recorder.reset();

    switch (c.planted) {
      case Planted::kPipe:
        EXPECT_FALSE(pipe->Released()) << "somebody waited on the pipe";
        EXPECT_TRUE(fs::is_fifo(journal));
        break;
      case Planted::kSocket:
        EXPECT_TRUE(fs::is_socket(journal));
        close(socketFd);
        break;
      case Planted::kLink:
        EXPECT_TRUE(fs::is_symlink(journal));
        break;
      case Planted::kHardLink:
        EXPECT_TRUE(fs::equivalent(journal, victim));
        break;
    }
    EXPECT_TRUE(ReadText(victim) == victimText) << "the other file was written";
    pipe.reset();
    fs::remove(journal);
    if (c.of == Of::kRecordedFile) {
      EXPECT_EQ(Sqlite(file, "PRAGMA integrity_check"), "'ok'\n");
      EXPECT_EQ(SqliteInt(file, "SELECT count(*) FROM STREAM_TelegramData"), static_cast<int64_t>(first.size()));
      EXPECT_EQ(MetaData(file, "Total telegram count"), std::to_string(first.size()));
    }
    // Nothing of a file that could not be made is left.
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().extension(), ".tts") << entry.path();
    }
  }
}

// The folder of a recording becomes read-only under it: each transaction
// needs a journal beside the file, which the folder no longer takes. The
// failure names the folder and says so, and the file keeps what it had.
TEST_F(StreamFileTest, AFolderThatTakesNoJournalIsNamed) {
  struct Case {
    const char* name;
    bool batch;  // or a property
  };
  const Case cases[] = {{"a batch", true}, {"a property", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Advance(1000);
    auto recorder = NewRecorder();
    ASSERT_TRUE(recorder->IsOpen()) << recorder->ErrorText();
    const std::string file = recorder->Path();
    const std::string folder = file.substr(0, file.rfind('/'));
    recorder->AddToBatch(std::vector{Decoded(TelegramEncoder::Float(21, 0, 1.5f))});
    ASSERT_EQ(recorder->WriteBatch(), 0);

    fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    {
      FilePermissionsApply permissions;
      if (c.batch) {
        recorder->AddToBatch(std::vector{Decoded(TelegramEncoder::Float(21, 0, 2.5f))});
        EXPECT_EQ(recorder->WriteBatch(), kTtsError);
      } else {
        EXPECT_EQ(recorder->WriteStartStop(true), kTtsError);
      }
    }
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(recorder->ErrorText(), "attempt to write a readonly database: the folder " + folder +
                                         " takes no journal (check its permissions)");
    recorder.reset();
    EXPECT_EQ(SqliteInt(file, "SELECT count(*) FROM STREAM_TelegramData"), 1);
  }
}

// `count` flow values of node 21.
std::vector<TelegramRecord> FlowValues(int count) {
  std::vector<TelegramRecord> telegrams;
  for (int i = 0; i < count; ++i) telegrams.push_back(Decoded(TelegramEncoder::Float(21, 0, static_cast<float>(i))));
  return telegrams;
}

// A database of another user's own, with a stream file's tables: 36 rows and
// a serial number of its own.
void MakeTheirDatabase(const std::string& path) {
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  const char* sql =
      "CREATE TABLE STREAM_TelegramData (adapterTimestamp INTEGER NOT NULL, duration INTEGER NOT NULL, "
      "type INTEGER NOT NULL, node INTEGER NOT NULL, data BLOB NOT NULL);"
      "CREATE TABLE STREAM_MetaData (property TEXT NOT NULL UNIQUE, value TEXT NOT NULL);"
      "INSERT INTO STREAM_MetaData VALUES ('Serial number', '999');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 36) "
      "INSERT INTO STREAM_TelegramData SELECT i, -1, 0, 21, randomblob(200) FROM n;";
  EXPECT_EQ(sqlite3_exec(database, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(database);
  sqlite3_close(database);
}

// The rollback journal that a writer of `database` killed in the middle of a
// transaction leaves beside it (hot: the next writer undoes the transaction
// with it), taken while the transaction is open; the file stays as it was.
std::string HotJournalOf(const std::string& database) {
  sqlite3* connection = nullptr;
  EXPECT_EQ(sqlite3_open_v2(database.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(connection,
                         "PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF; BEGIN; "
                         "DELETE FROM STREAM_TelegramData WHERE rowid % 2 = 0; "
                         "UPDATE STREAM_MetaData SET value = 'theirs'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(connection);
  const std::string journal = ReadText(database + "-journal");
  sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(connection);
  EXPECT_FALSE(journal.empty() || journal[0] == 0) << "no hot journal";
  return journal;
}

// Another user puts a regular file of theirs, writable by all, at the name of
// a journal of ours (the output folder is shared): empty, to read through a
// descriptor kept open what we write into it, or a hot journal (of a copy of
// the recording taken earlier, of a database of their own) for us to undo our
// file with; before the transaction, or just before the journal is opened.
// The recorder takes no file of another user for a journal: it reads nothing
// of it into its file, writes nothing into it and removes nothing of it
// (SQLite removes, unread, a journal beside an empty database: beside the
// hidden file a new file is made under). The transaction fails (100302)
// naming it, and the file keeps every committed row.
TEST_F(StreamFileTest, AFileOfAnotherUserIsNeverTakenForAJournal) {
  enum class Of { kRecordedFile, kHiddenFile };
  enum class Content { kEmpty, kJournalOfACopy, kJournalOfTheirs };
  struct Case {
    const char* name;
    Of of;
    Content content;
    bool atTheOpen;
  };
  const Case cases[] = {
      {"an empty file", Of::kRecordedFile, Content::kEmpty, false},
      {"an empty file, at the open", Of::kRecordedFile, Content::kEmpty, true},
      {"a hot journal of a copy of the recording", Of::kRecordedFile, Content::kJournalOfACopy, false},
      {"a hot journal of a copy of the recording, at the open", Of::kRecordedFile, Content::kJournalOfACopy, true},
      {"a hot journal of their database", Of::kRecordedFile, Content::kJournalOfTheirs, false},
      {"a hot journal of their database, at the open", Of::kRecordedFile, Content::kJournalOfTheirs, true},
      {"a hot journal of their database beside the hidden file", Of::kHiddenFile, Content::kJournalOfTheirs, false},
  };
  const std::string folder = BuildStreamFolder(0, descriptor_);
  ASSERT_NE(folder, "");
  TempFolder elsewhere;
  const std::string theirDatabase = elsewhere.File("theirs.db");
  MakeTheirDatabase(theirDatabase);
  const std::string journalOfTheirs = HotJournalOf(theirDatabase);
  const int committed = 620;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Advance(1000);  // a new second: a new file name
    std::unique_ptr<TlxTelegramStream> recorder;
    std::string journalOfACopy;
    if (c.of == Of::kRecordedFile) {
      recorder = NewRecorder();
      ASSERT_TRUE(recorder->IsOpen()) << recorder->ErrorText();
      ASSERT_EQ(recorder->SetMetaData("Serial number", "12345"), 0);
      recorder->AddToBatch(FlowValues(20));
      ASSERT_EQ(recorder->WriteBatch(), 0);
      const std::string copy = elsewhere.File("copy.tts");
      fs::copy_file(recorder->Path(), copy, fs::copy_options::overwrite_existing);
      journalOfACopy = HotJournalOf(copy);
      recorder->AddToBatch(FlowValues(committed - 20));
      ASSERT_EQ(recorder->WriteBatch(), 0);
    }
    std::string journal = c.of == Of::kRecordedFile ? recorder->Path() + "-journal" : std::string();
    TheirFile theirs(elsewhere.File("planted"), c.content == Content::kEmpty            ? std::string()
                                                : c.content == Content::kJournalOfACopy ? journalOfACopy
                                                                                        : journalOfTheirs);
    std::unique_ptr<PlantAtOpenVfs> atTheOpen;
    if (c.of == Of::kHiddenFile) {
      atTheOpen = BesideTheNextHiddenFile(journal, [&] { theirs.PutAt(journal); });
    } else if (c.atTheOpen) {
      atTheOpen = std::make_unique<PlantAtOpenVfs>(journal, [&] { theirs.PutAt(journal); });
    } else {
      theirs.PutAt(journal);
    }
    const auto refusal = [&] {
      return "unable to open database file: " + journal + " is in the way (a file that belongs to another user)";
    };
    std::string file;
    if (c.of == Of::kRecordedFile) {
      recorder->AddToBatch(FlowValues(5));
      EXPECT_EQ(recorder->WriteBatch(), kTtsError);
      EXPECT_EQ(recorder->ErrorText(), refusal());
      file = recorder->Path();
    } else {
      recorder = NewRecorder();
      EXPECT_FALSE(recorder->IsOpen());
      EXPECT_EQ(recorder->ErrorText(), refusal());
    }
    recorder.reset();
    if (atTheOpen) {
      EXPECT_TRUE(atTheOpen->Planted());
      atTheOpen.reset();
    }
    theirs.ExpectUntouched();

    // Any writer that opens the file now would undo it with theirs.
    fs::remove(journal);
    if (c.of == Of::kRecordedFile) {
      EXPECT_EQ(Sqlite(file, "PRAGMA integrity_check"), "'ok'\n");
      EXPECT_EQ(SqliteInt(file, "SELECT count(*) FROM STREAM_TelegramData"), committed);
      EXPECT_EQ(MetaData(file, "Total telegram count"), std::to_string(committed));
      EXPECT_EQ(MetaData(file, "Serial number"), "12345");
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().extension(), ".tts") << entry.path();
    }
  }
}

// Another user's file comes to the name of a stream file of ours at the
// moment the recorder opens it there, once it has its schema (the first file,
// or the day's continuation file): the recorder takes it for no file of its
// own and leaves it as it is. The start fails, or the batch goes into the
// old file, which ends, naming it (100302).
TEST_F(StreamFileTest, AFileOfAnotherUserAtAStreamFilesNameIsNeverTakenForIt) {
  struct Case {
    const char* name;
    bool continuation;
  };
  const Case cases[] = {{"the first file", false}, {"the continuation file", true}};
  const std::string folder = BuildStreamFolder(0, descriptor_);
  ASSERT_NE(folder, "");
  TempFolder elsewhere;
  const std::string theirDatabase = elsewhere.File("theirs.db");
  MakeTheirDatabase(theirDatabase);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Advance(1000);
    TheirFile theirs(elsewhere.File("planted"), ReadText(theirDatabase));
    std::unique_ptr<TlxTelegramStream> recorder;
    std::string name;
    if (c.continuation) {
      recorder = NewRecorder();
      ASSERT_TRUE(recorder->IsOpen()) << recorder->ErrorText();
      recorder->AddToBatch(FlowValues(2));
      ASSERT_EQ(recorder->WriteBatch(), 0);
      name = recorder->Path().substr(0, recorder->Path().size() - 4) + "_02.tts";
    } else {
      const LocalTime now = clock_.Now();
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d.%02d.%02d", now.year, now.month, now.day, now.hour,
                    now.minute, now.second);
      name = folder + "TlxTelegramStream_" + stamp + ".tts";
    }
    std::unique_ptr<PlantAtOpenVfs> atTheOpen = std::make_unique<PlantAtOpenVfs>(name, [&] { theirs.PutAt(name); });
    const std::string refusal =
        "unable to open database file: " + name + " is in the way (a file that belongs to another user)";
    if (c.continuation) {
      clock_.Advance(kDayMs);
      recorder->AddToBatch(FlowValues(3));
      EXPECT_EQ(recorder->WriteBatch(), kTtsError);
      EXPECT_EQ(recorder->ErrorText(), "Could not create the TTS file " + name + ": " + refusal);
      EXPECT_EQ(SqliteInt(recorder->Path(), "SELECT count(*) FROM STREAM_TelegramData"), 5);
    } else {
      recorder = NewRecorder();
      EXPECT_FALSE(recorder->IsOpen());
      EXPECT_EQ(recorder->ErrorText(), refusal);
    }
    recorder.reset();
    EXPECT_TRUE(atTheOpen->Planted());
    atTheOpen.reset();
    theirs.ExpectUntouched();
    fs::remove(name);
  }
}

// Bytes 18 and 19 of a database's header: 1 and 1 for a rollback-journal
// file, 2 and 2 for one in WAL mode.
std::string JournalModeBytes(const std::string& file) {
  const std::string header = ReadText(file).substr(0, 20);
  return header.size() == 20 ? std::to_string(header[18]) + "," + std::to_string(header[19]) : "no header";
}

// A stream file is a rollback-journal file: it never uses the names of a
// write-ahead log ("-wal") and its shared memory ("-shm") beside it. What
// another program puts there (in a folder users share) changes nothing: not
// at the recorded file's names, not beside the hidden file a file is made
// under (at the moment SQLite opens it), not at the day's continuation
// file's names before it is made. The recording goes on with every telegram
// in its file, which stays a rollback-journal file (SQLite, left alone,
// takes anything at "-wal" for a log left behind: what it cannot open ends
// the transaction, a file with bytes becomes the file's log, and a file
// beside an empty database is removed), and what was put there stays as it
// is; nobody waits on a named pipe.
TEST_F(StreamFileTest, NamesThatARollbackJournalFileNeverUsesChangeNothing) {
  Watchdog watchdog("a recorder with something at its log's name", std::chrono::seconds(240));
  enum class Of { kRecordedFile, kHiddenFile, kContinuationFile };
  struct Case {
    const char* name;
    Of of;
    const char* at;  // the ending of the name
    Planted planted;
  };
  const Case cases[] = {
      {"a named pipe at the recorded file's log", Of::kRecordedFile, "-wal", Planted::kPipe},
      {"a folder at the recorded file's log", Of::kRecordedFile, "-wal", Planted::kFolder},
      {"another user's file at the recorded file's log", Of::kRecordedFile, "-wal", Planted::kTheirFile},
      {"a link to nothing at the recorded file's log", Of::kRecordedFile, "-wal", Planted::kDanglingLink},
      {"a file of ours with bytes at the recorded file's log", Of::kRecordedFile, "-wal", Planted::kOurFile},
      {"a named pipe at the recorded file's shared memory", Of::kRecordedFile, "-shm", Planted::kPipe},
      {"a named pipe beside the hidden file, at its open", Of::kHiddenFile, "-wal", Planted::kPipe},
      {"a file of ours beside the hidden file, at its open", Of::kHiddenFile, "-wal", Planted::kOurFile},
      {"a named pipe at the continuation file's log", Of::kContinuationFile, "-wal", Planted::kPipe},
  };
  const std::string folder = BuildStreamFolder(0, descriptor_);
  ASSERT_NE(folder, "");
  TempFolder elsewhere;
  // A log's first bytes would do; any bytes make SQLite take it for one.
  const std::string bytes = "not a log of this file";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Advance(1000);  // a new second: a new file name
    std::string name;      // where it is planted
    std::optional<PlantedThing> planted;
    const auto plant = [&] { planted.emplace(c.planted, name, elsewhere, bytes); };
    std::unique_ptr<PlantAtOpenVfs> atTheOpen;
    if (c.of == Of::kHiddenFile) {
      atTheOpen = std::make_unique<PlantAtOpenVfs>(
          [](const std::string& opened) { return fs::path(opened).filename().string().ends_with(".new"); },
          [&](const std::string& opened) {
            name = opened + c.at;
            plant();
          });
    }
    auto recorder = NewRecorder();
    atTheOpen.reset();
    EXPECT_TRUE(recorder->IsOpen()) << recorder->ErrorText();
    if (!recorder->IsOpen()) continue;
    const std::string first = recorder->Path();
    const std::string second = first.substr(0, first.size() - 4) + "_02.tts";
    recorder->AddToBatch(FlowValues(20));
    EXPECT_EQ(recorder->WriteBatch(), 0) << recorder->ErrorText();
    if (c.of != Of::kHiddenFile) {
      name = (c.of == Of::kRecordedFile ? first : second) + c.at;
      plant();
    }
    recorder->AddToBatch(FlowValues(30));
    EXPECT_EQ(recorder->WriteBatch(), 0) << recorder->ErrorText();
    EXPECT_EQ(recorder->WriteStartStop(false), 0) << recorder->ErrorText();
    if (c.of == Of::kContinuationFile) {
      clock_.Advance(kDayMs);
      recorder->AddToBatch(FlowValues(40));
      EXPECT_EQ(recorder->WriteBatch(), 0) << recorder->ErrorText();
      EXPECT_EQ(recorder->Path(), second);
    }
    recorder->AddToBatch(FlowValues(5));
    EXPECT_EQ(recorder->Close(), 0) << recorder->ErrorText();
    recorder.reset();

    planted->ExpectAsPlanted();
    planted.reset();  // a reader would meet it too
    std::vector<std::string> files{first};
    if (c.of == Of::kContinuationFile) files.push_back(second);
    int64_t rows = 0;
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      EXPECT_EQ(JournalModeBytes(file), "1,1");
      EXPECT_FALSE(fs::exists(fs::symlink_status(file + "-shm")));
      EXPECT_EQ(Sqlite(file, "PRAGMA integrity_check"), "'ok'\n");
      rows += SqliteInt(file, "SELECT count(*) FROM STREAM_TelegramData");
    }
    EXPECT_EQ(rows, c.of == Of::kContinuationFile ? 95 : 55);
    EXPECT_EQ(MetaData(files.back(), "Total telegram count"), c.of == Of::kContinuationFile ? "45" : "55");
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_TRUE(entry.path().extension() == ".tts" || entry.path().extension() == ".ttc") << entry.path();
    }
  }
}

// A recording in a mount namespace without /proc (a container, a sandbox):
// the recorder opens a file only through /proc/self/fd, by the descriptor it
// judged, so it opens none there, and says why: at the start (the file), and
// in a recording that loses /proc and then meets a file of its own at a
// journal's name (the journal). A child process leaves /proc out of a mount
// namespace of its own and records there.
TEST_F(StreamFileTest, WithoutProcTheRefusalNamesTheCause) {
  struct Case {
    const char* name;
    bool started;  // before /proc went
  };
  const Case cases[] = {{"the start", false}, {"a journal in a recording", true}};
  const std::string folder = BuildStreamFolder(0, descriptor_);
  ASSERT_NE(folder, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Advance(1000);
    std::unique_ptr<TlxTelegramStream> recorder;
    const WithoutProcOutcome outcome = WithoutProc(
        [&] {
          if (!c.started) return true;
          recorder = NewRecorder();
          recorder->AddToBatch(FlowValues(2));
          return recorder->IsOpen() && recorder->WriteBatch() == 0;
        },
        [&]() -> std::string {
          if (c.started) {
            WriteText(recorder->Path() + "-journal", "");
            recorder->AddToBatch(FlowValues(1));
            return (recorder->WriteBatch() == kTtsError ? recorder->ErrorText() : "written") + "\n" + recorder->Path();
          }
          recorder = NewRecorder();
          return recorder->IsOpen() ? "opened" : recorder->ErrorText();
        });
    recorder.reset();
    if (!outcome.skipped.empty()) GTEST_SKIP() << "no mount namespace of its own: " << outcome.skipped;
    ASSERT_TRUE(outcome.ok) << outcome.said;
    const std::string& said = outcome.said;
    if (c.started) {
      const size_t end = said.find('\n');
      ASSERT_NE(end, std::string::npos) << said;
      const std::string file = said.substr(end + 1);
      EXPECT_EQ(said.substr(0, end), "unable to open database file: /proc is not mounted, so the journal " + file +
                                         "-journal cannot be judged");
      EXPECT_EQ(SqliteInt(file, "SELECT count(*) FROM STREAM_TelegramData"), 2);
    } else {
      EXPECT_THAT(said, ::testing::StartsWith("unable to open database file: /proc is not mounted, so the file " +
                                              folder + ".TlxTelegramStream-"));
      EXPECT_THAT(said, ::testing::EndsWith(".new cannot be judged"));
    }
  }
}

TEST_F(StreamFileTest, StreamFolderComesFromTheOutputPathOrAppData) {
  struct EnvironmentGuard {
    std::string saved;
    bool had;
    EnvironmentGuard() : had(getenv("APPDATA") != nullptr) {
      if (had) saved = getenv("APPDATA");
    }
    ~EnvironmentGuard() { had ? setenv("APPDATA", saved.c_str(), 1) : unsetenv("APPDATA"); }
  } guard;

  EXPECT_EQ(BuildStreamFolder(0, descriptor_), StreamFolder());
  AdapterDescriptor other{};
  other.usbNumber = 12;
  other.hexAddress = 7;
  EXPECT_EQ(BuildStreamFolder(31, other), output_.Path() + "/Driver31_Adapter-HEX07-USB12/TlxTelegramStream/");

  // The output folder itself is not created.
  Paths().SetOutputPath(output_.Path() + "/missing");
  EXPECT_EQ(BuildStreamFolder(0, descriptor_), "");

  Paths().SetOutputPath("");
  const std::string appData = output_.Path() + "/appdata";
  fs::create_directory(appData);
  setenv("APPDATA", appData.c_str(), 1);
  EXPECT_EQ(BuildStreamFolder(2, descriptor_),
            appData + "/HARVOLT/Quorvel/Driver02_Adapter-HEX01-USB03/TlxTelegramStream/");

  // APPDATA names a file: no folder, no stream file.
  const std::string blocker = output_.Path() + "/blocker";
  std::ofstream(blocker) << "x";
  setenv("APPDATA", blocker.c_str(), 1);
  EXPECT_EQ(BuildStreamFolder(0, descriptor_), "");
  auto recorder = NewRecorder();
  EXPECT_FALSE(recorder->IsOpen());
  EXPECT_EQ(recorder->Path(), "");
  EXPECT_EQ(recorder->ErrorText(), "Could not create TTS folder, check permissions");
}

TEST_F(StreamFileTest, WithoutADatabaseEveryWriteFailsWithTheReason) {
  Paths().SetOutputPath(output_.Path() + "/missing");
  auto recorder = NewRecorder();
  ASSERT_FALSE(recorder->IsOpen());
  const std::string reason = "Could not create TTS folder, check permissions";
  const std::vector telegrams{Decoded(TelegramEncoder::Float(21, 0, 1.0f))};

  EXPECT_EQ(recorder->SetMetaData("Serial number", "1"), kTtsError);
  EXPECT_EQ(recorder->WriteStartStop(false), kTtsError);
  EXPECT_EQ(recorder->WriteStartStop(true), kTtsError);
  recorder->AddToBatch(telegrams);
  EXPECT_EQ(recorder->WriteBatch(), kTtsError);
  EXPECT_EQ(recorder->BatchSize(), 0u);
  clock_.Advance(TlxTelegramStream::kBatchPeriodMs);
  EXPECT_EQ(recorder->Feed(telegrams), kTtsError);
  recorder->AddToBatch(telegrams);
  EXPECT_EQ(recorder->Close(), kTtsError);
  EXPECT_EQ(recorder->ErrorText(), reason);

  // A closed recorder behaves the same.
  Paths().SetOutputPath(output_.Path());
  auto closed = NewRecorder();
  ASSERT_TRUE(closed->IsOpen());
  EXPECT_EQ(closed->Close(), 0);
  EXPECT_FALSE(closed->IsOpen());
  EXPECT_EQ(closed->WriteStartStop(true), kTtsError);
  EXPECT_EQ(closed->ErrorText(), "No open TTS file");
  EXPECT_EQ(closed->Close(), 0);
}

TEST_F(StreamFileTest, MetadataValuesAndNamesAreBoundAsText) {
  auto recorder = NewRecorder();
  ASSERT_TRUE(recorder->IsOpen());
  const std::string file = recorder->Path();
  const std::string before = Sqlite(file, "SELECT * FROM STREAM_MetaData");

  // A property without a row changes nothing, however it is spelled.
  EXPECT_EQ(recorder->SetMetaData("CG raw' OR '1'='1", "x"), 0);
  EXPECT_EQ(recorder->SetMetaData("No such property", "x"), 0);
  EXPECT_EQ(Sqlite(file, "SELECT * FROM STREAM_MetaData"), before);

  const std::string hostile = "1'; DROP TABLE STREAM_TelegramData; --";
  EXPECT_EQ(recorder->SetMetaData("Serial number", hostile), 0);
  EXPECT_EQ(MetaData(file, "Serial number"), hostile);
  EXPECT_EQ(SqliteInt(file, "SELECT count(*) FROM sqlite_master WHERE name = 'STREAM_TelegramData'"), 1);

  clock_.Advance(5000);
  EXPECT_EQ(recorder->WriteStartStop(false), 0);
  clock_.Advance(61'000);
  EXPECT_EQ(recorder->WriteStartStop(true), 0);
  EXPECT_EQ(MetaData(file, "Start"), "2027-01-01T00:00:05");
  EXPECT_EQ(MetaData(file, "Stop"), "2027-01-01T00:01:06");
  EXPECT_EQ(recorder->ErrorText(), "");
}

}  // namespace
}  // namespace quorvel::testing
