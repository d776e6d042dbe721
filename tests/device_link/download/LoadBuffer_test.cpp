// Block buffers on the simulated adapter: how a range is cut into blocks,
// one block command per step, the percentages the client sees, the adapter's
// reception around the transfer, and failures and cut-off transfers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_link/download/LoadBuffer.h"
#include "tests/support/AdapterFixture.h"
#include "tests/support/DownloadCalls.h"

namespace quorvel::testing {
namespace {

// Each test step advances the simulated clock by this many milliseconds before calling Step.
constexpr uint32_t kCycleMs = 25;

using Call = DownloadCall;

// The context is the address of calls_, passed as intptr_t by Reporter. Index 3 must match the
// driver index Reporter passes.
void CollectCall(intptr_t context, int32_t driverIndex, int32_t kind, const char* text) {
  EXPECT_EQ(driverIndex, 3);
  reinterpret_cast<std::vector<Call>*>(context)->push_back({kind, text});
}

class LoadBufferTest : public AdapterFixture {
 protected:
  void SetUp() override {
    AdapterFixture::SetUp();
    logger_.verbose = true;  // the block lines are detail events
  }
  void TearDown() override {
    buffer_.reset();  // before the adapter object
    AdapterFixture::TearDown();
  }

  DownloadReporter Reporter() {
    return {3, "Quorvel - StateMachine 'SoftwareDownload'", reinterpret_cast<intptr_t>(&calls_), CollectCall, nullptr};
  }

  // Steps once per worker cycle until the transfer has ended.
  int RunToEnd() {
    // Start sets the counter to 1, and the end of the transfer sets it to 2. The cycle cap stops a
    // transfer that never ends from hanging the test.
    int cycles = 0;
    while (counter_ == 1 && cycles < 100000) {
      Advance(kCycleMs);
      buffer_->Step();
      ++cycles;
    }
    return cycles;
  }

  std::vector<uint32_t> BlockStarts(uint8_t code) {
    std::vector<uint32_t> starts;
    for (const SimPacket& p : Protocol().Commands()) {
      // The block address is taken from bytes 1 to 4 of the command, most significant byte first.
      if (p.Code() == code)
        starts.push_back(uint32_t{p.bytes[1]} << 24 | p.bytes[2] << 16 | p.bytes[3] << 8 | p.bytes[4]);
    }
    return starts;
  }

  std::vector<std::string> Percentages() {
    std::vector<std::string> texts;
    for (const Call& c : calls_) {
      if (c.kind == QVL_DOWNLOAD_BLOCK_PROGRESS) texts.push_back(c.text);
    }
    return texts;
  }

  DownloadBuffer& Download() {
    // Resetting buffer_ destroys any previous buffer. If that buffer was still transferring, its
    // destructor restores reception and reports "100" (see ACutOffTransfer...).
    auto* buffer = new DownloadBuffer(Reporter(), device_.get(), &counter_, &status_);
    buffer_.reset(buffer);
    return *buffer;
  }
  UploadBuffer& Upload() {
    auto* buffer = new UploadBuffer(Reporter(), device_.get(), &counter_, &status_);
    buffer_.reset(buffer);
    return *buffer;
  }

