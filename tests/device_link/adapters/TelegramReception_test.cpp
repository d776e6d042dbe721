// Telegram reception: data packets with sequence numbers and the end flag,
// the escaped stream, frames split over packets and reads, time-stamp
// extension and the broadcast queries.

#include "telegram/TelegramDecoder.h"
#include "tests/support/AdapterFixture.h"

namespace quorvel::testing {
namespace {

class TelegramReceptionTest : public AdapterFixture {
 protected:
  void SetUp() override {
    AdapterFixture::SetUp();
    // Flushing first drops whatever the simulated adapter captured while the fixture was being set
    // up, so the first read of each test sees only the telegrams that test injects.
    ASSERT_EQ(device_->FlushDataPipe(), 0);
    // The log is cleared after the flush so DataReads() and Commands() later do not count the
    // flush's own packets.
    Protocol().ClearPacketLog();
  }

  // Control telegrams (five bytes, nothing to escape) enough to fill exactly
  // `packets` data packets of 62 stream bytes.
  size_t InjectPackets(int packets) {
    // Each frame is 5 bytes, and the count is rounded up so the last packet gets at least one
    // byte. For 4 packets: (62*3 + 1 + 4) / 5 = 191 / 5 = 38 frames, which is 190 bytes: three
    // full packets of 62 (186) and 4 bytes in the fourth. For 1 packet: 5 / 5 = 1 frame. The
    // caller must pass at least 1, because packets - 1 is converted to size_t.
    size_t frames = (62 * static_cast<size_t>(packets - 1) + 1 + 4) / 5;
    for (size_t i = 0; i < frames; ++i) {
      Sim().Tlx().Transmit(nullptr, TelegramEncoder::Control(static_cast<uint8_t>(i % 20)));
    }
    return frames;
  }

  // The frame goes onto the simulated bus with no sending node, the same call InjectPackets uses,
  // and is escaped on the way.
  void Inject(const std::vector<uint8_t>& frame) { Sim().Tlx().Transmit(nullptr, frame); }

