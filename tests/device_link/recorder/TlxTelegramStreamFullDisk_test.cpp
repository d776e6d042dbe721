// A disk that runs full under a recording: whatever a failed batch or a
// failed continuation file leaves, the counts, the distribution and the
// index of a file describe exactly the rows it holds, and no file is left
// or listed that could not be made.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "device_link/recorder/TlxTelegramStream.h"
#include "telegram/TelegramEncoder.h"
#include "tests/support/FullDiskVfs.h"
#include "tests/support/RecorderTestSupport.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

using StreamFullDiskTest = RecorderTest;

// Every tenth telegram an acyclic response, so the non-cyclic index grows too.
std::vector<TelegramRecord> Telegrams(int count, int64_t& stamp) {
  std::vector<TelegramRecord> batch;
  for (int i = 0; i < count; ++i, stamp += 10) {
    batch.push_back(i % 10 == 9 ? Decoded(TelegramEncoder::Acyclic(6, 21, 33, 32519, 0x41, {}), stamp)
                                : Decoded(TelegramEncoder::FloatTimestamp(21, 0, 1.5f, 7), stamp));
  }
  return batch;
}

// The file agrees with itself: rows, "Total telegram count", the sum of the
// distribution, the non-cyclic count and index, and every duration but the
// last runs to the next row's stamp.
void ExpectConsistent(const std::string& file, int64_t rows) {
  SCOPED_TRACE(file);
  EXPECT_EQ(SqliteInt(file, "SELECT count(*) FROM STREAM_TelegramData"), rows);
  EXPECT_EQ(MetaData(file, "Total telegram count"), std::to_string(rows));
  EXPECT_EQ(SqliteInt(file,
                      "SELECT sum(floatAndTimestamp + float + double + longStatus + control + request + response + "
                      "broadcast) FROM INDEX_DistributionOfTelegrams"),
            rows);
  const int64_t responses = SqliteInt(file, "SELECT count(*) FROM STREAM_TelegramData WHERE type = 6");
  EXPECT_EQ(MetaData(file, "Non-Cyclic telegram count"), std::to_string(responses));
  EXPECT_EQ(SqliteInt(file,
                      "SELECT count(*) FROM INDEX_NonCyclicTelegrams n JOIN STREAM_TelegramData t "
                      "ON t.rowid = n.position AND t.type = 6"),
            responses);
  EXPECT_EQ(SqliteInt(file,
                      "SELECT count(*) FROM STREAM_TelegramData a JOIN STREAM_TelegramData b ON b.rowid = a.rowid + 1 "
                      "WHERE a.duration != b.adapterTimestamp - a.adapterTimestamp"),
            0)
      << "durations run to the next row";
}

TEST_F(StreamFullDiskTest, CountsAndIndexesMatchTheRowsWhateverFailed) {
  struct Case {
    const char* name;
    std::optional<int64_t> freeAfterFirst;  // bytes the disk has left after the first batch
    std::optional<int64_t> freeBeforeStop;  // and before the stop; none: the disk has room again
    bool dayPasses;                         // the batch after the first one is due in a new file
    EventCode second;                       // result of that batch
    int64_t rows;                           // rows of the first file at the end
  };
  const Case cases[] = {
      // The 3200 telegrams do not fit; the stop's last 2 (and the journal
      // of their transaction) still do.
      {"batch fails, the stop's telegrams fit", 64 * 1024, 64 * 1024, false, kTtsError, 202},
      {"batch fails, space freed before the stop", 64 * 1024, std::nullopt, false, kTtsError, 202},
      // No new file can be made; the old file's end and the batch that was
      // due (each with its journal) still fit into it.
      {"disk full at the day's rotation", 24 * 1024, 24 * 1024, true, kTtsError, 202},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Advance(1000);  // a new file name per case
    FullDiskVfs disk;
    auto recorder = NewRecorder();
    ASSERT_TRUE(recorder->IsOpen()) << recorder->ErrorText();
    ASSERT_EQ(recorder->WriteStartStop(false), 0);
    const std::string first = recorder->Path();
    const std::string catalog = first.substr(0, first.size() - 3) + "ttc";
    const std::string second = first.substr(0, first.size() - 4) + "_02.tts";
    int64_t stamp = 1000;
    recorder->AddToBatch(Telegrams(200, stamp));
    ASSERT_EQ(recorder->WriteBatch(), 0) << recorder->ErrorText();

    disk.SetFreeBytes(c.freeAfterFirst);
    if (c.dayPasses) clock_.Advance(kDayMs);
    recorder->AddToBatch(Telegrams(c.dayPasses ? 2 : 3200, stamp));
    EXPECT_EQ(recorder->WriteBatch(), c.second);
    EXPECT_NE(recorder->ErrorText(), "");
    EXPECT_EQ(recorder->BatchSize(), 0u);

    disk.SetFreeBytes(c.freeBeforeStop);
    recorder->AddToBatch(Telegrams(2, stamp));
    recorder->WriteStartStop(true);
    recorder->Close();
    recorder.reset();

    ExpectConsistent(first, c.rows);
    EXPECT_FALSE(fs::exists(second)) << "a continuation file that could not be made is not left";
    for (const auto& entry : fs::directory_iterator(StreamFolder())) {
      EXPECT_TRUE(entry.path().extension() == ".tts" || entry.path().extension() == ".ttc")
          << entry.path() << ": nor anything it was made under";
    }
    if (c.dayPasses) {
      EXPECT_EQ(ReadText(catalog), FileNameOfPath(first) + "\r\n") << "nor listed";
      EXPECT_NE(MetaData(first, "Stop"), "unknown");
    } else {
      EXPECT_FALSE(fs::exists(catalog));
    }
  }
}

}  // namespace
}  // namespace quorvel::testing
