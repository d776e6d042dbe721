// Rotation of a recording into continuation files after 24 hours, the header
// carried over, and the end of the recording after ten files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "device_link/recorder/TlxTelegramStream.h"
#include "telegram/TelegramEncoder.h"
#include "tests/support/RecorderTestSupport.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

using StreamRotationTest = RecorderTest;

// Property and value pairs written into the first file's metadata before the start; the rotation
// test expects each pair again in the continuation file.
const char* const kHeader[][2] = {
    {"CG raw", "CGR-0815"},        {"CG detect", "CGD-4711"},
    {"CG production", "CGP-0042"}, {"Electronic revision", "ER 2.3.1 / 2014"},
    {"Serial number", "12345"},
};

// Builds one decoded float-with-timestamp telegram of node 21 per stamp; the stamp comes back as
// the row's adapterTimestamp, so the stamps 10 and 20 give rows 10 and 20.
std::vector<TelegramRecord> Stamped(std::initializer_list<int64_t> stamps) {
  std::vector<TelegramRecord> batch;
  for (int64_t stamp : stamps) batch.push_back(Decoded(TelegramEncoder::FloatTimestamp(21, 0, 2.5f, 9), stamp));
  return batch;
}

// One text line per telegram, "rowid,adapterTimestamp,duration", in rowid order, so a single
// comparison checks a whole table, durations included.
std::string Rows(const std::string& file) {
  return Sqlite(file, "SELECT rowid, adapterTimestamp, duration FROM STREAM_TelegramData ORDER BY rowid");
}

TEST_F(StreamRotationTest, ContinuesInANewFileAfter24HoursWithTheHeader) {
  auto recorder = NewRecorder();
  ASSERT_TRUE(recorder->IsOpen());
  const std::string first = recorder->Path();
  // The recording starts at 00:00:02, the time WriteStartStop(false) stores as Start.
  clock_.Advance(2000);
  for (const auto& [property, value] : kHeader) ASSERT_EQ(recorder->SetMetaData(property, value), 0);
  ASSERT_EQ(recorder->WriteStartStop(false), 0);  // 00:00:02, the rotation counts from here
  recorder->AddToBatch(Stamped({10, 20}));
  ASSERT_EQ(recorder->WriteBatch(), 0);

  // One millisecond short of 24 hours after the start (2000 + kDayMs - 1), so this batch still
  // goes into the first file.
  clock_.Advance(kDayMs - 1);
  recorder->AddToBatch(Stamped({30}));
  ASSERT_EQ(recorder->WriteBatch(), 0);
  EXPECT_EQ(recorder->Path(), first);
  EXPECT_FALSE(recorder->TakeNewFileCreated());

  // Now exactly 24 hours after the start, so the next batch rotates into a continuation file.
  clock_.Advance(1);
  recorder->AddToBatch(Stamped({40, 55}));
  ASSERT_EQ(recorder->WriteBatch(), 0) << recorder->ErrorText();
  // The continuation file takes the first file's name with "_02" before ".tts"; the catalog (.ttc)
  // takes the first file's name.
  const std::string second = StreamFolder() + "TlxTelegramStream_2027-01-01_00.00.00_02.tts";
  EXPECT_EQ(recorder->Path(), second);
  EXPECT_TRUE(recorder->TakeCatalogCreated());
  EXPECT_TRUE(recorder->TakeNewFileCreated());
  // The Take calls return each event once and then report false until it happens again.
  EXPECT_FALSE(recorder->TakeCatalogCreated()) << "each event is taken once";
  EXPECT_FALSE(recorder->TakeNewFileCreated());
  EXPECT_EQ(recorder->CatalogPath(), StreamFolder() + "TlxTelegramStream_2027-01-01_00.00.00.ttc");
  EXPECT_EQ(ReadText(recorder->CatalogPath()),
            "TlxTelegramStream_2027-01-01_00.00.00.tts\r\nTlxTelegramStream_2027-01-01_00.00.00_02.tts\r\n");

  // The first file is closed with its stop time; its last duration reaches
  // the first telegram of the next file.
  EXPECT_EQ(MetaData(first, "Start"), "2027-01-01T00:00:02");
  // The stop time is the moment of rotation, exactly one day after the start.
  EXPECT_EQ(MetaData(first, "Stop"), "2027-01-02T00:00:02");
  // A duration is the gap to the next telegram's timestamp: 20-10=10 and 30-20=10; row 3 reaches
  // into the next file, 40-30=10.
  EXPECT_EQ(Rows(first), "1,10,10\n2,20,10\n3,30,10\n");
  EXPECT_EQ(MetaData(first, "Total telegram count"), "3");

  // The new file: the header, its own start, counts and row ids from the beginning.
  for (const auto& [property, value] : kHeader) EXPECT_EQ(MetaData(second, property), value) << property;
  // The new file starts where the old one stopped.
  EXPECT_EQ(MetaData(second, "Start"), "2027-01-02T00:00:02");
  EXPECT_EQ(MetaData(second, "Stop"), "unknown");
  EXPECT_EQ(MetaData(second, "Adapter timestamp"), "enabled");
  EXPECT_EQ(MetaData(second, "Total telegram count"), "2");
  // 55-40=15; the last row has no successor yet, so its duration is -1.
  EXPECT_EQ(Rows(second), "1,40,15\n2,55,-1\n");
  // The counts start over in the new file: its two telegrams are counted in rowid 22, the same
  // number of rows that its Total telegram count shows.
  EXPECT_EQ(SqliteInt(second, "SELECT floatAndTimestamp FROM INDEX_DistributionOfTelegrams WHERE rowid = 22"), 2);
  // Still 14 rows, as in a new file, so carrying the header over replaced values and added no
  // rows.
  EXPECT_EQ(SqliteInt(second, "SELECT count(*) FROM STREAM_MetaData"), 14);

  // The next day counts from the new file's start.
  clock_.Advance(kDayMs - 1);
  recorder->AddToBatch(Stamped({60}));
  ASSERT_EQ(recorder->WriteBatch(), 0);
  EXPECT_EQ(recorder->Path(), second);
  ASSERT_EQ(recorder->Close(), 0);
  // The telegram with stamp 60 fills in row 2's duration (60-55=5), and the new last row gets -1.
  EXPECT_EQ(Rows(second), "1,40,15\n2,55,5\n3,60,-1\n");
}

