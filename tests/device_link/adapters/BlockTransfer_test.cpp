// Block transfers: chunking, the start commands, progress polls over
// simulated time, the block in the device's memory, stalls and failures.

#include <functional>
#include <utility>

#include "tests/support/AdapterFixture.h"
#include "tests/support/DownloadCalls.h"

namespace quorvel::testing {
namespace {

// Its bytes 00 40 10 00 appear high byte first in the start and request packets.
constexpr uint32_t kAddress = 0x00401000;
// Simulated time advanced before each poll.
constexpr uint32_t kCycleMs = 25;

class BlockTransferTest : public AdapterFixture {
 protected:
  // Polls once per worker cycle until the poll gives something other than 1.
  EventCode PollUntilDone(bool upload, std::vector<int32_t>* positions = nullptr) {
    // The cap of 100000 cycles bounds a transfer that never ends; -1 then marks that no final code
    // came.
    for (int cycle = 0; cycle < 100000; ++cycle) {
      Advance(kCycleMs);
      int32_t position = -1;
      // A poll returns 1 while the block is in progress and fills position with the adapter's
      // current address.
      EventCode code = upload ? device_->PollUploadBlock(position) : device_->PollDownloadBlock(position);
      if (positions != nullptr) positions->push_back(position);
      if (code != 1) return code;
    }
    return -1;
  }

