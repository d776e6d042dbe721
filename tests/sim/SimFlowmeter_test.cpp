/*
 * Tests SimFlowmeter by attaching a do-nothing Requester to a TlxBus, encoding acyclic requests
 * with TelegramEncoder, and decoding the bus log back into records filtered by sender and telegram
 * type. Exchange clears the log, sends, and expects exactly one response at once, so it only fits
 * cases where the meter answers during Transmit with no response delay. Tests of timed behaviour
 * (cyclic flow telegrams, delayed responses, calibration, restarts) move the bus clock forward
 * with Run to absolute ticks taken from NowMs. Each test builds a new fixture, so meter settings
 * and stored objects start from defaults.
 */
#include "sim/SimFlowmeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "telegram/TelegramDecoder.h"
#include "telegram/TelegramEncoder.h"

namespace quorvel {
namespace {

// The adapter's place on the bus: only a sender of requests.
class Requester : public TlxBusNode {
 public:
  // Frames reaching the adapter are dropped; the tests read traffic from the bus log instead.
  void OnFrame(const std::vector<uint8_t>&, uint32_t) override {}
};

// Sender token placed in every request and broadcast the adapter transmits.
constexpr uint8_t kAdapterToken = 2;

// A readable object: objectNo and subNo address it, size is the byte count a read must return and
// the length of the test write, and access decides which write result the write test expects.
struct Parameter {
  uint16_t objectNo;
  uint8_t subNo;
  size_t size;
  ObjectAccess access;
};

constexpr ObjectAccess RW = ObjectAccess::kReadWrite;
constexpr ObjectAccess RO = ObjectAccess::kReadOnly;

// The operator program's parameters (without the calibration command) and the
// identity values of a stream header, with the sizes they are read with.
const std::vector<Parameter> kParameters = {
    {33175, 33, 1, RW},
    {33181, 33, 4, RW},
    {1080, 13, 4, RO},
    {33131, 33, 4, RW},
    {33018, 33, 1, RW},
    {33128, 33, 4, RW},
    {33019, 33, 2, RW},
    {33139, 33, 1, RW},
    {33129, 33, 4, RW},
    {33130, 33, 4, RW},
    {33132, 33, 4, RW},
    {33097, 33, 1, RW},
    {33098, 33, 1, RW},
    {33150, 33, 4, RW},
    {33096, 33, 1, RW},
    {42403, 33, 9, RW},
    {33137, 33, 1, RW},
    {33162, 33, 4, RW},
    {42406, 33, 9, RW},
    {33110, 33, 1, RO},
    {33111, 33, 1, RO},
    {33112, 33, 4, RO},
    {32515, 33, 16, RO},
    {33115, 33, 28, RO},
    {15244, 29, 24, RO},
    {42099, 33, 1, RW},
    {10050, 33, 1, RW},
    {10048, 33, 4, RW},
    {10055, 33, 4, RW},
    {42425, 33, 9, RW},
    {10044, 33, 1, RW},
    {42429, 33, 8, RW},
    {42430, 33, 8, RW},
    {10032, 33, 4, RW},
    {10052, 33, 1, RW},
    {10047, 33, 4, RW},
    {10065, 33, 4, RW},
    {42192, 33, 1, RW},
    {10072, 33, 4, RW},
    {42433, 33, 9, RW},
    {32518, 29, 10, RO},
    {42497, 33, 1, RW},
    {38351, 33, 1, RW},
    {42206, 33, 1, RW},
    {32391, 33, 7, RW},
    {32389, 33, 4, RW},
    {42202, 33, 1, RW},
    {42198, 33, 1, RW},
    {32383, 33, 7, RW},
    {32381, 33, 4, RW},
    {1056, 13, 4, RO},
    {1062, 13, 4, RO},
    {1063, 13, 4, RO},
    {1068, 13, 4, RO},
    {1072, 13, 4, RO},
    {1073, 13, 4, RO},
    {1075, 13, 4, RO},
    {1076, 13, 4, RO},
    {1077, 13, 4, RO},
    {1078, 13, 4, RO},
    {1079, 13, 4, RO},
    {1089, 13, 4, RO},
    {1090, 13, 4, RO},
    {32259, 29, 4, RO},
    // identity values of a stream header
    {32519, 33, 10, RO},
    {32521, 29, 10, RO},
    {32516, 29, 4, RO},
};

// The decoder's return value is discarded; callers judge the outcome by record fields such as
// valid.
TelegramRecord Decode(const std::vector<uint8_t>& frame) {
  TelegramRecord record;
  DecodeTelegram(frame, record);
  return record;
}

// Copies dataCount bytes starting at kAcyclicDataOffset of the raw frame; a dataCount of 0 gives
// an empty vector. dataCount must not be negative and must stay within raw.
std::vector<uint8_t> DataOf(const TelegramRecord& record) {
  return {record.raw + kAcyclicDataOffset, record.raw + kAcyclicDataOffset + record.dataCount};
}

// Reads the first four bytes as a float in host byte order, so the vector must hold at least four
// bytes.
float FloatOf(const std::vector<uint8_t>& bytes) {
  float value = 0;
  std::memcpy(&value, bytes.data(), 4);
  return value;
}

class SimFlowmeterTest : public ::testing::Test {
 protected:
  // The adapter must be attached before any Send so its frames reach the bus. The destructor body
  // runs before the members are destroyed, so the adapter is detached while the bus still exists.
  SimFlowmeterTest() { bus.Attach(&adapter); }
  ~SimFlowmeterTest() override { bus.Detach(&adapter); }