TEST_F(StreamRotationTest, RecordingEndsAfterTenFiles) {
  auto recorder = NewRecorder();
  ASSERT_TRUE(recorder->IsOpen());
  ASSERT_EQ(recorder->SetMetaData("Serial number", "12345"), 0);
  std::vector<std::string> files{recorder->Path()};
  recorder->AddToBatch(Stamped({1}));
  ASSERT_EQ(recorder->WriteBatch(), 0);

  // Files 2 to 10, one day apart; only the first rotation creates the catalog (number == 2).
  for (int number = 2; number <= 10; ++number) {
    clock_.Advance(kDayMs);
    recorder->AddToBatch(Stamped({number}));
    ASSERT_EQ(recorder->WriteBatch(), 0) << number;
    EXPECT_EQ(recorder->TakeNewFileCreated(), true);
    EXPECT_EQ(recorder->TakeCatalogCreated(), number == 2);
    files.push_back(recorder->Path());
  }
  const std::string catalog = recorder->CatalogPath();

  // The rotation to an eleventh file is refused: the recorder closes, the code kCatalogExhausted
  // carries the meaning and ErrorText stays empty.
  clock_.Advance(kDayMs);
  recorder->AddToBatch(Stamped({11}));
  EXPECT_EQ(recorder->WriteBatch(), kCatalogExhausted);
  EXPECT_EQ(recorder->ErrorText(), "") << "reported with the code's own text";
  EXPECT_FALSE(recorder->TakeNewFileCreated());
  EXPECT_FALSE(recorder->IsOpen());
  EXPECT_EQ(recorder->CatalogPath(), "");
  recorder->AddToBatch(Stamped({12}));
  // Each later write returns the same code, while Close returns 0.
  EXPECT_EQ(recorder->WriteBatch(), kCatalogExhausted);
  EXPECT_EQ(recorder->Close(), 0);

  // The catalog lists all ten files in the order they were made, each line ending in CRLF.
  std::string lines;
  for (const std::string& file : files) lines += FileNameOfPath(file) + "\r\n";
  EXPECT_EQ(ReadText(catalog), lines);
  EXPECT_EQ(files.back(), StreamFolder() + "TlxTelegramStream_2027-01-01_00.00.00_10.tts");
  EXPECT_FALSE(fs::exists(StreamFolder() + "TlxTelegramStream_2027-01-01_00.00.00_11.tts"));
  // Each file holds only its own telegram (stamp i + 1), the header, and a written stop time,
  // including the tenth.
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(Sqlite(files[i], "SELECT adapterTimestamp FROM STREAM_TelegramData"), std::to_string(i + 1) + "\n");
    EXPECT_EQ(MetaData(files[i], "Serial number"), "12345");
    EXPECT_NE(MetaData(files[i], "Stop"), "unknown");
  }
}

