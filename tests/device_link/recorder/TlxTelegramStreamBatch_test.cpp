// Batches: rows in reception order as an outside reader sees them, durations
// across batches, the index tables and counts, the 500 ms write period, and
// failing statements.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device_link/recorder/TlxTelegramStream.h"
#include "telegram/TelegramDecoder.h"
#include "telegram/TelegramEncoder.h"
#include "tests/support/RecorderTestSupport.h"

namespace quorvel::testing {
namespace {

using StreamBatchTest = RecorderTest;

// Parses an SQLite blob literal by skipping the two-character X' prefix and reading two hex digits
// at a time, stopping before the closing quote. For "X'0a1b'", i takes 2 and 4, which gives 0x0a
// and 0x1b.
std::vector<uint8_t> FromQuotedHex(std::string_view quoted) {  // X'0a1b'
  std::vector<uint8_t> bytes;
  for (size_t i = 2; i + 1 < quoted.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(quoted.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Splits the text on '\n', and any text after the last newline is dropped.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Holds what was fed for one telegram, with the float value and device timestamp that decoding it
// back must yield.
struct Sent {
  std::vector<uint8_t> frame;
  int64_t stamp;
  float value = 0;
  uint32_t deviceTimestamp = 0;
};

TEST_F(StreamBatchTest, OperatorQueriesReturnEveryRecordedTelegramInOrder) {
  auto recorder = NewRecorder();
  ASSERT_TRUE(recorder->IsOpen());
  ASSERT_EQ(recorder->WriteStartStop(false), 0);

  // Worker cycles of 25 ms; every telegram has an adapter stamp 7 units
  // after the previous one, so every duration but the last is 7.
  std::vector<Sent> sent;
  // Stamps start at 100 and grow by 7 with each telegram, across all 203 cycles.
  int64_t stamp = 100;
  auto add = [&](std::vector<uint8_t> frame, std::vector<TelegramRecord>& cycle, float value = 0,
                 uint32_t deviceTimestamp = 0) {
    sent.push_back({frame, stamp, value, deviceTimestamp});
    cycle.push_back(Decoded(frame, stamp));
    stamp += 7;
  };
  const uint8_t payload[] = {0x39, 0x30, 0x00, 0xFA, 0xFB, 0xF9};
  for (int i = 0; i < 203; ++i) {
    std::vector<TelegramRecord> cycle;
    // The CRC is set on every other cycle, and the adapter stamp inside the frame equals the stamp
    // the record is given.
    FrameOptions stamped{.crc = i % 2 == 0, .hasAdapterStamp = true, .adapterStamp = static_cast<uint32_t>(stamp)};
    float value = 0.25f * static_cast<float>(i);
    add(TelegramEncoder::FloatTimestamp(21, 0x80, value, 5000u + i, stamped), cycle, value, 5000u + i);
    // This holds for i = 3, 13, ..., 193, which is 20 cycles. Each adds a type 5 telegram for node
    // 1 and a type 6 telegram for node 21, which makes acyclicPairs 20.
    if (i % 10 == 3) {
      add(TelegramEncoder::Acyclic(5, 1, 33, 32519, 0xC0, {}), cycle);
      add(TelegramEncoder::Acyclic(6, 21, 33, 32519, 0x41, std::span(payload, 2 + i % 5)), cycle);
    }
    // This holds for i = 0, 17, ..., 187, which is 12 cycles. These are the node5 = 12 telegrams
    // counted as floatAndTimestamp on node 5.
    if (i % 17 == 0) add(TelegramEncoder::FloatTimestamp(5, 0, 1.0f, 1), cycle);
    if (i == 50) add({0xFA, 0x00, 0x00, 0xA1, 0x01, 0xFB}, cycle);  // too short for type 5: undecodable
    // A type 7 telegram for node 21, which shows up as the single broadcast in node 21's
    // distribution row.
    if (i == 51) add(TelegramEncoder::Acyclic(7, 21, 0, 1, 3, {}), cycle);
    ASSERT_EQ(recorder->Feed(cycle), 0) << recorder->ErrorText();
    clock_.Advance(25);
  }
  // The last cycles fall within one batch period of the last write, so they are still in the batch
  // until the stop and Close write them.
  ASSERT_GT(recorder->BatchSize(), 0u) << "the last telegrams wait for the stop";
  ASSERT_EQ(recorder->WriteStartStop(true), 0);
  ASSERT_EQ(recorder->Close(), 0) << recorder->ErrorText();
  const std::string file = recorder->Path();

  // Every telegram, in order, with its stamp, duration, type, node and frame.
  std::string all;
  // Each expected row is the stamp, the duration 7 (or -1 for the last row), the type and node (-1
  // when the frame does not decode), and the quoted frame.
  for (size_t i = 0; i < sent.size(); ++i) {
    TelegramRecord r = Decoded(sent[i].frame);
    bool decodable = r.type >= 0;
    all += std::to_string(sent[i].stamp) + "," + (i + 1 < sent.size() ? "7" : "-1") + "," +
           std::to_string(decodable ? r.type : -1) + "," + std::to_string(decodable ? r.node : -1) + "," +
           QuotedData(sent[i].frame) + "\n";
  }
  EXPECT_EQ(Sqlite(file, "SELECT * FROM STREAM_TelegramData ORDER BY rowid"), all);

  // The operator program's two queries, read back as the program decodes them.
  auto isFlow = [](const TelegramRecord& r) { return r.type == 0 && r.node == 21; };
  auto isResponse = [](const TelegramRecord& r) { return r.type == 6; };
  for (auto [sql, wanted] : {std::pair{"SELECT * FROM STREAM_TelegramData WHERE node = 21 AND type = 0",
                                       std::function<bool(const TelegramRecord&)>(isFlow)},
                             std::pair{"SELECT * FROM STREAM_TelegramData WHERE type = 6",
                                       std::function<bool(const TelegramRecord&)>(isResponse)}}) {
    std::vector<const Sent*> expected;
    for (const Sent& s : sent) {
      if (wanted(Decoded(s.frame))) expected.push_back(&s);
    }
    std::vector<std::string> rows = Lines(Sqlite(file, sql));
    ASSERT_EQ(rows.size(), expected.size()) << sql;
    for (size_t i = 0; i < rows.size(); ++i) {
      const Sent& s = *expected[i];
      // The data column is taken from its X' literal onward and decoded back the same way the
      // operator program decodes it.
      std::vector<uint8_t> data = FromQuotedHex(rows[i].substr(rows[i].find("X'")));
      TelegramRecord back{};
      ByteArrayToTelegram(data.data(), static_cast<int32_t>(data.size()), static_cast<uint32_t>(s.stamp), 0, back);
      TelegramRecord original = Decoded(s.frame, s.stamp);
      EXPECT_EQ(rows[i].substr(0, rows[i].find(',')), std::to_string(s.stamp)) << sql << " row " << i;
      EXPECT_EQ(back.rawLength, original.rawLength);
      EXPECT_EQ(0, std::memcmp(back.raw, original.raw, sizeof back.raw));
      EXPECT_EQ(back.valid, 1);
      EXPECT_EQ(back.floatValue, s.value);
      EXPECT_EQ(back.deviceTimestamp, s.deviceTimestamp);
      EXPECT_EQ(back.dataCount, original.dataCount);
    }
  }

  // Counts, distribution (row id = node + 1) and the non-cyclic index.
  const int64_t acyclicPairs = 20, node5 = 12;
  EXPECT_EQ(MetaData(file, "Total telegram count"), std::to_string(sent.size()));
  EXPECT_EQ(MetaData(file, "Non-Cyclic telegram count"), std::to_string(2 * acyclicPairs + 2));
  EXPECT_EQ(MetaData(file, "Error telegram count"), "1");
  EXPECT_EQ(Sqlite(file, "SELECT rowid, * FROM INDEX_DistributionOfTelegrams WHERE rowid IN (2, 6, 22)"),
            "2,0,0,0,0,0," + std::to_string(acyclicPairs) + ",0,0\n" +  //
                "6," + std::to_string(node5) + ",0,0,0,0,0,0,0\n" +     //
                "22,203,0,0,0,0,0," + std::to_string(acyclicPairs) + ",1\n");
  // Every telegram except the undecodable one falls in exactly one distribution column.
  EXPECT_EQ(SqliteInt(file,
                      "SELECT sum(floatAndTimestamp + float + double + longStatus + control + request + "
                      "response + broadcast) FROM INDEX_DistributionOfTelegrams"),
            static_cast<int64_t>(sent.size()) - 1);
  // Every telegram of type 5 or higher, and every undecodable one (written with -1, -1), gets an
  // index row, keyed by its 1-based position in the stream.
  std::string nonCyclic;
  for (size_t i = 0; i < sent.size(); ++i) {
    TelegramRecord r = Decoded(sent[i].frame);
    if (r.type == -1) nonCyclic += std::to_string(i + 1) + ",-1,-1\n";
    if (r.type >= 5)
      nonCyclic += std::to_string(i + 1) + "," + std::to_string(r.objectNo) + "," + std::to_string(r.subNo) + "\n";
  }
  EXPECT_EQ(Sqlite(file, "SELECT * FROM INDEX_NonCyclicTelegrams ORDER BY rowid"), nonCyclic);
  EXPECT_EQ(SqliteInt(file, "SELECT count(*) FROM INDEX_SegmentData"), 0);
  // 203 cycles of 25 ms move the clock 5075 ms before the stop is written.
  EXPECT_EQ(MetaData(file, "Stop"), "2027-01-01T00:00:05");
}

TEST_F(StreamBatchTest, DurationsRunToTheNextStampAcrossBatches) {
  constexpr int64_t kNone = -1;
  struct Case {
    const char* name;
    std::vector<std::vector<int64_t>> batches;  // adapter stamps; -1: none
    std::string rows;                           // adapterTimestamp,duration per row
  };
  // Each row's duration is the next row's stamp minus its own, including across a batch boundary.
  // A row without a stamp, or one followed by a row without a stamp, keeps -1, and so does the
  // last row. In the wrap case, 0x10 - 0xFFFFFFF0 taken in the low 32 bits gives 32, while the
  // stored stamp keeps all its bits (4294967312).
  const Case cases[] = {
      {"within and across batches", {{100, 250, 400}, {520}}, "100,150\n250,150\n400,120\n520,-1\n"},
      {"a telegram without stamp ends both durations", {{100, kNone, 300, 310}}, "100,-1\n-1,-1\n300,10\n310,-1\n"},
      {"a batch opening without stamp leaves the pending row at -1",
       {{10, 20}, {kNone, 30}, {45}},
       "10,10\n20,-1\n-1,-1\n30,15\n45,-1\n"},
      {"the low 32 bits wrap", {{0xFFFFFFF0, 0x100000010}}, "4294967280,32\n4294967312,-1\n"},
      {"a step back gives a negative duration", {{500}, {400}}, "500,-100\n400,-1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Moving the clock by a second gives each case a new file name.
    clock_.Advance(1000);  // a new file name per case
    auto recorder = NewRecorder();
    ASSERT_TRUE(recorder->IsOpen());
    for (const auto& stamps : c.batches) {
      std::vector<TelegramRecord> batch;
      for (int64_t stamp : stamps) batch.push_back(Decoded(TelegramEncoder::Float(21, 0, 1.0f), stamp));
      recorder->AddToBatch(batch);
      ASSERT_EQ(recorder->WriteBatch(), 0) << recorder->ErrorText();
    }
    EXPECT_EQ(Sqlite(recorder->Path(), "SELECT adapterTimestamp, duration FROM STREAM_TelegramData ORDER BY rowid"),
              c.rows);
  }
}

TEST_F(StreamBatchTest, FeedWritesOnceThePeriodHasPassed) {
  auto recorder = NewRecorder();
  ASSERT_TRUE(recorder->IsOpen());
  const std::vector one{Decoded(TelegramEncoder::Float(21, 0, 1.0f))};
  auto rows = [&] { return SqliteInt(recorder->Path(), "SELECT count(*) FROM STREAM_TelegramData"); };

  // Rows are written only once kBatchPeriodMs have passed since the last write. At exactly the
  // period, all three batched telegrams are written at once.
  EXPECT_EQ(recorder->Feed(one), 0);
  clock_.Advance(TlxTelegramStream::kBatchPeriodMs - 1);
  EXPECT_EQ(recorder->Feed(one), 0);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(recorder->BatchSize(), 2u);
  clock_.Advance(1);
  EXPECT_EQ(recorder->Feed(one), 0);
  EXPECT_EQ(rows(), 3);
  EXPECT_EQ(recorder->BatchSize(), 0u);
  EXPECT_EQ(recorder->LastWriteTick(), clock_.TickMs());

  // A silent period restarts the period without a transaction.
  clock_.Advance(TlxTelegramStream::kBatchPeriodMs);
  EXPECT_EQ(recorder->Feed({}), 0);
  EXPECT_EQ(recorder->LastWriteTick(), clock_.TickMs());
  clock_.Advance(TlxTelegramStream::kBatchPeriodMs - 1);
  EXPECT_EQ(recorder->Feed(one), 0);
  EXPECT_EQ(rows(), 3);

  // A metadata write counts as a write.
  clock_.Advance(1);
  ASSERT_EQ(recorder->SetMetaData("CG raw", "x"), 0);
  EXPECT_EQ(recorder->Feed(one), 0);
  EXPECT_EQ(rows(), 3);
  EXPECT_EQ(recorder->Close(), 0);
  EXPECT_EQ(rows(), 5);
}

TEST_F(StreamBatchTest, SegmentRowAfterEvery10000Telegrams) {
  auto recorder = NewRecorder();
  ASSERT_TRUE(recorder->IsOpen());
  const TelegramRecord flow = Decoded(TelegramEncoder::FloatTimestamp(21, 0, 1.0f, 0));
  const TelegramRecord status = Decoded(TelegramEncoder::LongStatus(3, 0x01020304));
  const TelegramRecord broken = Decoded({0xFA, 0x00, 0x00, 0x21, 0xFB});
  auto segments = [&] { return SqliteInt(recorder->Path(), "SELECT count(*) FROM INDEX_SegmentData"); };

  // The first batch holds 9999 telegrams: 9996 flows, two status telegrams and one undecodable
  // frame in between.
  std::vector<TelegramRecord> batch(9996, flow);
  batch.push_back(status);
  batch.push_back(broken);
  batch.push_back(status);
  recorder->AddToBatch(batch);
  ASSERT_EQ(recorder->WriteBatch(), 0);
  EXPECT_EQ(segments(), 0) << "9999 telegrams";

  // These make telegrams 10000 and 10001. The segment row counts only up to 10000, so the status
  // telegram in this batch is not counted there.
  recorder->AddToBatch(std::vector{flow, status});
  ASSERT_EQ(recorder->WriteBatch(), 0);
  EXPECT_EQ(segments(), 1);
  EXPECT_EQ(Sqlite(recorder->Path(), "SELECT errorTelegrams, t0n21, t3n03, t0n00, t7n31 FROM INDEX_SegmentData"),
            "1,9997,2,0,0\n")
      << "the row counts telegrams 1 to 10000";
  EXPECT_EQ(SqliteInt(recorder->Path(), "SELECT floatAndTimestamp FROM INDEX_DistributionOfTelegrams WHERE rowid = 22"),
            9997);
  EXPECT_EQ(MetaData(recorder->Path(), "Total telegram count"), "10001");

  // The 9999 further flows reach 20000. Counts are cumulative: the flows make 9997 + 9999 = 19996,
  // and the third status telegram now counts.
  recorder->AddToBatch(std::vector<TelegramRecord>(9999, flow));
  ASSERT_EQ(recorder->WriteBatch(), 0);
  EXPECT_EQ(Sqlite(recorder->Path(), "SELECT rowid, errorTelegrams, t0n21, t3n03 FROM INDEX_SegmentData"),
            "1,1,9997,2\n2,1,19996,3\n")
      << "counts are cumulative";
}

TEST_F(StreamBatchTest, NonCyclicIndexListsEveryIndexedTelegramOfAnyBatchSize) {
  auto recorder = NewRecorder();
  ASSERT_TRUE(recorder->IsOpen());
  std::string expected;
  int64_t position = 0;
  // Counts around the sizes in which the rows are written.
  for (int indexed : {1, 2, 3, 63, 64, 65, 127, 128, 200}) {
    std::vector<TelegramRecord> batch;
    for (int i = 0; i < indexed; ++i) {
      batch.push_back(Decoded(TelegramEncoder::Float(21, 0, 1.0f)));
      ++position;
      if (i % 7 == 3) {
        batch.push_back(Decoded({0xFA, 0x00, 0x00, 0xE2, 0x02, 0xFB}));
        expected += std::to_string(++position) + ",-1,-1\n";
      } else {
        // The objectNo and subNo are derived from the row position, so each index row can be
        // checked against its own position; subNo keeps only the low 8 bits.
        uint16_t objectNo = static_cast<uint16_t>(1000 + position);
        uint8_t subNo = static_cast<uint8_t>(position);
        uint8_t type = static_cast<uint8_t>(5 + i % 3);
        batch.push_back(Decoded(TelegramEncoder::Acyclic(type, 2, subNo, objectNo, 0xC0, {})));
        expected += std::to_string(++position) + "," + std::to_string(objectNo) + "," + std::to_string(subNo) + "\n";
      }
    }
    recorder->AddToBatch(batch);
    ASSERT_EQ(recorder->WriteBatch(), 0) << indexed << ": " << recorder->ErrorText();
  }
  EXPECT_EQ(Sqlite(recorder->Path(), "SELECT * FROM INDEX_NonCyclicTelegrams ORDER BY rowid"), expected);
  // Exactly half the rows are indexed, one per flow telegram.
  EXPECT_EQ(MetaData(recorder->Path(), "Non-Cyclic telegram count"), std::to_string(position / 2));
}

TEST_F(StreamBatchTest, FailingStatementIsReportedAndTheFileStaysConsistent) {
  // Another process breaks the file under the recorder's feet.
  struct Case {
    std::string sabotage;
    std::string message;
    std::string rows;       // adapterTimestamp of the rows afterwards; "" when the table is gone
    std::string nonCyclic;  // INDEX_NonCyclicTelegrams afterwards; "" when the table is gone
  };
  // When a table is dropped, the whole second batch is missing from that table, while the tables
  // still present receive its rows. The trigger refuses the row stamped 40: the rows stamped 20
  // and 30 stay, indexed and counted, which makes 3 rows in total and 2 non-cyclic ones. In the
  // index rows, objectNo is 2 and subNo is 1.
  const Case cases[] = {
      {"DROP TABLE STREAM_TelegramData", "no such table", "", "1,2,1\n"},
      {"DROP TABLE INDEX_NonCyclicTelegrams", "no such table", "10\n20\n30\n40\n", ""},
      {"DROP TABLE INDEX_DistributionOfTelegrams", "no such table", "10\n20\n30\n40\n", "1,2,1\n2,2,1\n"},
      // The third row of the batch is refused: the two before it stay, indexed and counted.
      {"CREATE TRIGGER refuse BEFORE INSERT ON STREAM_TelegramData WHEN NEW.adapterTimestamp = 40 "
       "BEGIN SELECT RAISE(ABORT, 'row refused'); END",
       "row refused", "10\n20\n30\n", "1,2,1\n2,2,1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sabotage);
    clock_.Advance(1000);
    auto recorder = NewRecorder();
    ASSERT_TRUE(recorder->IsOpen());
    auto response = [](int64_t stamp) { return Decoded(TelegramEncoder::Acyclic(6, 21, 1, 2, 0x41, {}), stamp); };
    auto flow = [](int64_t stamp) { return Decoded(TelegramEncoder::Float(21, 0, 1.0f), stamp); };
    recorder->AddToBatch(std::vector{response(10)});
    ASSERT_EQ(recorder->WriteBatch(), 0);

    // The sabotage runs through a separate connection, between the two batches.
    Sqlite(recorder->Path(), c.sabotage);
    recorder->AddToBatch(std::vector{response(20), flow(30), flow(40)});
    EXPECT_EQ(recorder->WriteBatch(), kTtsError);
    EXPECT_THAT(recorder->ErrorText(), ::testing::HasSubstr(c.message));
    // A failed write empties the batch, so the next write does not send it again.
    EXPECT_EQ(recorder->BatchSize(), 0u) << "a failed batch is never written twice";
    const std::string file = recorder->Path();
    if (!c.rows.empty()) {
      EXPECT_EQ(Sqlite(file, "SELECT adapterTimestamp FROM STREAM_TelegramData ORDER BY rowid"), c.rows);
    }
    if (!c.nonCyclic.empty()) {
      EXPECT_EQ(Sqlite(file, "SELECT * FROM INDEX_NonCyclicTelegrams ORDER BY rowid"), c.nonCyclic);
    }
    if (c.message == "row refused") {
      EXPECT_EQ(MetaData(file, "Total telegram count"), "3");
      EXPECT_EQ(MetaData(file, "Non-Cyclic telegram count"), "2");
    }
    // The connection stays usable.
    EXPECT_EQ(recorder->SetMetaData("Serial number", "7"), 0);
    EXPECT_EQ(recorder->ErrorText(), "");
  }
}

}  // namespace
}  // namespace quorvel::testing