  // options passes through to the encoder, which lets a test send a frame with a corrupted
  // checksum.
  void Send(uint8_t control, uint16_t objectNo, uint8_t subNo, const std::vector<uint8_t>& data = {},
            const FrameOptions& options = {}) {
    bus.Transmit(&adapter, TelegramEncoder::Acyclic(kTelegramAcyclicRequest, kAdapterToken, subNo, objectNo, control,
                                                    data, options));
  }

  // Everything the flowmeter sent since the log was last cleared.
  std::vector<TelegramRecord> FromMeter() const {
    // Keeps only frames whose sender pointer is the meter, so the adapter's own requests in the
    // log are skipped.
    std::vector<TelegramRecord> records;
    for (const BusFrame& frame : bus.Log()) {
      if (frame.sender == &meter) records.push_back(Decode(frame.bytes));
    }
    return records;
  }

  std::vector<TelegramRecord> FromMeterOfType(int32_t type) const {
    std::vector<TelegramRecord> records;
    for (const TelegramRecord& r : FromMeter()) {
      if (r.type == type) records.push_back(r);
    }
    return records;
  }

  // Sends one request and returns the one response it got at once.
  TelegramRecord Exchange(uint8_t control, uint16_t objectNo, uint8_t subNo, const std::vector<uint8_t>& data = {}) {
    // Clearing first means only the answer to this request is counted; the trace message names the
    // object if zero or several responses came.
    bus.ClearLog();
    Send(control, objectNo, subNo, data);
    std::vector<TelegramRecord> responses = FromMeterOfType(kTelegramAcyclicResponse);
    EXPECT_EQ(responses.size(), 1u) << objectNo << "/" << int{subNo};
    // An empty default record is returned when nothing came, so later checks fail rather than read
    // out of range.
    return responses.empty() ? TelegramRecord{} : responses.front();
  }

