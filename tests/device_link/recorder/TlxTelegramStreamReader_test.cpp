// Another program reading the file while it is recorded: the recorder never
// waits for it, keeps what it cannot write (bounded), and writes it once the
// reader lets go; only a close may wait, as long as its caller allows. A
// program that takes each new file the moment it appears finds it complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_link/recorder/TlxTelegramStream.h"
#include "telegram/TelegramEncoder.h"
#include "tests/support/FollowingViewer.h"
#include "tests/support/RecorderTestSupport.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

using StreamReaderTest = RecorderTest;

std::vector<TelegramRecord> Flow(size_t count, int64_t& stamp) {
  std::vector<TelegramRecord> batch;
  for (size_t i = 0; i < count; ++i, stamp += 10) {
    batch.push_back(Decoded(TelegramEncoder::FloatTimestamp(21, 0, 1.5f, 7), stamp));
  }
  return batch;
}

int64_t Rows(const std::string& file) { return SqliteInt(file, "SELECT count(*) FROM STREAM_TelegramData"); }

TEST_F(StreamReaderTest, WhatTheReaderHoldsUpIsWrittenOnceItLetsGo) {
  auto recorder = NewRecorder();
  ASSERT_TRUE(recorder->IsOpen());
  const std::string file = recorder->Path();
  int64_t stamp = 0;
  ASSERT_EQ(recorder->Feed(Flow(10, stamp)), 0);
  clock_.Advance(TlxTelegramStream::kBatchPeriodMs);
  ASSERT_EQ(recorder->Feed(Flow(10, stamp)), 0);
  ASSERT_EQ(Rows(file), 20);

  auto reader = std::make_unique<StreamFileReader>(file);
  reader->Hold();
  EXPECT_EQ(recorder->SetMetaData("Serial number", "12345"), 0);
  // A day passes while it is held: the rotation waits for the file too.
  for (int i = 0; i < 30; ++i) {
    clock_.Advance(i == 10 ? kDayMs : TlxTelegramStream::kBatchPeriodMs);
    EXPECT_EQ(recorder->Feed(Flow(50, stamp)), 0) << recorder->ErrorText();
  }
  EXPECT_EQ(recorder->BatchSize(), 1500u);
  EXPECT_EQ(recorder->Path(), file);
  EXPECT_FALSE(recorder->TakeDropStarted());

  reader.reset();
  clock_.Advance(TlxTelegramStream::kBatchPeriodMs);
  ASSERT_EQ(recorder->Feed(Flow(1, stamp)), 0) << recorder->ErrorText();
  EXPECT_EQ(recorder->BatchSize(), 0u);
  const std::string next = recorder->Path();
  EXPECT_NE(next, file);
  EXPECT_TRUE(recorder->TakeNewFileCreated());
  EXPECT_EQ(Rows(file), 20) << "the old file ends with what it had";
  EXPECT_NE(MetaData(file, "Stop"), "unknown");
  EXPECT_EQ(MetaData(file, "Serial number"), "12345");
  EXPECT_EQ(Rows(next), 1501);
  EXPECT_EQ(MetaData(next, "Total telegram count"), "1501");
  EXPECT_EQ(MetaData(next, "Serial number"), "12345");
  EXPECT_EQ(SqliteInt(next, "SELECT count(*) FROM STREAM_TelegramData WHERE duration != 10"), 1) << "only the last";
}

TEST_F(StreamReaderTest, WhatIsKeptIsBoundedAndTheDropReportedOnce) {
  auto recorder = NewRecorder();
  ASSERT_TRUE(recorder->IsOpen());
  const std::string file = recorder->Path();
  int64_t stamp = 0;
  auto reader = std::make_unique<StreamFileReader>(file);
  reader->Hold();
  recorder->AddToBatch(Flow(TlxTelegramStream::kMaxHeldTelegrams - 5, stamp));
  EXPECT_EQ(recorder->WriteBatch(), 0);
  EXPECT_FALSE(recorder->TakeDropStarted());
  recorder->AddToBatch(Flow(10, stamp));
  EXPECT_TRUE(recorder->TakeDropStarted());
  recorder->AddToBatch(Flow(10, stamp));
  EXPECT_FALSE(recorder->TakeDropStarted()) << "once";
  EXPECT_EQ(recorder->Dropped(), 15u);
  EXPECT_EQ(recorder->BatchSize(), TlxTelegramStream::kMaxHeldTelegrams);

  reader.reset();
  ASSERT_EQ(recorder->WriteBatch(), 0) << recorder->ErrorText();
  EXPECT_EQ(recorder->Dropped(), 0u);
  EXPECT_EQ(Rows(file), static_cast<int64_t>(TlxTelegramStream::kMaxHeldTelegrams));
  EXPECT_EQ(MetaData(file, "Total telegram count"), std::to_string(TlxTelegramStream::kMaxHeldTelegrams));
}

TEST_F(StreamReaderTest, CloseWaitsOnlyAsLongAsItIsAllowed) {
  struct Case {
    const char* name;
    uint32_t waitMs;
    bool letGo;  // the reader lets go while the close waits
    EventCode result;
    int64_t rows;
    bool stopWritten;
  };
  const Case cases[] = {
      {"the reader lets go in time", TlxTelegramStream::kBusyTimeoutMs, true, 0, 7, true},
      {"no wait allowed", 0, false, kTtsTelegramsDropped, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Advance(1000);
    auto recorder = NewRecorder();
    ASSERT_TRUE(recorder->IsOpen());
    const std::string file = recorder->Path();
    int64_t stamp = 0;
    recorder->AddToBatch(Flow(3, stamp));
    ASSERT_EQ(recorder->WriteBatch(), 0);
    {
      StreamFileReader reader(file);
      reader.Hold();
      recorder->AddToBatch(Flow(4, stamp));
      EXPECT_EQ(recorder->WriteStartStop(true), 0);
      if (c.letGo) clock_.RunAfter(100, [&] { reader.LetGo(); });
      EXPECT_EQ(recorder->Close(c.waitMs), c.result);
    }
    EXPECT_EQ(Rows(file), c.rows);
    EXPECT_EQ(MetaData(file, "Total telegram count"), std::to_string(c.rows));
    EXPECT_EQ(MetaData(file, "Stop") != "unknown", c.stopWritten);
    EXPECT_FALSE(recorder->IsOpen());
  }
}

// A viewer that follows the folder takes each new stream file the moment it
// has its name: it finds the file complete, and neither the making of the
// first file nor a rotation waits for it; what it holds up goes in once it
// lets go. The names the files were made under are no stream file's names
// and are gone.
TEST_F(StreamReaderTest, AViewerTakingEachNewFileAtOnceFindsItCompleteAndHoldsNothingUp) {
  struct Case {
    const char* name;
    bool rotation;  // the viewer starts following with the recording's second file
  };
  const Case cases[] = {{"the first file", false}, {"a continuation file", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Advance(1000);
    int64_t stamp = 0;
    std::optional<FollowingViewer> viewer;
    if (!c.rotation) viewer.emplace(StreamFolder());
    auto recorder = NewRecorder();
    ASSERT_TRUE(recorder->IsOpen()) << recorder->ErrorText();
    const std::string first = recorder->Path();
    EXPECT_EQ(recorder->SetMetaData("Serial number", "12345"), 0);
    if (c.rotation) {
      recorder->AddToBatch(Flow(5, stamp));
      ASSERT_EQ(recorder->WriteBatch(), 0) << recorder->ErrorText();
      viewer.emplace(StreamFolder());
      clock_.Advance(kDayMs);
    }
    recorder->AddToBatch(Flow(10, stamp));
    EXPECT_EQ(recorder->WriteBatch(), 0) << recorder->ErrorText();
    const std::string file = recorder->Path();
    EXPECT_EQ(file, c.rotation ? first.substr(0, first.size() - 4) + "_02.tts" : first);
    EXPECT_EQ(recorder->TakeNewFileCreated(), c.rotation);
    EXPECT_EQ(viewer->Held(), (std::map<std::string, int>{{file, 5}})) << "taken at once, with its five tables";
    EXPECT_EQ(recorder->BatchSize(), 10u) << "kept while the viewer holds the file";
    const std::string catalog = FileNameOfPath(first.substr(0, first.size() - 3) + "ttc");
    for (const std::string& name : viewer->Seen()) {
      if (name == FileNameOfPath(file) || name == catalog) continue;
      EXPECT_FALSE(name.ends_with(".tts") || name.ends_with(".ttc")) << name;
      EXPECT_FALSE(fs::exists(StreamFolder() + name)) << name;
    }

    viewer->LetGo();
    clock_.Advance(TlxTelegramStream::kBatchPeriodMs);
    ASSERT_EQ(recorder->Feed(Flow(1, stamp)), 0) << recorder->ErrorText();
    EXPECT_EQ(Rows(file), 11);
    EXPECT_EQ(MetaData(file, "Total telegram count"), "11");
    EXPECT_EQ(MetaData(file, "Serial number"), "12345");
    EXPECT_EQ(SqliteInt(file, "SELECT count(*) FROM STREAM_MetaData"), 14);
    if (c.rotation) {
      EXPECT_NE(MetaData(file, "Start"), "unknown");
    }
    ASSERT_EQ(recorder->Close(), 0);
  }
}

}  // namespace
}  // namespace quorvel::testing