  std::vector<Call> calls_;
  int32_t counter_ = 0;
  // The fixture starts the job word at 3. A failed transfer sets it to 0, and a successful one
  // leaves it alone.
  std::atomic<int32_t> status_{3};
  std::unique_ptr<LoadBuffer> buffer_;
};

TEST_F(LoadBufferTest, RangesAreCutInto64KiBBlocks) {
  struct Case {
    size_t length;
    std::vector<uint32_t> starts;  // offsets of the block commands
  };
  // Blocks hold 65536 bytes. 65537 bytes need two blocks, 300000 bytes need five (the last one
  // 37856 bytes long), and 0 bytes need no block command.
  const Case cases[] = {{65536, {0}}, {65537, {0, 65536}}, {300000, {0, 65536, 131072, 196608, 262144}}, {0, {}}};
  const uint32_t address = 0x00200000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Protocol().ClearPacketLog();
    counter_ = 0;
    // The pattern is seeded with the length, so each case writes different bytes.
    std::vector<uint8_t> bytes = Pattern(c.length, static_cast<uint8_t>(c.length));
    Download().Start(bytes, "Data block", address);
    EXPECT_EQ(counter_, 1);
    EXPECT_FALSE(Protocol().Capturing()) << "reception is off during the transfer";
    int cycles = RunToEnd();
    EXPECT_EQ(counter_, 2);
    EXPECT_TRUE(buffer_->Ok());
    EXPECT_TRUE(Protocol().Capturing()) << "reception is on again";
    std::vector<uint32_t> expected;
    for (uint32_t offset : c.starts) expected.push_back(address + offset);
    // Download blocks go out as command 0xB1 and upload blocks as 0xB7. Both must start at the
    // same offsets.
    EXPECT_EQ(BlockStarts(0xB1), expected);
    EXPECT_EQ(flowmeter_->ReadMemory(address, c.length), bytes);
    if (c.length == 0) {
      EXPECT_EQ(cycles, 1) << "an empty range ends at the first step";
    }

    Protocol().ClearPacketLog();
    counter_ = 0;
    Upload().Start(static_cast<int32_t>(c.length), "Data block", address);
    RunToEnd();
    ASSERT_TRUE(buffer_->Ok());
    EXPECT_EQ(BlockStarts(0xB7), expected);
    EXPECT_EQ(buffer_->Data(), bytes);
  }
}

TEST_F(LoadBufferTest, ClientSeesTheBlockNameAndPercentages) {
  DownloadBuffer& buffer = Download();
  buffer.Start(Pattern(131072), "Data block", 0x1000);
  EXPECT_EQ(calls_.front(), (Call{QVL_DOWNLOAD_BLOCK_STARTED, "Data block"}));
  RunToEnd();
  EXPECT_EQ(BlockStarts(0xB1), (std::vector<uint32_t>{0x1000, 0x11000}));
  std::vector<std::string> percent = Percentages();
  // Issued blocks report their first byte (0 and 50); polls the adapter's position.
  EXPECT_EQ(percent.front(), "000");
  EXPECT_NE(std::find(percent.begin(), percent.end(), "050"), percent.end());
  EXPECT_EQ(percent.back(), "100");
  EXPECT_TRUE(std::is_sorted(percent.begin(), percent.end()));
  // The block start and its success each log a detail event together with a code. Indices 1 and 3
  // are the two texts checked below.
  EXPECT_EQ(EventCodes(), (std::vector<int32_t>{300053, 400150, 300052, 400152}));
  EXPECT_EQ(events_.Events()[1].text, "Data block: Starting download...");
  EXPECT_EQ(events_.Events()[3].text, "Data block: Download successful");
  EXPECT_EQ(status_, 3) << "success leaves the job's word alone";
}

TEST_F(LoadBufferTest, PercentIsRoundedHalfUpAndKeptWithinRange) {
  DownloadBuffer& buffer = Download();
  buffer.Start(Pattern(200), "Data block", 1000);
  struct Case {
    int32_t position;
    int32_t percent;
  };
  // Position 1099 is 99 of 200 bytes, which is 49.5%, rounded up to 50; 1098 gives 49. Positions
  // past the end clamp to 100, and positions before the start clamp to 0.
  const Case cases[] = {{1000, 0}, {1001, 1}, {1000 + 99, 50}, {1000 + 98, 49}, {1200, 100}, {5000, 100}, {3, 0}};
  for (const Case& c : cases) {
    buffer.UpdateProgress(c.position);
    EXPECT_EQ(buffer.Percent(), c.percent) << c.position;
  }
}

TEST_F(LoadBufferTest, AStallInTheSecondBlockFailsTheTransfer) {
  Download().Start(Pattern(131072), "Data block", 0);
  // The stall is armed only after the second block is issued. 65536 + 32768 = 98304 of 131072
  // bytes, so the last poll shows "075".
  while (BlockStarts(0xB1).size() < 2) {
    Advance(kCycleMs);
    buffer_->Step();
  }
  Protocol().Faults().stallAfterBytes = 32768;
  RunToEnd();
  EXPECT_FALSE(buffer_->Ok());
  EXPECT_EQ(buffer_->LastError(), 100440);
  EXPECT_EQ(counter_, 2);
  EXPECT_EQ(status_, 0) << "the job has failed";
  EXPECT_TRUE(Protocol().Capturing());
  std::vector<std::string> percent = Percentages();
  ASSERT_GE(percent.size(), 2u);
  EXPECT_EQ(percent[percent.size() - 2], "075") << "the last poll's position";
  EXPECT_EQ(percent.back(), "100");
  ASSERT_FALSE(events_.Events().empty());
  EXPECT_EQ(events_.Events().back().code, 100440);
  EXPECT_EQ(events_.Events().back().text, "Data block: Download failed");
}

TEST_F(LoadBufferTest, FailuresOfEveryBlockCommandEndTheTransfer) {
  struct Case {
    const char* what;
    bool upload;
    std::function<void()> fault;
    EventCode expected;
  };
  const Case cases[] = {
      {"download copy", false, [&] { Protocol().Faults().failAfterBytes = 1000; }, 100426},
      {"upload copy", true, [&] { Protocol().Faults().failAfterBytes = 10; }, 100427},
      {"download range", false,
       [&] {
         Protocol().Faults().refusedRange = std::pair<uint32_t, uint32_t>{0, 0};
       },
       100498},
      {"upload range", true,
       [&] {
         Protocol().Faults().refusedRange = std::pair<uint32_t, uint32_t>{70000, 70000};
       },
       100499},
      {"upload stall", true, [&] { Protocol().Faults().stallAfterBytes = 0; }, 100441},
      {"chunk write", false, [&] { Protocol().Faults().failWriteOf = 0xB0; }, 100907},
      {"upload request write", true, [&] { Protocol().Faults().failWriteOf = 0xB7; }, 100907},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is shared by every row, so faults, the counter, the job word and the events are
    // reset before each case.
    Protocol().Faults() = {};
    c.fault();
    counter_ = 0;
    status_ = 3;
    events_.Clear();
    if (c.upload) {
      Upload().Start(131072, "Data block", 0);
    } else {
      Download().Start(Pattern(131072), "Data block", 0);
    }
    RunToEnd();
    EXPECT_EQ(buffer_->LastError(), c.expected);
    EXPECT_EQ(status_, 0);
    EXPECT_TRUE(Protocol().Capturing());
    ASSERT_FALSE(events_.Events().empty());
    EXPECT_EQ(events_.Events().back().code, c.expected);
    EXPECT_EQ(events_.Events().back().text,
              std::string("Data block: ") + (c.upload ? "Upload" : "Download") + " failed");
  }
}

TEST_F(LoadBufferTest, ACutOffTransferGetsItsReceptionBackAndReportsOnce) {
  Download().Start(Pattern(131072), "Data block", 0);
  Advance(kCycleMs);
  buffer_->Step();
  ASSERT_FALSE(Protocol().Capturing());
  calls_.clear();
  // The buffer is destroyed mid-transfer, after one step.
  buffer_.reset();
  EXPECT_TRUE(Protocol().Capturing());
  EXPECT_EQ(calls_, (std::vector<Call>{{QVL_DOWNLOAD_BLOCK_PROGRESS, "100"}}));

  // An ended transfer has nothing to restore.
  counter_ = 0;
  Download().Start(Pattern(10), "Data block", 0);
  RunToEnd();
  calls_.clear();
  buffer_.reset();
  // Destroying a buffer whose transfer has ended reports nothing.
  EXPECT_TRUE(calls_.empty());
}

}  // namespace
}  // namespace quorvel::testing