  // Members are built in declaration order: the bus exists before the constructor attaches the
  // adapter and before the meter is given a reference to it.
  TlxBus bus{1000};
  Requester adapter;
  SimFlowmeter meter{bus};
};

// Each table entry must come back from kDefaultNode, echoing its object and sub number, with OK
// and exactly size data bytes.
TEST_F(SimFlowmeterTest, AnswersEveryParameterReadWithAValueOfItsSize) {
  for (const Parameter& p : kParameters) {
    SCOPED_TRACE(std::to_string(p.objectNo) + "/" + std::to_string(p.subNo));
    TelegramRecord response = Exchange(kControlRead, p.objectNo, p.subNo);
    EXPECT_TRUE(response.valid);
    EXPECT_EQ(response.node, SimFlowmeter::kDefaultNode);
    EXPECT_EQ(response.objectNo, p.objectNo);
    EXPECT_EQ(response.subNo, p.subNo);
    EXPECT_EQ(response.controlByte, kResponseOk);
    EXPECT_EQ(response.dataCount, static_cast<int32_t>(p.size));
  }
  // The program reads character 7 of the identity to find the status output.
  EXPECT_EQ(meter.ObjectValue(32518, 29)->at(7), 'S');
}

// The test pattern depends on the object number. For 33175, 33175 % 7 is 2, so the bytes are 0x32,
// 0x33 and so on. A writable object must accept it with an empty OK response and read it back. One
// extra byte must be refused, and the stored value must remain the pattern. A read-only object
// must refuse the write and keep its earlier value; kObjectFlowVelocity and kObjectOperatingTime
// are skipped in that check.
TEST_F(SimFlowmeterTest, WrittenSettingsReadBackAndRefusedWritesChangeNothing) {
  for (const Parameter& p : kParameters) {
    SCOPED_TRACE(std::to_string(p.objectNo) + "/" + std::to_string(p.subNo));
    const std::vector<uint8_t> before = *meter.ObjectValue(p.objectNo, p.subNo);
    std::vector<uint8_t> pattern(p.size);
    for (size_t i = 0; i < p.size; ++i) pattern[i] = static_cast<uint8_t>(0x30 + i + p.objectNo % 7);

    TelegramRecord written = Exchange(kControlWrite, p.objectNo, p.subNo, pattern);
    if (p.access == RW) {
      EXPECT_EQ(written.controlByte, kResponseOk);
      EXPECT_EQ(written.dataCount, 0);
      EXPECT_EQ(DataOf(Exchange(kControlRead, p.objectNo, p.subNo)), pattern);
      // one byte too many is a write of the wrong length
      pattern.push_back(0);
      EXPECT_EQ(Exchange(kControlWrite, p.objectNo, p.subNo, pattern).controlByte, kResponseWrongLength);
      pattern.pop_back();
      EXPECT_EQ(*meter.ObjectValue(p.objectNo, p.subNo), pattern);
    } else if (p.objectNo != kObjectFlowVelocity && p.objectNo != kObjectOperatingTime) {
      EXPECT_EQ(written.controlByte, kResponseReadOnly);
      EXPECT_EQ(written.dataCount, 0);
      EXPECT_EQ(DataOf(Exchange(kControlRead, p.objectNo, p.subNo)), before);
    }
  }
}

// Each failure gets its own control byte and carries no data. A write with no data to a known
// object is a length error, not an unsupported one. A write to the calibration command is refused
// as read-only.
TEST_F(SimFlowmeterTest, RequestsItCannotServeGetErrorControlBytes) {
  struct Case {
    uint8_t control;
    uint16_t objectNo;
    uint8_t subNo;
    std::vector<uint8_t> data;
    uint8_t expected;
  };
  const std::vector<Case> cases = {
      {kControlRead, 4242, 33, {}, kResponseNotSupported},
      {kControlRead, 33175, 34, {}, kResponseNotSupported},  // known object, other sub number
      {kControlWrite, 4242, 33, {1}, kResponseNotSupported},
      {kControlWrite, 33175, 33, {}, kResponseWrongLength},
      {kControlWrite, kObjectCalibrationCommand, 13, {}, kResponseReadOnly},
      {0x42, 33175, 33, {}, kResponseBadControl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.objectNo) + " control " + std::to_string(c.control));
    TelegramRecord response = Exchange(c.control, c.objectNo, c.subNo, c.data);
    EXPECT_EQ(response.controlByte, c.expected);
    EXPECT_EQ(response.dataCount, 0);
  }
  // After RemoveObject, an object that was answered before is reported as not supported.
  meter.RemoveObject(10047, 33);  // a device without the low-flow delay
  EXPECT_EQ(Exchange(kControlRead, 10047, 33).controlByte, kResponseNotSupported);
}

TEST_F(SimFlowmeterTest, IgnoresRequestsWithABadChecksumAndItsOwnFrames) {
  FrameOptions corrupt;
  corrupt.corruptChecksum = true;
  // This corrupted request is sent before the log is cleared, so only the later valid request is
  // counted below.
  Send(kControlRead, 33175, 33, {}, corrupt);
  // A request the flowmeter itself puts on the bus is not one to answer.
  meter.QueueAfterNextRequest(
      TelegramEncoder::Acyclic(kTelegramAcyclicRequest, 21, 33, 33128, kControlRead, std::vector<uint8_t>{}));
  bus.ClearLog();
  Send(kControlRead, 33175, 33);
  std::vector<TelegramRecord> responses = FromMeterOfType(kTelegramAcyclicResponse);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].objectNo, 33175);
}