  // The description bytes are copied without a terminating zero.
  static std::vector<uint8_t> Text(std::string_view text) { return {text.begin(), text.end()}; }
};

TEST_F(TelegramReceptionTest, SequenceRunsAndGaps) {
  struct Case {
    const char* what;
    int packets;
    int gaps;
    EventCode expected;
  };
  // All cases share one device and run in order. The "resynchronises" case therefore reads right
  // after the two gap cases, and it expects no code once the fault is switched off. Nine data
  // packets are enough to run the sequence number through its wrap from 7 to 0.
  const Case cases[] = {
      {"a run through the wrap 7 -> 0", 9, 0, 0},
      {"one gap", 4, 1, 100906},
      {"two gaps in one read, reported once", 6, 2, 100906},
      {"after a gap the count resynchronises", 3, 0, 0},
      {"end only", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Because InjectPackets needs at least one packet, the end-only case injects nothing and
    // expects an empty list.
    size_t frames = c.packets > 0 ? InjectPackets(c.packets) : 0;
    // The gap fault is set after the frames are queued, so it acts on the read that follows.
    Protocol().Faults().sequenceGaps = c.gaps;
    Protocol().ClearPacketLog();
    // ReceiveTelegrams reads only once per cycle (see the second read in
    // FramesBetweenReadsAndAcrossPackets). Without this reset, every case after the first would
    // read nothing.
    device_->receivedThisCycle = 0;
    EXPECT_EQ(ReceiveTelegrams(*device_), c.expected);
    // Example: 4 data packets cost 5 reads, the last being the packet with the end flag. The
    // end-only case still costs one read.
    EXPECT_EQ(Protocol().DataReads(), c.packets + 1) << "the data packets and the end packet";
    EXPECT_EQ(device_->telegrams.size(), frames) << "data of a gap is used all the same";
  }
}

TEST_F(TelegramReceptionTest, FramesBetweenReadsAndAcrossPackets) {
  // With a 10 ms cyclic period, 100 ms of simulated time yields ten float telegrams from node 21.
  flowmeter_->SetCyclicPeriodMs(10);
  Advance(100);
  ASSERT_EQ(ReceiveTelegrams(*device_), 0);
  ASSERT_EQ(device_->telegrams.size(), 10u);
  for (const TelegramRecord& record : device_->telegrams) {
    EXPECT_EQ(record.type, QVL_TELEGRAM_FLOAT_TIMESTAMP);
    EXPECT_EQ(record.node, 21);
    EXPECT_EQ(record.valid, 1);
    // Time stamps were never turned on for this device, so no record carries an adapter stamp.
    EXPECT_FALSE(record.hasAdapterTimestamp);
  }
  // Ten frames need more bytes than three 62-byte packets hold, so the read needs at least four
  // data packets.
  EXPECT_GT(Protocol().DataReads(), 3) << "the frames ran over several packets";

  EXPECT_EQ(ReceiveTelegrams(*device_), 0) << "once per cycle";
  EXPECT_EQ(device_->telegrams.size(), 10u);

  device_->receivedThisCycle = 0;
  // 30 ms at a 10 ms period yields three telegrams, and they replace the ten from the earlier
  // read.
  Advance(30);
  ASSERT_EQ(ReceiveTelegrams(*device_), 0);
  EXPECT_EQ(device_->telegrams.size(), 3u) << "the list holds this read's telegrams only";

  device_->receivedThisCycle = 0;
  ASSERT_EQ(ReceiveTelegrams(*device_), 0);
  EXPECT_TRUE(device_->telegrams.empty()) << "an end-only read empties the list";

  // After the stop, three telegrams wait on the bus and the cycle flag is cleared, yet no data
  // packet is read. The reception-stopped flag alone blocks the read.
  ASSERT_EQ(device_->StopCircularBuffer(), 0);
  device_->receivedThisCycle = 0;
  Advance(30);
  Protocol().ClearPacketLog();
  EXPECT_EQ(ReceiveTelegrams(*device_), 0);
  EXPECT_EQ(Protocol().DataReads(), 0) << "nothing is read while reception is stopped";
}

TEST_F(TelegramReceptionTest, EscapedBytesArriveUnescaped) {
  // Each of the three special bytes 0xF9, 0xFA and 0xFB appears in the description and in the sub
  // and object number fields, so all of them must be escaped on the bus and restored on reception.
  const std::vector<uint8_t> text = {0xFA, 0xF9, 0xFB, 'x', 0xF9};
  const std::vector<uint8_t> frame = TelegramEncoder::Acyclic(7, 21, 0xFB, 0xF9FA, 0, text);
  Inject(frame);
  ASSERT_EQ(ReceiveTelegrams(*device_), 0);
  ASSERT_EQ(device_->telegrams.size(), 1u);
  const TelegramRecord& record = device_->telegrams[0];
  // raw is compared with the encoder's unescaped frame, so the escape bytes added on the bus must
  // be gone from it.
  EXPECT_EQ(std::vector<uint8_t>(record.raw, record.raw + record.rawLength), frame);
  EXPECT_EQ(record.valid, 1);
  EXPECT_EQ(record.objectNo, 0xF9FA);
  EXPECT_EQ(record.subNo, 0xFB);
  // Checking for null first makes a missing description fail the test instead of crashing the
  // string constructor.
  ASSERT_NE(record.description, nullptr);
  EXPECT_EQ(std::string(record.description), std::string(text.begin(), text.end()));
}

TEST_F(TelegramReceptionTest, StreamParsing) {
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> frames;
  };
  // Escape trace for the second case: F9 01 gives FA, F9 00 gives F9 and F9 02 gives FB, so 12
  // stream bytes become a 9-byte frame. Bytes before a start byte and after an end byte are
  // dropped.
  const Case cases[] = {
      {"padding around a control telegram",
       {0x11, 0xFA, 0x01, 0x00, 0x84, 0xFB, 0x22},
       {{0xFA, 0x01, 0x00, 0x84, 0xFB}}},
      {"escapes",
       {0xFA, 0x00, 0x00, 0x20, 0x05, 0xF9, 0x01, 0xF9, 0x00, 0xF9, 0x02, 0xFB},
       {{0xFA, 0x00, 0x00, 0x20, 0x05, 0xFA, 0xF9, 0xFB, 0xFB}}},
      {"a start byte inside a frame belongs to it", {0xFA, 0x00, 0xFA, 0xFB}, {{0xFA, 0x00, 0xFA, 0xFB}}},
      {"an end byte outside frames is padding",
       {0xFB, 0x00, 0xFA, 0x00, 0x00, 0x84, 0xFB},
       {{0xFA, 0x00, 0x00, 0x84, 0xFB}}},
      {"a frame that does not end is lost",
       {0xFA, 0x00, 0x00, 0x84, 0xFB, 0xFA, 0x00, 0x00},
       {{0xFA, 0x00, 0x00, 0x84, 0xFB}}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each call replaces the telegram list. The empty case expects no frames even though the case
    // before it left one.
    ParseTelegramStream(*device_, c.stream);
    std::vector<std::vector<uint8_t>> frames;
    for (const TelegramRecord& record : device_->telegrams) {
      frames.emplace_back(record.raw, record.raw + record.rawLength);
    }
    EXPECT_EQ(frames, c.frames);
  }
  // The first stream is parsed again to check decoded fields, not just the raw bytes.
  ParseTelegramStream(*device_, {0x11, 0xFA, 0x01, 0x00, 0x84, 0xFB, 0x22});
  ASSERT_EQ(device_->telegrams.size(), 1u);
  EXPECT_EQ(device_->telegrams[0].type, QVL_TELEGRAM_CONTROL);
  EXPECT_EQ(device_->telegrams[0].node, 4);
}

// The adapter's counter runs modulo 0x3FFFFFFF; equal stamps give equal
// extended stamps, only a smaller stamp is a wrap.
TEST_F(TelegramReceptionTest, TimestampExtension) {
  struct Stamp {
    uint32_t raw;
    bool badChecksum;
    // The expected stamp is in the same units as record.adapterTimestamp.
    int64_t expected;  // -1: none
  };
  struct Case {
    const char* what;
    std::vector<Stamp> stamps;
  };
  // Wrap trace: after 0x3FFFFFF0 comes 16, giving 0 + (0x3FFFFFFF - 0x3FFFFFF0) + 16 = 15 + 16 =
  // 31. The smaller-stamp case gives 100 + 0x3FFFFFFF - 300 = 0x3FFFFFFF - 200.
  const Case cases[] = {
      {"first stamp is 0, then the deltas", {{100, false, 0}, {200, false, 100}, {250, false, 150}}},
      {"an unchanged stamp adds nothing", {{100, false, 0}, {200, false, 100}, {200, false, 100}}},
      {"a wrap adds 0x3FFFFFFF", {{0x3FFFFFF0, false, 0}, {16, false, 31}}},
      {"a smaller stamp is a wrap", {{300, false, 0}, {100, false, 0x3FFFFFFF - 200}}},
      {"a stamp above 30 bits is ignored", {{100, false, 0}, {0x40000000, false, -1}, {150, false, 50}}},
      {"a bad checksum gets no stamp and does not advance", {{100, false, 0}, {900, true, -1}, {150, false, 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both fields are reset per case. With no previous raw stamp, the first stamp of a case
    // extends to 0.
    device_->timestampTotal = 0;
    device_->lastRawTimestamp = kNoRawTimestamp;
    for (const Stamp& s : c.stamps) {
      FrameOptions options;
      options.hasAdapterStamp = true;
      options.adapterStamp = s.raw;
      options.corruptChecksum = s.badChecksum;
      std::vector<uint8_t> frame = TelegramEncoder::Float(21, 0, 1.5f, options);
      TelegramRecord record{};
      DecodeTelegram(frame, record);
      // ExtendTimestamp runs on a record that has already been decoded, the same order reception
      // uses. It takes the frame itself to find the adapter's stamp.
      ExtendTimestamp(frame, *device_, record);
      EXPECT_EQ(record.adapterTimestamp, s.expected);
      EXPECT_EQ(record.hasAdapterTimestamp, s.expected >= 0 ? 1 : 0);
    }
  }
}

TEST_F(TelegramReceptionTest, AdapterStampsOnTheBus) {
  // Stamps are switched on before the flush, so every telegram read afterwards carries one.
  ASSERT_EQ(device_->SetTimestamp(true), 0);
  ASSERT_EQ(device_->FlushDataPipe(), 0);
  // The library side uses CRC-16 with token 2 and then logs in; the transmission cases show that a
  // telegram is not sent otherwise.
  device_->checksumAlgorithm = QVL_CHECKSUM_CRC_16;
  device_->token = 2;
  LogIn();
  flowmeter_->SetCyclicPeriodMs(10);
  Advance(10);
  ASSERT_EQ(ReceiveTelegrams(*device_), 0);
  // The first read drains the single telegram from the first 10 ms, so the next read starts with
  // three cyclic telegrams, followed by the request and its response.
  device_->receivedThisCycle = 0;
  Advance(30);
  // A request and its response go over the bus in the same millisecond.
  AcyclicRequest request{};
  request.type = QVL_TELEGRAM_ACYCLIC_REQUEST;
  request.objectNo = 1056;
  request.subNo = 13;
  request.controlByte = 0xC0;
  ASSERT_EQ(device_->SendAcyclicTelegram(request), 0);
  ASSERT_EQ(ReceiveTelegrams(*device_), 0);
  std::vector<int64_t> stamps;
  std::vector<int32_t> types;
  for (const TelegramRecord& record : device_->telegrams) {
    ASSERT_EQ(record.hasAdapterTimestamp, 1);
    stamps.push_back(record.adapterTimestamp);
    types.push_back(record.type);
  }
  ASSERT_EQ(types, (std::vector<int32_t>{0, 0, 0, 5, 6}));
  // The cyclic period is 10 ms, and stamps are in microseconds, so consecutive cyclic telegrams
  // differ by 10000.
  EXPECT_EQ(stamps[1] - stamps[0], 10000) << "microseconds";
  EXPECT_EQ(stamps[2] - stamps[1], 10000);
  EXPECT_GE(stamps[3], stamps[2]);
  EXPECT_EQ(stamps[4], stamps[3]) << "same millisecond, same stamp";
}

TEST_F(TelegramReceptionTest, ReadsThatDoNotEnd) {
  // With endlessData the adapter never sends the packet with the end flag. The read stops after
  // kMaxPacketsPerRead packets and returns 100907, but still marks the cycle as read.
  Protocol().Faults().endlessData = true;
  InjectPackets(2);
  EXPECT_EQ(ReceiveTelegrams(*device_), 100907) << "a stuck adapter";
  EXPECT_EQ(Protocol().DataReads(), kMaxPacketsPerRead);
  EXPECT_EQ(device_->receivedThisCycle, 1);
  EXPECT_FALSE(device_->telegrams.empty()) << "the complete frames read so far are kept";

  Protocol().Faults().endlessData = false;
  int failed = 0;
  // Only data-pipe reads fail, and each failure is counted. The read gives up after the fifth and
  // returns 0.
  Protocol().Faults().transferFault = [&failed](AdapterPipe pipe, const uint8_t*) {
    if (pipe != AdapterPipe::Data) return UsbResult::Ok;
    ++failed;
    return UsbResult::Io;
  };
  device_->receivedThisCycle = 0;
  EXPECT_EQ(ReceiveTelegrams(*device_), 0) << "five failed reads end the read without a code";
  EXPECT_EQ(failed, 5);
}

TEST_F(TelegramReceptionTest, BroadcastTextQueries) {
  // The test comments show that type 7 is a broadcast and type 6 a response. Only the first record
  // has both a broadcast type and description text.
  Inject(TelegramEncoder::Acyclic(7, 21, 0, 1, 0, Text("Flashing done")));
  Inject(TelegramEncoder::Acyclic(7, 21, 0, 1, 11, {}));              // no description
  Inject(TelegramEncoder::Acyclic(6, 21, 0, 1, 0, Text("BOOTLDR")));  // a response, not a broadcast
  ASSERT_EQ(ReceiveTelegrams(*device_), 0);
  ASSERT_EQ(device_->telegrams.size(), 3u);
  // A query matches any substring of a broadcast's description. The empty text matches as long as
  // some broadcast has a description, and a query longer than the description never matches.
  const std::pair<const char*, bool> cases[] = {
      {"Flashing", true}, {"Flashing done", true}, {"done", true},
      {"", true},         {"BOOTLDR", false},      {"Flashing done!", false},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(ContainsBroadcastText(*device_, text), expected) << text;
  // Removing the first record leaves a broadcast without a description and a response, so even the
  // empty text finds nothing.
  device_->telegrams.erase(device_->telegrams.begin());
  EXPECT_FALSE(ContainsBroadcastText(*device_, "")) << "only broadcasts with a description";
}

}  // namespace
}  // namespace quorvel::testing