// The continuation file's name is taken: what has it stays as it is, the
// batch that was due still goes into the old file, which ends with its stop
// time, and the recording is over with an error (not the end of the
// catalog) that names the file and what has its name. Nothing else is left
// in the folder.
TEST_F(StreamRotationTest, ContinuationFileThatCannotBeMadeCostsNoTelegram) {
  // plant puts something at the continuation file's name before the rotation; cause is the
  // expected end of the error text.
  struct Case {
    const char* name;
    void (*plant)(const std::string& second, const std::string& elsewhere);
    const char* cause;
  };
  const Case cases[] = {
      {"a folder has its name", [](const std::string& second, const std::string&) { fs::create_directory(second); },
       "its name is taken (a folder)"},
      {"another program's file has its name",
       [](const std::string& second, const std::string&) { std::ofstream(second) << "not ours"; },
       "its name is taken (another file)"},
      {"a link has its name",
       [](const std::string& second, const std::string& elsewhere) { fs::create_symlink(elsewhere, second); },
       "its name is taken (a symbolic link)"},
      {"a named pipe has its name",
       [](const std::string& second, const std::string&) { ASSERT_EQ(mkfifo(second.c_str(), 0666), 0); },
       "its name is taken (a named pipe)"},
      {"a link to nothing has its name",
       [](const std::string& second, const std::string& elsewhere) {
         // A link whose target does not exist is still reported as a symbolic link.
         fs::create_symlink(elsewhere + "-nothing", second);
       },
       "its name is taken (a symbolic link)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new second gives each case a new file name.
    clock_.Advance(1000);
    TempFolder outside;
    const std::string elsewhere = outside.Path() + "/target";
    std::ofstream(elsewhere) << "not ours";
    auto recorder = NewRecorder();
    ASSERT_TRUE(recorder->IsOpen());
    const std::string first = recorder->Path();
    // Strips ".tts" (4 characters) and appends "_02.tts", the name the rotation will try.
    const std::string second = first.substr(0, first.size() - 4) + "_02.tts";
    c.plant(second, elsewhere);
    recorder->AddToBatch(Stamped({10, 20}));
    ASSERT_EQ(recorder->WriteBatch(), 0);

    clock_.Advance(kDayMs);
    recorder->AddToBatch(Stamped({30, 40}));
    // The rotation fails, yet the batch that was due is written into the first file (rows 3 and 4
    // below).
    EXPECT_EQ(recorder->WriteBatch(), kTtsError);
    EXPECT_EQ(recorder->ErrorText(), "Could not create the TTS file " + second + ": " + c.cause);
    EXPECT_FALSE(recorder->IsOpen());
    // The catalog is made before the continuation file is tried, so it exists and lists only the
    // first file.
    EXPECT_TRUE(recorder->TakeCatalogCreated());
    EXPECT_FALSE(recorder->TakeNewFileCreated()) << "no new file was created";
    EXPECT_EQ(Rows(first), "1,10,10\n2,20,10\n3,30,10\n4,40,-1\n");
    EXPECT_EQ(MetaData(first, "Total telegram count"), "4");
    EXPECT_NE(MetaData(first, "Stop"), "unknown");
    EXPECT_EQ(ReadText(recorder->CatalogPath()), FileNameOfPath(first) + "\r\n");
    // symlink_status does not follow links, so only a planted regular file has its content
    // compared.
    if (fs::is_regular_file(fs::symlink_status(second))) {
      EXPECT_EQ(ReadText(second), "not ours");
    }
    EXPECT_EQ(ReadText(elsewhere), "not ours");

    // The error is sticky: later writes return kTtsError with the same text, not the
    // end-of-catalog code.
    const std::string reason = recorder->ErrorText();
    recorder->AddToBatch(Stamped({50}));
    EXPECT_EQ(recorder->WriteBatch(), kTtsError) << "not the end of the catalog";
    EXPECT_EQ(recorder->ErrorText(), reason);
    recorder->AddToBatch(Stamped({60}));
    // Close with a pending batch and no open file reports kTtsError.
    EXPECT_EQ(recorder->Close(), kTtsError);
    recorder.reset();
    // The planted thing is removed first, so the check below finds any leftover hidden or
    // temporary file the failed creation could have left.
    fs::remove_all(second);
    for (const auto& entry : fs::directory_iterator(StreamFolder())) {
      EXPECT_TRUE(entry.path().extension() == ".tts" || entry.path().extension() == ".ttc") << entry.path();
    }
  }
}

}  // namespace
}  // namespace quorvel::testing