TEST_F(SimFlowmeterTest, SendsFlowTelegramsAtTheCyclicRate) {
  struct Case {
    uint32_t periodMs;
    size_t perSecond;
  };
  // Over 1000 ms the default period gives 100 telegrams and 25 ms gives 40, so the count is 1000
  // divided by the period. A period of 0 turns the telegrams off.
  for (const Case c : {Case{SimFlowmeter::kDefaultCyclicPeriodMs, 100}, Case{25, 40}, Case{0, 0}}) {
    SCOPED_TRACE(c.periodMs);
    meter.SetCyclicPeriodMs(c.periodMs);
    bus.ClearLog();
    const uint32_t start = bus.NowMs();
    bus.Run(start + 1000);
    std::vector<TelegramRecord> flow = FromMeterOfType(kTelegramFloatTimestamp);
    ASSERT_EQ(flow.size(), c.perSecond);
    for (size_t i = 0; i < flow.size(); ++i) {
      EXPECT_TRUE(flow[i].valid);
      EXPECT_EQ(flow[i].node, 21);
      if (i > 0) {
        // Consecutive device timestamps must differ by exactly the configured period.
        EXPECT_EQ(flow[i].deviceTimestamp - flow[i - 1].deviceTimestamp, c.periodMs);
      }
      // about 1 l/s through a 25 mm pipe, in m³/s
      EXPECT_GT(flow[i].floatValue, 0.0005f);
      EXPECT_LT(flow[i].floatValue, 0.0015f);
    }
  }
}

