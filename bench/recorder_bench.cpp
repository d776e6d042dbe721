// Telegrams per second written by the stream recorder, against the ceiling
// of a plain prepared-statement insert of the same rows into the same table
// of the same schema, with the same pragmas and the same batch size (one
// transaction per batch). Each iteration writes one batch both ways, so both
// figures come from the same run under the same conditions; the counters
// give both rates and the recorder's share of the ceiling in percent.
//
// Batch sizes: 50 is the default scenario (a flow telegram every 10 ms,
// written every 500 ms), 500 and 5000 a busy bus. Mixes: flow telegrams only
// (the default scenario), 10 % and 50 % acyclic telegrams, which the recorder
// also lists in its non-cyclic index (50 %: a parameter transfer at full
// speed). Build with optimisation (CMAKE_BUILD_TYPE=Release) to measure.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device_link/core/LibraryPaths.h"
#include "device_link/recorder/TlxTelegramStream.h"
#include "platform/Clock.h"
#include "telegram/TelegramDecoder.h"
#include "telegram/TelegramEncoder.h"

namespace quorvel {
namespace {

// A bus mix of flow telegrams of node 21 (CRC, adapter stamp) with the given
// share in percent of acyclic telegrams (request/response pairs of 8 data
// bytes, node 1 and 21), the indexed kind; every tenth acyclic slot is a long
// status word of node 4 instead.
std::vector<TelegramRecord> BusMix(size_t count, int acyclicPercent) {
  std::vector<TelegramRecord> records;
  records.reserve(count);
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint32_t stamp = 1000;
  int share = 0;  // Bresenham-style spread of the acyclic share
  for (size_t i = 0; records.size() < count; ++i) {
    FrameOptions options{.crc = true, .hasAdapterStamp = true, .adapterStamp = stamp};
    std::vector<uint8_t> frame;
    share += acyclicPercent;
    if (share >= 100) {
      share -= 100;
      frame = i % 10 == 0  ? TelegramEncoder::LongStatus(4, 0x00010000, options)
              : i % 2 == 0 ? TelegramEncoder::Acyclic(5, 1, 33, 32519, 0xC0, {}, options)
                           : TelegramEncoder::Acyclic(6, 21, 33, 32519, 0x41, data, options);
    } else {
      frame = TelegramEncoder::FloatTimestamp(21, 0x80, 0.5f * static_cast<float>(i), stamp, options);
    }
    TelegramRecord record{};
    DecodeTelegram(frame, record);
    record.adapterTimestamp = stamp;
    record.hasAdapterTimestamp = 1;
    records.push_back(record);
    stamp += 10;
  }
  return records;
}

class PlainWriter {
 public:
  // Opens a file that already holds the schema, as the recorder opens its files.
  explicit PlainWriter(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_busy_timeout(db_, 10000);
    sqlite3_exec(db_, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO STREAM_TelegramData VALUES (?,?,?,?,?)", -1, &insert_, nullptr);
    sqlite3_prepare_v2(db_, "BEGIN", -1, &begin_, nullptr);
    sqlite3_prepare_v2(db_, "COMMIT", -1, &commit_, nullptr);
  }
  ~PlainWriter() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(begin_);
    sqlite3_finalize(commit_);
    sqlite3_close(db_);
  }

  bool Write(const std::vector<TelegramRecord>& batch) {
    bool ok = Step(begin_);
    for (size_t i = 0; i < batch.size() && ok; ++i) {
      const TelegramRecord& t = batch[i];
      int64_t duration = -1;
      if (i + 1 < batch.size()) {
        duration = static_cast<int32_t>(static_cast<uint32_t>(batch[i + 1].adapterTimestamp) -
                                        static_cast<uint32_t>(t.adapterTimestamp));
      }
      sqlite3_bind_int64(insert_, 1, t.adapterTimestamp);
      sqlite3_bind_int64(insert_, 2, duration);
      sqlite3_bind_int64(insert_, 3, t.type);
      sqlite3_bind_int64(insert_, 4, t.node);
      sqlite3_bind_blob(insert_, 5, t.raw + 1, t.rawLength - 2, SQLITE_STATIC);
      ok = Step(insert_);
    }
    return Step(commit_) && ok;
  }

 private:
  static bool Step(sqlite3_stmt* statement) {
    int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
};

// The benchmark's files, and the fake clock: one second between the two
// files (their names carry the second), and no rotation while it runs.
class BenchFolder {
 public:
  BenchFolder() : folder_((std::filesystem::temp_directory_path() / "quorvel-recorder-bench-XXXXXX").string()) {
    ok_ = mkdtemp(folder_.data()) != nullptr;
    SetSystemClock(&clock_);
    Paths().SetOutputPath(folder_);
  }
  ~BenchFolder() {
    Paths().SetOutputPath("");
    SetSystemClock(nullptr);
    std::error_code ignored;
    if (ok_) std::filesystem::remove_all(folder_, ignored);
  }
  bool ok() const { return ok_; }
  FakeClock& clock() { return clock_; }

 private:
  std::string folder_;
  bool ok_;
  FakeClock clock_;
};

void BM_RecorderAgainstPlainInsert(benchmark::State& state) {
  const size_t batchSize = static_cast<size_t>(state.range(0));
  const std::vector<TelegramRecord> batch = BusMix(batchSize, static_cast<int>(state.range(1)));
  BenchFolder folder;
  AdapterDescriptor descriptor{};
  std::string plainPath;
  {
    TlxTelegramStream schemaOnly(true, 0, descriptor);
    plainPath = schemaOnly.Path();
  }
  folder.clock().Advance(1000);
  TlxTelegramStream recorder(true, 0, descriptor);
  if (!folder.ok() || !recorder.IsOpen() || plainPath.empty()) {
    state.SkipWithError("cannot create the stream files");
    return;
  }
  PlainWriter plain(plainPath);

  // Alternating which goes first keeps the order out of the comparison.
  using Clock = std::chrono::steady_clock;
  Clock::duration recorderTime{}, plainTime{};
  bool plainFirst = false;
  auto writePlain = [&] {
    auto start = Clock::now();
    if (!plain.Write(batch)) state.SkipWithError("plain insert failed");
    plainTime += Clock::now() - start;
  };
  for (auto _ : state) {
    plainFirst = !plainFirst;
    if (plainFirst) writePlain();
    auto start = Clock::now();
    recorder.AddToBatch(batch);
    if (recorder.WriteBatch() != 0) state.SkipWithError(recorder.ErrorText().c_str());
    recorderTime += Clock::now() - start;
    if (!plainFirst) writePlain();
  }

  const double rows = static_cast<double>(state.iterations()) * static_cast<double>(batchSize);
  const double recorderRate = rows / std::chrono::duration<double>(recorderTime).count();
  const double plainRate = rows / std::chrono::duration<double>(plainTime).count();
  state.counters["recorder_tps"] = recorderRate;
  state.counters["plain_tps"] = plainRate;
  state.counters["percent"] = 100.0 * recorderRate / plainRate;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(batchSize));
  recorder.Close();
}
BENCHMARK(BM_RecorderAgainstPlainInsert)
    ->ArgNames({"batch", "acyclic%"})
    ->ArgsProduct({{50, 500, 5000}, {0, 10, 50}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel
