// Reading recorded telegram-stream files: the flow values of node 21 and the
// acyclic responses in file order, rows that cannot hold what they must,
// and files that cannot be read.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "operator/files/TelegramStreamFile.h"
#include "telegram/TelegramEncoder.h"
#include "tests/support/TempFolder.h"
#include "tools/StreamFileWriter.h"

namespace dosiran::testing {
namespace {

using quorvel::TelegramEncoder;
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

class StreamFile : public ::testing::Test {
 protected:
  std::string Path(const char* name = "recorded.tts") const { return folder_.File(name); }

  std::vector<Sample> Samples(TelegramStreamFile& file, bool expectRead = true) {
    std::vector<Sample> taken;
    EXPECT_EQ(file.ReadFlowSamples([&](float v, uint32_t t) { taken.push_back({v, t}); }), expectRead)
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
    writer.Add(TelegramEncoder::FloatTimestamp(20, 0, 9.0f, 1001));         // another node
    writer.Add(TelegramEncoder::Float(21, 0, 9.0f));                         // another type
    writer.Add(TelegramEncoder::Acyclic(5, 3, 33, 32515, 0xC0, {}));        // the request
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
}

TEST_F(StreamFile, RowsTooShortOrWithoutDataAreSkippedAndCounted) {
  const std::vector<uint8_t> flow = TelegramEncoder::FloatTimestamp(21, 0, 2.0f, 5);
  const std::vector<uint8_t> response = TelegramEncoder::Acyclic(6, 21, 33, 33131, 0x41, std::vector<uint8_t>{1, 2});
  {
    StreamFileWriter writer(Path(), StreamFileWriter::Rules::kNullableData);
    writer.AddRow(0, 21, flow.data() + 1, 11);      // one byte short of the time stamp
    writer.AddRow(0, 21, flow.data() + 1, 12);      // just enough
    writer.AddRow(0, 21, nullptr, 0);
    writer.AddRow(0, 21, flow.data() + 1, 0);       // empty
    writer.AddRow(6, 21, response.data() + 1, 8);   // ends with the control byte
    writer.AddRow(6, 21, response.data() + 1, 9);   // one data byte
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

TEST_F(StreamFile, FilesThatCannotBeReadSayWhyAndAreLeftAsTheyWere) {
  enum Content { kNone, kText, kOtherTable };
  struct Case {
    const char* name;
    Content content;
    bool opens;
    const char* error;
  };
  const Case cases[] = {
      {"missing.tts", kNone, false, "unable to open database file"},
      {"log.dat", kText, true, "file is not a database"},
      {"other.tts", kOtherTable, true, "no such table: STREAM_TelegramData"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    if (c.content == kText) std::ofstream(path, std::ios::binary) << std::string(1024, 'D');
    if (c.content == kOtherTable) {
      sqlite3* database = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &database), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(database, "CREATE TABLE other (x)", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(database);
    }
    const auto size = c.content == kNone ? 0 : std::filesystem::file_size(path);
    TelegramStreamFile file;
    ASSERT_EQ(file.Open(path), c.opens);
    if (c.opens) Samples(file, false);
    EXPECT_NE(file.Error().find(c.error), std::string::npos) << file.Error();
    file.Close();
    EXPECT_EQ(std::filesystem::exists(path), c.content != kNone) << "a missing file is never created";
    if (c.content != kNone) {
      EXPECT_EQ(std::filesystem::file_size(path), size);
    }
  }
}

}  // namespace
}  // namespace dosiran::testing