  std::vector<SimPacket> CommandsWithCode(uint8_t code) {
    std::vector<SimPacket> found;
    for (const SimPacket& packet : Protocol().Commands()) {
      if (packet.Code() == code) found.push_back(packet);
    }
    return found;
  }
};

TEST_F(BlockTransferTest, DownloadCutsTheBlockIntoChunksOf60) {
  // Each 0xB0 chunk carries at most 60 bytes. 121 bytes give offsets 0, 60 and 120, with 1 byte
  // last. 65536 bytes give 1093 chunks, the last at 65520 with 16. Blocks of 0 and 65537 bytes are
  // refused with 100420 before anything is sent.
  struct Case {
    size_t size;
    EventCode result;
    size_t chunks;
    size_t lastOffset;
    size_t lastCount;
  };
  const Case cases[] = {
      {0, 100420, 0, 0, 0},        {120, 0, 2, 60, 60},      {121, 0, 3, 120, 1},
      {65536, 0, 1093, 65520, 16}, {65537, 100420, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Protocol().ClearPacketLog();
    std::vector<uint8_t> block = Pattern(c.size);
    ASSERT_EQ(device_->DownloadBlock(kAddress, block), c.result);
    std::vector<SimPacket> chunks = CommandsWithCode(0xB0);
    ASSERT_EQ(chunks.size(), c.chunks);
    if (c.result != 0) {
      EXPECT_TRUE(Protocol().Commands().empty()) << "nothing is sent";
      continue;
    }
    for (size_t k = 0; k < chunks.size(); ++k) {
      const std::vector<uint8_t>& p = chunks[k].bytes;
      // A chunk packet is the code, a two-byte offset high byte first, a count, then the data.
      size_t offset = (size_t{p[1]} << 8) | p[2];
      size_t count = p[3];
      ASSERT_EQ(offset, k * 60);
      ASSERT_EQ(count, k + 1 == chunks.size() ? c.lastCount : 60);
      ASSERT_TRUE(std::equal(p.begin() + 4, p.begin() + 4 + static_cast<long>(count), block.begin() + offset));
    }
    EXPECT_EQ((size_t{chunks.back().bytes[1]} << 8) | chunks.back().bytes[2], c.lastOffset);
    std::vector<SimPacket> start = CommandsWithCode(0xB1);
    ASSERT_EQ(start.size(), 1u);
    uint32_t end = kAddress + static_cast<uint32_t>(c.size);
    // The start packet holds the start address and the end address (start plus size), each high
    // byte first.
    EXPECT_EQ(start[0].bytes,
              Packet({0xB1, 0x00, 0x40, 0x10, 0x00, static_cast<uint8_t>(end >> 24), static_cast<uint8_t>(end >> 16),
                      static_cast<uint8_t>(end >> 8), static_cast<uint8_t>(end)}));
    EXPECT_EQ(Protocol().Commands().back().Code(), 0xB1) << "the start command comes last";

    std::vector<int32_t> positions;
    ASSERT_EQ(PollUntilDone(false, &positions), 0);
    // Positions never go back and end at the end address.
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions.back(), static_cast<int32_t>(end));
    EXPECT_EQ(flowmeter_->Memory().Read(kAddress, c.size), block);
  }
}

TEST_F(BlockTransferTest, UploadReadsTheBlockIn64ByteChunks) {
  std::vector<uint8_t> stored = Pattern(100);
  flowmeter_->WriteMemory(kAddress, stored);
  // Three marker bytes show that a request resizes the buffer to the block size but keeps the old
  // contents until the chunks arrive.
  device_->uploadedBytes.assign(3, 0xEE);
  ASSERT_EQ(device_->RequestUploadBlock(kAddress, 100), 0);
  EXPECT_EQ(device_->uploadedBytes.size(), 100u);
  EXPECT_EQ(device_->uploadedBytes[0], 0xEE) << "kept bytes stay until the block arrives";
  // 0xB7 carries start and end; 0x00401064 is kAddress plus 100.
  EXPECT_EQ(Protocol().Commands()[0].bytes, Packet({0xB7, 0x00, 0x40, 0x10, 0x00, 0x00, 0x40, 0x10, 0x64}));

  ASSERT_EQ(PollUntilDone(true), 0);
  std::vector<SimPacket> chunks = CommandsWithCode(0xB6);
  ASSERT_EQ(chunks.size(), 2u);
  // Both 0xB6 chunks ask for 64 bytes, at offsets 0 and 64.
  EXPECT_EQ(chunks[0].bytes, Packet({0xB6, 0, 0, 64}));
  EXPECT_EQ(chunks[1].bytes, Packet({0xB6, 0, 64, 64}));
  EXPECT_EQ(device_->uploadedBytes, stored);

  // Upload keeps the same size limits as download.
  EXPECT_EQ(device_->RequestUploadBlock(kAddress, 0), 100420);
  EXPECT_EQ(device_->RequestUploadBlock(kAddress, 65537), 100420);
}

TEST_F(BlockTransferTest, StallsAndFailuresEndInTheirCodes) {
  // With failState 0x04 a failure ends in 100426 or 100427 by direction; the other states end in
  // 100498 or 100499.
  struct Case {
    const char* what;
    bool upload;
    std::optional<uint32_t> stallAfter;
    std::optional<uint32_t> failAfter;
    uint8_t failState;
    EventCode expected;
  };
  const Case cases[] = {
      {"download stall", false, 300, {}, 0, 100440},
      {"upload stall", true, 300, {}, 0, 100441},
      {"download, adapter to device", false, {}, 500, 0x04, 100426},
      {"upload, device to adapter", true, {}, 500, 0x04, 100427},
      {"download, serious", false, {}, 500, 0x02, 100498},
      {"upload, serious", true, {}, 500, 0x00, 100499},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Protocol().Faults().stallAfterBytes = c.stallAfter;
    Protocol().Faults().failAfterBytes = c.failAfter;
    Protocol().Faults().failState = c.failState;
    ASSERT_EQ(c.upload ? device_->RequestUploadBlock(kAddress, 4000) : device_->DownloadBlock(kAddress, Pattern(4000)),
              0);
    std::vector<int32_t> positions;
    // Simulated calendar seconds, used to time the stall.
    int64_t started = clock_.CalendarSeconds();
    EXPECT_EQ(PollUntilDone(c.upload, &positions), c.expected);
    if (c.stallAfter) {
      EXPECT_EQ(positions.back(), static_cast<int32_t>(kAddress + *c.stallAfter)) << "the adapter's last position";
      // The stall shows after more than 3 whole seconds without progress.
      EXPECT_GE(clock_.CalendarSeconds() - started, 4);
      EXPECT_LE(clock_.CalendarSeconds() - started, 5);
    }
  }
}

TEST_F(BlockTransferTest, RefusedRangesWrongPointersAndFailedWritesEndTheBlock) {
  // Each case clears the faults and gives device and adapter matching pointers 0x7F00 with 58 and
  // 59. The pointer cases then change one side only: the adapter gets 60, or the device moves to
  // 0x7F10.
  struct Case {
    const char* what;
    bool upload;
    std::function<void()> fault;
    EventCode expected;
  };
  const Case cases[] = {
      {"download into a refused range", false,
       [&] {
         // The refused range starts at the block's last byte, kAddress plus 3999.
         Protocol().Faults().refusedRange = std::pair<uint32_t, uint32_t>{kAddress + 3999, kAddress + 5000};
       },
       100498},
      {"upload from a refused range", true,
       [&] {
         Protocol().Faults().refusedRange = std::pair<uint32_t, uint32_t>{0, kAddress};
       },
       100499},
      {"download through pointers the device lacks", false,
       [&] { ASSERT_EQ(device_->SetAddressAndDataPointer(0x7F00, 0x7F00, 58, 60), 0); }, 100426},
      {"upload through pointers the device lacks", true, [&] { flowmeter_->SetMemoryPointers(0x7F10, 58, 0x7F10, 59); },
       100427},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Protocol().Faults() = {};
    flowmeter_->SetMemoryPointers(0x7F00, 58, 0x7F00, 59);
    ASSERT_EQ(device_->SetAddressAndDataPointer(0x7F00, 0x7F00, 58, 59), 0);
    c.fault();
    ASSERT_EQ(c.upload ? device_->RequestUploadBlock(kAddress, 4000) : device_->DownloadBlock(kAddress, Pattern(4000)),
              0);
    EXPECT_EQ(PollUntilDone(c.upload), c.expected);
  }
  // This check covers all four cases, including the refused-range download, whose only refused
  // byte is the last.
  EXPECT_EQ(flowmeter_->ReadMemory(kAddress, 4000), std::vector<uint8_t>(4000, 0xFF)) << "nothing was written";

  // The device's own pointer objects, told to the adapter, reach its memory.
  Protocol().Faults() = {};
  // Pointers 0x2000 and 0x2001 with 7 and 8 match on both sides, so the download lands.
  flowmeter_->SetMemoryPointers(0x2000, 7, 0x2001, 8);
  ASSERT_EQ(device_->SetAddressAndDataPointer(0x2000, 0x2001, 7, 8), 0);
  ASSERT_EQ(device_->DownloadBlock(kAddress, Pattern(100)), 0);
  ASSERT_EQ(PollUntilDone(false), 0);
  EXPECT_EQ(flowmeter_->ReadMemory(kAddress, 100), Pattern(100));

  // A failed write: the chunk after the first two does not reach the adapter.
  Protocol().Faults().failWriteOf = 0xB0;
  Protocol().Faults().failWriteAfter = 2;
  Protocol().ClearPacketLog();
  // The third chunk's write fails with 100907, and only the first two chunks are logged. The
  // switch then clears, so the next download succeeds.
  EXPECT_EQ(device_->DownloadBlock(kAddress, Pattern(200)), 100907);
  EXPECT_EQ(CommandsWithCode(0xB0).size(), 2u);
  EXPECT_FALSE(Protocol().Faults().failWriteOf) << "the switch fires once";
  ASSERT_EQ(device_->DownloadBlock(kAddress, Pattern(200)), 0);
}

TEST_F(BlockTransferTest, ChangingPositionsKeepTheTransferAlive) {
  ASSERT_EQ(device_->DownloadBlock(kAddress, Pattern(65536)), 0);
  // At 16 bytes per ms the block takes about 4.1 s: longer than the stall limit.
  std::vector<int32_t> positions;
  ASSERT_EQ(PollUntilDone(false, &positions), 0);
  // At 25 ms per poll, about 4.1 s takes more than 160 polls, each with a new position, so no
  // stall is reported.
  EXPECT_GT(positions.size(), 160u);
}

TEST_F(BlockTransferTest, FailedTransfersGive100907) {
  // Only the 0xB0 packet whose byte 2 is 60, the second chunk at offset 60, fails, and no 0xB1
  // start follows.
  Protocol().Faults().transferFault = [](AdapterPipe pipe, const uint8_t* packet) {
    return pipe == AdapterPipe::Command && packet[0] == 0xB0 && packet[2] == 60 ? UsbResult::Pipe : UsbResult::Ok;
  };
  EXPECT_EQ(device_->DownloadBlock(kAddress, Pattern(200)), 100907);
  EXPECT_TRUE(CommandsWithCode(0xB1).empty()) << "the transfer was not started";

  Protocol().Faults().transferFault = [](AdapterPipe pipe, const uint8_t*) {
    // A reply timeout fails the poll with 100907 and leaves position as it was.
    return pipe == AdapterPipe::Reply ? UsbResult::Timeout : UsbResult::Ok;
  };
  int32_t position = 77;
  EXPECT_EQ(device_->PollDownloadBlock(position), 100907);
  EXPECT_EQ(position, 77) << "no reply, no position";
}

}  // namespace
}  // namespace quorvel::testing