TEST_F(SimFlowmeterTest, FlowValueVariesSlowlyAndFollowsTheSettings) {
  const uint32_t t = bus.NowMs();
  // FlowValue is a pure function of the tick. Values 10 ms apart must be almost equal, and values
  // 15 s apart must differ.
  const float a = meter.FlowValue(t + 10'000), b = meter.FlowValue(t + 10'010), c = meter.FlowValue(t + 25'000);
  EXPECT_NE(a, c);
  EXPECT_LT(std::abs(a - b), 0.00001f);
  meter.StoreObject(33137, 33, {1});  // reverse flow direction
  // A stored direction byte of 1 flips only the sign, so the value at the same tick is exactly -a.
  EXPECT_FLOAT_EQ(meter.FlowValue(t + 10'000), -a);
  meter.StoreObject(33137, 33, {0});
  meter.StoreObject(33018, 33, {2});  // size from the table: 50 mm instead of 25 mm
  meter.StoreObject(33019, 33, {0xF4, 0x01});
  // Doubling the pipe size quadruples the cross-section, (50/25)² = 4, so the same tick must give
  // four times the flow.
  EXPECT_NEAR(meter.FlowValue(t + 10'000), 4 * a, 1e-6);
}

TEST_F(SimFlowmeterTest, CalibrationAnnouncesItsDelayAndDeliversTheResponseAfterIt) {
  meter.SetCalibrationDelayMs(3000);
  // Cyclic telegrams are off so that the only broadcast in the log is the calibration result.
  meter.SetCyclicPeriodMs(0);
  const uint32_t start = bus.NowMs();
  // Reading the command starts calibration. The immediate answer is a delayed-response
  // announcement carrying the 3000 ms wait.
  TelegramRecord announcement = Exchange(kControlRead, kObjectCalibrationCommand, 13);
  EXPECT_EQ(announcement.controlByte, kResponseDelayed);
  EXPECT_EQ(announcement.delay, 3000);

  // One millisecond before the delay has passed there is no broadcast, and the stored result is
  // still 0.
  bus.Run(start + 2999);
  EXPECT_TRUE(FromMeterOfType(kTelegramBroadcast).empty());
  EXPECT_EQ(FloatOf(*meter.ObjectValue(kObjectCalibrationResult, 13)), 0.0f);

  // At exactly start + 3000 a single broadcast marked as a delayed response arrives. Its first
  // data byte is OK, and the calibration result has been stored by then.
  bus.Run(start + 3000);
  std::vector<TelegramRecord> broadcasts = FromMeterOfType(kTelegramBroadcast);
  ASSERT_EQ(broadcasts.size(), 1u);
  EXPECT_TRUE(broadcasts[0].isDelayedResponse);
  EXPECT_TRUE(broadcasts[0].valid);
  EXPECT_EQ(broadcasts[0].objectNo, kObjectCalibrationCommand);
  EXPECT_EQ(broadcasts[0].subNo, 13);
  EXPECT_EQ(DataOf(broadcasts[0]).at(0), kResponseOk);
  EXPECT_NE(FloatOf(*meter.ObjectValue(kObjectCalibrationResult, 13)), 0.0f);
}

TEST_F(SimFlowmeterTest, DelayedResponsesComeAfterTheDelayWithoutFlowTelegramsInBetween) {
  meter.SetResponseDelayMs(35);
  // A 5 ms step puts the request between two flow telegrams, so a flow telegram would fall inside
  // the 35 ms wait if it were not held back.
  bus.Run(bus.NowMs() + 5);  // between two flow telegrams
  bus.ClearLog();
  const uint32_t sent = bus.NowMs();
  Send(kControlRead, 33175, 33);
  bus.Run(sent + 34);
  // After 34 ms the meter has sent nothing at all, not even flow telegrams.
  EXPECT_TRUE(FromMeter().empty());
  bus.Run(sent + 60);
  std::vector<TelegramRecord> traffic = FromMeter();
  ASSERT_GE(traffic.size(), 2u);
  EXPECT_EQ(traffic[0].type, kTelegramAcyclicResponse);
  // Index 1 because log entry 0 is the adapter's own request; the response goes out exactly 35 ms
  // after it.
  EXPECT_EQ(bus.Log()[1].tickMs, sent + 35);
  EXPECT_EQ(traffic[1].type, kTelegramFloatTimestamp);
}

TEST_F(SimFlowmeterTest, ScriptedFramesGoBetweenTheNextRequestAndItsResponseOnce) {
  const std::vector<uint8_t> cyclic = TelegramEncoder::Float(5, 0, 1.0f);
  const std::vector<uint8_t> control = TelegramEncoder::Control(7);
  // Queued frames are released once, by the next request, in queue order.
  meter.QueueAfterNextRequest(cyclic);
  meter.QueueAfterNextRequest(control);
  for (int round = 0; round < 2; ++round) {
    bus.ClearLog();
    Send(kControlRead, 33175, 33);
    std::vector<BusFrame> log = bus.Log();
    std::vector<uint8_t> types;
    for (const BusFrame& f : log) types.push_back(static_cast<uint8_t>(Decode(f.bytes).type));
    if (round == 0) {
      // In round 0 the two queued frames come between the request and its response, with the float
      // frame first. In round 1 the queue is empty, so only the request and its response appear.
      EXPECT_EQ(types, (std::vector<uint8_t>{5, 1, 4, 6}));
      EXPECT_EQ(log[1].bytes, cyclic);
    } else {
      EXPECT_EQ(types, (std::vector<uint8_t>{5, 6}));
    }
  }
}

TEST_F(SimFlowmeterTest, ResponseFaultsAffectTheCountedResponsesOnly) {
  // The two counters are separate. Dropped requests get no frame at all and do not use up the
  // corrupt count.
  meter.CorruptResponses(1);
  meter.DropResponses(2);
  // Dropped requests are not answered at all; the corrupt count waits for a response.
  for (int i = 0; i < 2; ++i) {
    bus.ClearLog();
    Send(kControlRead, 33175, 33);
    EXPECT_TRUE(FromMeter().empty());
  }
  // The third request gets the single corrupted response, and the fourth is valid again.
  EXPECT_FALSE(Exchange(kControlRead, 33175, 33).valid);
  EXPECT_TRUE(Exchange(kControlRead, 33175, 33).valid);

  // kAlways keeps the fault on for every response until the counter is set again.
  meter.CorruptResponses(SimFlowmeter::kAlways);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Exchange(kControlRead, 33175, 33).valid);
  meter.CorruptResponses(0);
  meter.DropResponses(SimFlowmeter::kAlways);
  bus.ClearLog();
  Send(kControlRead, 33175, 33);
  // With dropping set to kAlways, requests for different objects all go unanswered.
  Send(kControlRead, 33128, 33);
  EXPECT_TRUE(FromMeter().empty());
}

TEST_F(SimFlowmeterTest, CrcModeSignsEveryFrameWithACrc) {
  meter.SetUseCrc(true);
  // Running 10 ms makes the meter send a flow telegram before the request. Both it and the
  // response must use CRC16 and decode as valid.
  bus.Run(bus.NowMs() + 10);
  Send(kControlRead, 33175, 33);
  std::vector<TelegramRecord> traffic = FromMeter();
  ASSERT_EQ(traffic.size(), 2u);
  for (const TelegramRecord& r : traffic) {
    EXPECT_EQ(r.checksumKind, kChecksumCrc16);
    EXPECT_TRUE(r.valid);
  }
}

TEST_F(SimFlowmeterTest, WarmstartSilencesTheDeviceUntilItMeasuresAgain) {
  meter.SetRestartMs(200);
  const uint32_t start = bus.NowMs();
  // A warmstart broadcast puts the meter into restart at once, before any Run.
  bus.Transmit(&adapter, TelegramEncoder::Acyclic(kTelegramBroadcast, kAdapterToken, 1, 1, kBroadcastRequestWarmstart,
                                                  std::vector<uint8_t>{}));
  EXPECT_TRUE(meter.Restarting());
  // While restarting, the meter sends no response to this request. By start + 199 the only meter
  // frame is the warmstart notice.
  Send(kControlRead, 33175, 33);  // unanswered while restarting
  bus.Run(start + 199);
  std::vector<TelegramRecord> traffic = FromMeter();
  ASSERT_EQ(traffic.size(), 1u);
  EXPECT_STREQ(traffic[0].description, "warmstart is running");

  // By start + 230 the meter has announced measuring mode and flow telegrams have started again,
  // and it answers requests once more.
  bus.Run(start + 230);
  traffic = FromMeter();
  ASSERT_GE(traffic.size(), 3u);
  EXPECT_STREQ(traffic[1].description, "switch measureing mode on");
  EXPECT_EQ(traffic[2].type, kTelegramFloatTimestamp);
  EXPECT_FALSE(meter.Restarting());
  EXPECT_EQ(Exchange(kControlRead, 33175, 33).controlByte, kResponseOk);
}

TEST_F(SimFlowmeterTest, BroadcastsSwitchMeasuringAndAreHandledOnlyWithAValidChecksum) {
  auto broadcast = [&](uint8_t code, bool corrupt = false) {
    FrameOptions options;
    options.corruptChecksum = corrupt;
    bus.Transmit(&adapter, TelegramEncoder::Acyclic(kTelegramBroadcast, kAdapterToken, 0, 1, code,
                                                    std::vector<uint8_t>{}, options));
  };
  auto flowTelegramsInNext = [&](uint32_t ms) {
    bus.ClearLog();
    bus.Run(bus.NowMs() + ms);
    return FromMeterOfType(kTelegramFloatTimestamp).size();
  };
  // A corrupted broadcast is ignored, so 100 ms still brings 10 flow telegrams.
  broadcast(kBroadcastMeasuringOff, true);
  EXPECT_EQ(flowTelegramsInNext(100), 10u);
  // A valid measuring-off stops the flow telegrams, but acyclic requests are still answered.
  broadcast(kBroadcastMeasuringOff);
  EXPECT_FALSE(meter.Measuring());
  EXPECT_EQ(flowTelegramsInNext(100), 0u);
  EXPECT_EQ(Exchange(kControlRead, 33175, 33).controlByte, kResponseOk);  // still answers
  broadcast(kBroadcastMeasuringOn);
  EXPECT_EQ(flowTelegramsInNext(100), 10u);

  // A nonzero value is stored first so the error reset can be seen clearing all four bytes.
  meter.StoreObject(1077, 13, {1, 0, 0, 0});
  broadcast(kBroadcastResetErrors);
  EXPECT_EQ(*meter.ObjectValue(1077, 13), std::vector<uint8_t>(4, 0));
}

TEST_F(SimFlowmeterTest, StatusInputBroadcastsCarryTheirText) {
  // Each call sends one broadcast straight away without a Run. Its text is "Son" or "Soff",
  // depending on the flag.
  meter.SendStatusInput(true);
  meter.SendStatusInput(false);
  std::vector<TelegramRecord> traffic = FromMeter();
  ASSERT_EQ(traffic.size(), 2u);
  for (const TelegramRecord& r : traffic) {
    EXPECT_EQ(r.objectNo, kObjectStatusInput);
    EXPECT_EQ(r.subNo, kSubStatusInput);
    EXPECT_EQ(r.controlByte, kBroadcastText);
  }
  EXPECT_STREQ(traffic[0].description, "Son");
  EXPECT_STREQ(traffic[1].description, "Soff");
}

TEST_F(SimFlowmeterTest, BootloaderAnswersOnlyItsOwnObjectsUntilARestart) {
  meter.SetRestartMs(50);
  // An object defined for the bootloader is answered only in bootloader mode.
  meter.DefineBootloaderObject(0x7F10, 29, ObjectAccess::kReadOnly, std::vector<uint8_t>(32, 7));
  meter.SetMode(FlowmeterMode::kBootloader);
  bus.ClearLog();
  // In bootloader mode the meter sends nothing unprompted for 100 ms, and a normal object gets no
  // answer.
  bus.Run(bus.NowMs() + 100);
  Send(kControlRead, 33175, 33);
  EXPECT_TRUE(FromMeter().empty());
  EXPECT_EQ(Exchange(kControlRead, 0x7F10, 29).dataCount, 32);

  // A coldstart broadcast followed by the 50 ms restart returns the meter to application mode,
  // where the bootloader object is unsupported again.
  bus.Transmit(&adapter, TelegramEncoder::Acyclic(kTelegramBroadcast, kAdapterToken, 0, 1, kBroadcastRequestColdstart,
                                                  std::vector<uint8_t>{}));
  bus.Run(bus.NowMs() + 50);
  EXPECT_EQ(meter.Mode(), FlowmeterMode::kApplication);
  EXPECT_EQ(Exchange(kControlRead, 33175, 33).controlByte, kResponseOk);
  EXPECT_EQ(Exchange(kControlRead, 0x7F10, 29).controlByte, kResponseNotSupported);
}

TEST_F(SimFlowmeterTest, MemoryIsWrittenAndReadThroughThePointerObjectsInBothModes) {
  const std::vector<uint8_t> address{0xF0, 0x0F, 0x01, 0x00};  // 0x00010FF0, little-endian
  std::vector<uint8_t> chunk(60);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i + 1);

  for (FlowmeterMode mode : {FlowmeterMode::kApplication, FlowmeterMode::kBootloader}) {
    meter.SetMode(mode);
    // Writing the address pointer sets where memory access starts. Each data write stores its
    // bytes and moves the pointer on by their length.
    EXPECT_EQ(Exchange(kControlWrite, kObjectMemoryPointers, kSubAddressPointer, address).controlByte, kResponseOk);
    EXPECT_EQ(Exchange(kControlWrite, kObjectMemoryPointers, kSubDataPointer, chunk).controlByte, kResponseOk);
    EXPECT_EQ(Exchange(kControlWrite, kObjectMemoryPointers, kSubDataPointer, chunk).controlByte, kResponseOk);
    EXPECT_EQ(DataOf(Exchange(kControlRead, kObjectMemoryPointers, kSubAddressPointer)),
              (std::vector<uint8_t>{0x68, 0x10, 0x01, 0x00}));  // moved on by 120 bytes

    EXPECT_EQ(Exchange(kControlWrite, kObjectMemoryPointers, kSubAddressPointer, address).controlByte, kResponseOk);
    // After the pointer is reset, one read returns kMemoryReadChunk bytes: the first chunk
    // followed by the start of the second.
    std::vector<uint8_t> read = DataOf(Exchange(kControlRead, kObjectMemoryPointers, kSubDataPointer));
    ASSERT_EQ(read.size(), kMemoryReadChunk);
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), read.begin()));
    EXPECT_EQ(read[60], 1);  // the second chunk follows the first
    // Byte 119 is the last byte of the second chunk, value 60. The byte after it was never written
    // and still holds the erased value.
    EXPECT_EQ(meter.Memory().Read(0x00010FF0 + 119, 2), (std::vector<uint8_t>{60, DeviceMemory::kErased}));

    // A 2-byte address and an empty data write are both refused as wrong length, in either mode.
    EXPECT_EQ(Exchange(kControlWrite, kObjectMemoryPointers, kSubAddressPointer, {1, 2}).controlByte,
              kResponseWrongLength);
    EXPECT_EQ(Exchange(kControlWrite, kObjectMemoryPointers, kSubDataPointer, {}).controlByte, kResponseWrongLength);
  }
}

TEST_F(SimFlowmeterTest, RequestsFromAnotherThreadWhileTimeRunsAreAllAnswered) {
  constexpr int kRequests = 200;
  // Requests are transmitted from a second thread while the main thread advances the clock 1 ms at
  // a time.
  std::thread requester([&] {
    for (int i = 0; i < kRequests; ++i) Send(kControlRead, 33175, 33);
  });
  for (int step = 0; step < 2000; ++step) bus.Run(bus.NowMs() + 1);
  requester.join();
  // Every one of the 200 requests must have got exactly one response once both threads are done.
  EXPECT_EQ(FromMeterOfType(kTelegramAcyclicResponse).size(), static_cast<size_t>(kRequests));
}

}  // namespace
}  // namespace quorvel
