// The acyclic request, response and test telegram exports on a real slot:
// the order of their guards, what each refusal reports, what a success
// queues, and whole round trips to the simulated flowmeter polled the way
// the operator program polls them.
#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>

#include "device_link/adapters/AdapterLock.h"
#include "device_link/core/LibraryPaths.h"
#include "telegram/Checksum.h"
#include "tests/support/ExportSlot.h"

namespace quorvel::exports {
namespace {

using S = SlotState;

// The status word for a queued request: BUSY together with the bit for which kind of operation was
// requested.
constexpr int32_t kRequestQueued = QVL_ACYCLIC_BUSY | QVL_ACYCLIC_REQUEST_REQUESTED;
constexpr int32_t kCustomQueued = QVL_ACYCLIC_BUSY | QVL_ACYCLIC_CUSTOM_REQUESTED;

AcyclicRequest WithDataCount(int32_t count) {
  // A valid request with only dataCount changed, so that no other field can trip a guard first.
  AcyclicRequest request = Request(33019, 33);
  request.dataCount = count;
  return request;
}

// A read of objectNo/subNo as the raw telegram the adapter transmits.
CustomAcyclicTelegram ReadTelegram(int32_t token, int32_t objectNo, int32_t subNo) {
  // A dataCount of 136 means the whole telegram array. The checksum covers the first six bytes and
  // is stored low byte first in the last two bytes, 134 and 135.
  CustomAcyclicTelegram custom{136, {}};
  uint8_t* t = custom.telegram;
  t[0] = static_cast<uint8_t>(0xA0 + token);
  t[1] = 4;
  t[2] = static_cast<uint8_t>(subNo);
  t[3] = static_cast<uint8_t>(objectNo);
  t[4] = static_cast<uint8_t>(objectNo >> 8);
  t[5] = 0xC0;
  uint16_t crc = Crc16Xmodem(6, t);
  t[134] = static_cast<uint8_t>(crc);
  t[135] = static_cast<uint8_t>(crc >> 8);
  return custom;
}

struct Response {
  int32_t result = 0;
  // -7 cannot come from the export, so a test can see whether a field was written; a pending poll
  // is expected to set all three to 0.
  int32_t delay = -7;
  int32_t controlByte = -7;
  int32_t dataCount = -7;
};

Response Poll() {
  Response r;
  r.result = QVL_AcyclicResponse(0, &r.delay, &r.controlByte, &r.dataCount);
  return r;
}

class AcyclicExports : public ExportSlot {
 protected:
  std::function<int32_t()> Send(AcyclicRequest request) {
    // The request is captured by value, because RunGuards calls the lambda later, after it has
    // brought the slot into the state for that case.
    return [this, request] { return QVL_SendAcyclicRequest(0, &request, OnResult, Context()); };
  }
  std::function<int32_t()> Sequence(int32_t count, std::vector<AcyclicRequest> requests) {
    return [this, count, requests] {
      // An empty list passes nullptr, which lets the "no list" case reach the null-pointer guard.
      return QVL_SendAcyclicSequence(0, count, requests.empty() ? nullptr : requests.data(), 0, OnSequence, Context());
    };
  }
  static std::function<void()> Queued(int32_t word) {
    return [word] { EXPECT_EQ(QVL_AcyclicCommunicationStatus(0), word); };
  }
  // Polls once per worker cycle until the operation is over; counts the polls
  // that found it pending and checks what they handed out.
  Response PollToTheEnd(int& pendingPolls, int limit = 3000) {
    // Cycle runs between polls so that the worker moves the operation forward; after limit polls
    // the test fails and a default Response is returned.
    pendingPolls = 0;
    for (int i = 0; i < limit; ++i) {
      Response r = Poll();
      if (r.result != QVL_ACYCLIC_PENDING) return r;
      ++pendingPolls;
      Cycle();
    }
    ADD_FAILURE() << "the operation never ended";
    return {};
  }
  // The reports of the response export itself.
  std::vector<EventRecord> ResponseReports() const {
    // Keeps only the events whose source is the response export, leaving out the reports of the
    // send exports.
    std::vector<EventRecord> out;
    for (const EventRecord& e : Events()) {
      if (std::string(e.source) == "Quorvel - AcyclicResponse") out.push_back(e);
    }
    return out;
  }
};

TEST_F(AcyclicExports, SendAcyclicRequestGuards) {
  const std::string source = "SendAcyclicRequest";
  auto range = [&](const char* argument, int32_t value) { return OutOfRange(source, argument, value); };
  std::vector<uint8_t> full(128, 0x11);
  // Fields are range-checked in the order objectNo, subNo, controlByte, dataCount, before any
  // state check; the slot's state then gives NOT_READY without a usable adapter, NOT_LOGGED_IN off
  // the bus, on the bus or during a token change, and REQUESTS_PENDING while another operation
  // runs. 65535, 255, 255 and 128 bytes are the largest values accepted.
  RunGuards({
      // The ranges come first, in field order, even without an adapter.
      {"objectNo 65536",
       S::kNoAdapter,
       Send(Request(65536, 33)),
       QVL_OUT_OF_RANGE,
       {QVL_OUT_OF_RANGE, "Quorvel - SendAcyclicRequest", "Value 'objectNo': <65536> is out of range"}},
      {"objectNo -1", S::kLoggedIn, Send(Request(-1, 33)), QVL_OUT_OF_RANGE, range("objectNo", -1)},
      {"objectNo before subNo", S::kLoggedIn, Send(Request(70000, 300)), QVL_OUT_OF_RANGE, range("objectNo", 70000)},
      {"subNo 256", S::kLoggedIn, Send(Request(33019, 256)), QVL_OUT_OF_RANGE, range("subNo", 256)},
      {"subNo -1", S::kNoAdapter, Send(Request(33019, -1)), QVL_OUT_OF_RANGE, range("subNo", -1)},
      {"subNo before controlByte", S::kLoggedIn, Send(Request(33019, 256, 256)), QVL_OUT_OF_RANGE, range("subNo", 256)},
      {"controlByte 256", S::kLoggedIn, Send(Request(33019, 33, 256)), QVL_OUT_OF_RANGE, range("controlByte", 256)},
      {"controlByte -1", S::kLoggedIn, Send(Request(33019, 33, -1)), QVL_OUT_OF_RANGE, range("controlByte", -1)},
      {"dataCount 129", S::kLoggedIn, Send(WithDataCount(129)), QVL_OUT_OF_RANGE, range("dataCount", 129)},
      {"dataCount -1", S::kAcyclicBusy, Send(WithDataCount(-1)), QVL_OUT_OF_RANGE, range("dataCount", -1)},
      {"null request", S::kLoggedIn, [this] { return QVL_SendAcyclicRequest(0, nullptr, OnResult, Context()); },
       QVL_NULL_POINTER, Plain(QVL_NULL_POINTER, source)},
      {"no adapter", S::kNoAdapter, Send(Request(33019, 33)), QVL_ADAPTER_NOT_READY,
       Plain(QVL_ADAPTER_NOT_READY, source)},
      {"open failed", S::kOpenFailed, Send(Request(33019, 33)), QVL_ADAPTER_NOT_READY,
       Plain(QVL_ADAPTER_NOT_READY, source)},
      {"firmware failed", S::kFirmwareFailed, Send(Request(33019, 33)), QVL_ADAPTER_NOT_READY,
       Plain(QVL_ADAPTER_NOT_READY, source)},
      {"off the bus", S::kReadyOffBus, Send(Request(33019, 33)), QVL_ADAPTER_NOT_LOGGED_IN,
       Plain(QVL_ADAPTER_NOT_LOGGED_IN, source)},
      {"not logged in", S::kOnBus, Send(Request(33019, 33)), QVL_ADAPTER_NOT_LOGGED_IN,
       Plain(QVL_ADAPTER_NOT_LOGGED_IN, source)},
      {"token change pending", S::kTokenPending, Send(Request(33019, 33)), QVL_ADAPTER_NOT_LOGGED_IN,
       Plain(QVL_ADAPTER_NOT_LOGGED_IN, source)},
      // A second request: refused and reported, the first one goes on.
      {"second request", S::kAcyclicBusy, Send(Request(33019, 33)), QVL_ACYCLIC_REQUESTS_PENDING,
       Plain(QVL_ACYCLIC_REQUESTS_PENDING, source)},
      {"logged in", S::kLoggedIn, Send(Request(33019, 33)), QVL_OK, kNoReport, Queued(kRequestQueued)},
      {"every field at its limit", S::kLoggedIn, Send(Request(65535, 255, 255, full)), QVL_OK, kNoReport,
       Queued(kRequestQueued)},
  });
}

TEST_F(AcyclicExports, SendAcyclicRequestVeeGuards) {
  const std::string source = "SendAcyclicRequest";
  uint8_t data[129] = {};
  auto vee = [&](int32_t objectNo, int32_t arraySize, const uint8_t* bytes) {
    return [=] { return QVL_SendAcyclicRequest_VEE(0, 5, objectNo, 33, 0xC0, arraySize, bytes); };
  };
  // arraySize is checked before objectNo, and a null data pointer is refused only when arraySize
  // is above 0; size 0 with nullptr is a request without data.
  RunGuards({
      {"arraySize 129", S::kNoAdapter, vee(33019, 129, data), QVL_OUT_OF_RANGE, OutOfRange(source, "arraySize", 129)},
      {"arraySize -1", S::kLoggedIn, vee(33019, -1, data), QVL_OUT_OF_RANGE, OutOfRange(source, "arraySize", -1)},
      {"arraySize before objectNo", S::kLoggedIn, vee(70000, 129, data), QVL_OUT_OF_RANGE,
       OutOfRange(source, "arraySize", 129)},
      {"data missing", S::kLoggedIn, vee(33019, 1, nullptr), QVL_NULL_POINTER, Plain(QVL_NULL_POINTER, source)},
      {"objectNo 65536", S::kLoggedIn, vee(65536, 0, nullptr), QVL_OUT_OF_RANGE, OutOfRange(source, "objectNo", 65536)},
      {"no adapter", S::kNoAdapter, vee(33019, 0, nullptr), QVL_ADAPTER_NOT_READY,
       Plain(QVL_ADAPTER_NOT_READY, source)},
      {"not logged in", S::kOnBus, vee(33019, 2, data), QVL_ADAPTER_NOT_LOGGED_IN,
       Plain(QVL_ADAPTER_NOT_LOGGED_IN, source)},
      {"busy", S::kAcyclicBusy, vee(33019, 2, data), QVL_ACYCLIC_REQUESTS_PENDING,
       Plain(QVL_ACYCLIC_REQUESTS_PENDING, source)},
      // No data and no pointer: a request without data.
      {"no data", S::kLoggedIn, vee(33019, 0, nullptr), QVL_OK, kNoReport, Queued(kRequestQueued)},
      {"128 bytes", S::kLoggedIn, vee(33019, 128, data), QVL_OK, kNoReport, Queued(kRequestQueued)},
  });
}

TEST_F(AcyclicExports, SendAcyclicSequenceGuards) {
  const std::string source = "SendAcyclicSequence";
  const AcyclicRequest good = Request(33019, 33);
  // A count of 0 or less is refused first, even without an adapter, then a null list; after that
  // every request in the list is range-checked, and reported under its field name, before the
  // state is looked at.
  RunGuards({
      {"count 0", S::kNoAdapter, Sequence(0, {}), QVL_INVALID_ARRAY_SIZE, Plain(QVL_INVALID_ARRAY_SIZE, source)},
      {"count -1", S::kLoggedIn, Sequence(-1, {good}), QVL_INVALID_ARRAY_SIZE, Plain(QVL_INVALID_ARRAY_SIZE, source)},
      {"no list", S::kNoAdapter, Sequence(1, {}), QVL_NULL_POINTER, Plain(QVL_NULL_POINTER, source)},
      // Every request is range-tested before anything is queued.
      {"second request out of range", S::kLoggedIn, Sequence(2, {good, Request(33019, 256)}), QVL_OUT_OF_RANGE,
       OutOfRange(source, "subNo", 256)},
      {"out of range, no adapter", S::kNoAdapter, Sequence(2, {good, WithDataCount(129)}), QVL_OUT_OF_RANGE,
       OutOfRange(source, "dataCount", 129)},
      {"out of range, busy", S::kAcyclicBusy, Sequence(1, {Request(65536, 0)}), QVL_OUT_OF_RANGE,
       OutOfRange(source, "objectNo", 65536)},
      {"no adapter", S::kNoAdapter, Sequence(1, {good}), QVL_ADAPTER_NOT_READY, Plain(QVL_ADAPTER_NOT_READY, source)},
      {"not logged in", S::kOnBus, Sequence(1, {good}), QVL_ADAPTER_NOT_LOGGED_IN,
       Plain(QVL_ADAPTER_NOT_LOGGED_IN, source)},
      {"token change pending", S::kTokenPending, Sequence(1, {good}), QVL_ADAPTER_NOT_LOGGED_IN,
       Plain(QVL_ADAPTER_NOT_LOGGED_IN, source)},
      {"busy", S::kAcyclicBusy, Sequence(2, {good, good}), QVL_ACYCLIC_REQUESTS_PENDING,
       Plain(QVL_ACYCLIC_REQUESTS_PENDING, source)},
      {"logged in", S::kLoggedIn, Sequence(2, {good, good}), QVL_OK, kNoReport, Queued(kRequestQueued)},
  });
}

TEST_F(AcyclicExports, ResponseExportsGuards) {
  int32_t a, b, c;
  uint8_t buffer[128];
  auto response = [&](int32_t* delay, int32_t* controlByte, int32_t* dataCount) {
    return [=] { return QVL_AcyclicResponse(0, delay, controlByte, dataCount); };
  };
  auto data = [&](int32_t size, uint8_t* into) { return [=] { return QVL_AcyclicResponseData(0, size, into); }; };
  const std::string source = "AcyclicResponseData";
  // Each out-pointer of the response export is checked for null. With nothing sent, the export
  // returns OK and reports nothing. For the data export, a null buffer is caught before the size,
  // which must be 1 to 128.
  RunGuards({
      {"delay null", S::kNoAdapter, response(nullptr, &b, &c), QVL_NULL_POINTER,
       Plain(QVL_NULL_POINTER, "AcyclicResponse")},
      {"controlByte null", S::kLoggedIn, response(&a, nullptr, &c), QVL_NULL_POINTER,
       Plain(QVL_NULL_POINTER, "AcyclicResponse")},
      {"dataCount null", S::kAcyclicBusy, response(&a, &b, nullptr), QVL_NULL_POINTER,
       Plain(QVL_NULL_POINTER, "AcyclicResponse")},
      {"nothing sent yet", S::kNoAdapter, response(&a, &b, &c), QVL_OK, kNoReport, [] {}},
      {"buffer null", S::kNoAdapter, data(128, nullptr), QVL_NULL_POINTER, Plain(QVL_NULL_POINTER, source)},
      {"buffer null before size", S::kLoggedIn, data(0, nullptr), QVL_NULL_POINTER, Plain(QVL_NULL_POINTER, source)},
      {"size 0", S::kNoAdapter, data(0, buffer), QVL_OUT_OF_RANGE, OutOfRange(source, "arraySize", 0)},
      {"size 129", S::kLoggedIn, data(129, buffer), QVL_OUT_OF_RANGE, OutOfRange(source, "arraySize", 129)},
      {"size -1", S::kLoggedIn, data(-1, buffer), QVL_OUT_OF_RANGE, OutOfRange(source, "arraySize", -1)},
      // The data export does not look at the operation's state.
      {"size 128, busy", S::kAcyclicBusy, data(128, buffer), QVL_OK, kNoReport, [] {}},
  });
}

TEST_F(AcyclicExports, CustomCyclicTelegramGuards) {
  const std::string source = "TEST_SendCustomCyclicTelegram";
  auto send = [](int32_t slot, int32_t mode, int32_t dataCount) {
    return [=] {
      CustomCyclicTelegram telegram{slot, mode, dataCount, {}};
      return TEST_SendCustomCyclicTelegram(0, &telegram);
    };
  };
  auto count = [&](int32_t value) { return OutOfRange(source, "customCyclicTelegram.dataCount", value); };
  auto mode = [&](int32_t value) { return OutOfRange(source, "customCyclicTelegram.mode", value); };
  auto notReady = Plain(QVL_ADAPTER_NOT_READY, source);
  auto testWord = [](int32_t word) { return [word] { EXPECT_EQ(QVL_TestStatus(0), word); }; };
  auto statusInputRequested = [this] { ASSERT_EQ(QVL_SetAdapterStatusInput(0, 1, OnStatusInput, Context()), QVL_OK); };
  // dataCount 0 is refused at once, but the upper limit is the adapter's: with no adapter 61 gives
  // NOT_READY, and with an unready adapter it is out of range. dataCount is checked before mode.
  // Slot 0 feeds telegram A and slot 3 feeds B; sending while A is active keeps ACTIVE and adds
  // PENDING.
  RunGuards({
      {"null record", S::kOnBus, [] { return TEST_SendCustomCyclicTelegram(0, nullptr); }, QVL_NULL_POINTER,
       Plain(QVL_NULL_POINTER, source)},
      {"dataCount 0", S::kNoAdapter, send(0, 5, 0), QVL_OUT_OF_RANGE, count(0)},
      {"dataCount 1, no adapter", S::kNoAdapter, send(0, 5, 1), QVL_ADAPTER_NOT_READY, notReady},
      // The maximum is the adapter's: unknown while none is selected.
      {"dataCount 61, no adapter", S::kNoAdapter, send(0, 5, 61), QVL_ADAPTER_NOT_READY, notReady},
      {"dataCount 61, not ready", S::kFirmwareFailed, send(0, 5, 61), QVL_OUT_OF_RANGE, count(61)},
      {"mode 256, not ready", S::kFirmwareFailed, send(0, 256, 1), QVL_OUT_OF_RANGE, mode(256)},
      {"dataCount before mode", S::kOnBus, send(0, 256, 61), QVL_OUT_OF_RANGE, count(61)},
      {"mode -1", S::kOnBus, send(0, -1, 1), QVL_OUT_OF_RANGE, mode(-1)},
      {"not ready", S::kFirmwareFailed, send(0, 5, 1), QVL_ADAPTER_NOT_READY, notReady},
      {"EZ-USB, dataCount 13", S::kEzUsbReady, send(0, 5, 13), QVL_OUT_OF_RANGE, count(13)},
      {"status input active", S::kStatusInput, send(0, 5, 1), 100622, Plain(100622, source)},
      {"status input requested", S::kOnBus, send(1, 5, 1), 100622, Plain(100622, source), nullptr,
       statusInputRequested},
      {"EZ-USB, dataCount 12", S::kEzUsbReady, send(0, 5, 12), QVL_OK, kNoReport, testWord(QVL_TEST_CYCLIC_A_PENDING)},
      {"slot 3 is B", S::kOnBus, send(3, 255, 60), QVL_OK, kNoReport, testWord(QVL_TEST_CYCLIC_B_PENDING)},
      {"off the bus, mode 0", S::kReadyOffBus, send(0, 0, 1), QVL_OK, kNoReport, testWord(QVL_TEST_CYCLIC_A_PENDING)},
      {"while A is active", S::kCustomCyclic, send(0, 6, 1), QVL_OK, kNoReport,
       testWord(QVL_TEST_CYCLIC_A_ACTIVE | QVL_TEST_CYCLIC_A_PENDING)},
  });
}

TEST_F(AcyclicExports, CustomCyclicTelegramVeeGuards) {
  const std::string source = "TEST_SendCustomCyclicTelegram";
  uint8_t data[61] = {};
  auto vee = [&](int32_t arraySize, const uint8_t* bytes) {
    return [=] { return TEST_SendCustomCyclicTelegram_VEE(0, 0, 5, arraySize, bytes); };
  };
  // arraySize must be 1 to 60 in any state; the EZ-USB limit of 12 is then reported under the
  // record's field name, not arraySize.
  RunGuards({
      {"arraySize 0", S::kOnBus, vee(0, data), QVL_OUT_OF_RANGE, OutOfRange(source, "arraySize", 0)},
      {"arraySize 61", S::kOnBus, vee(61, data), QVL_OUT_OF_RANGE, OutOfRange(source, "arraySize", 61)},
      {"arraySize -1", S::kNoAdapter, vee(-1, data), QVL_OUT_OF_RANGE, OutOfRange(source, "arraySize", -1)},
      {"data missing", S::kOnBus, vee(1, nullptr), QVL_NULL_POINTER, Plain(QVL_NULL_POINTER, source)},
      {"EZ-USB, 13 bytes", S::kEzUsbReady, vee(13, data), QVL_OUT_OF_RANGE,
       OutOfRange(source, "customCyclicTelegram.dataCount", 13)},
      {"no adapter", S::kNoAdapter, vee(1, data), QVL_ADAPTER_NOT_READY, Plain(QVL_ADAPTER_NOT_READY, source)},
      {"60 bytes", S::kOnBus, vee(60, data), QVL_OK, kNoReport,
       [] { EXPECT_EQ(QVL_TestStatus(0), QVL_TEST_CYCLIC_A_PENDING); }},
  });
}

TEST_F(AcyclicExports, CustomAcyclicTelegramGuards) {
  const std::string source = "TEST_SendCustomAcyclicTelegram";
  auto send = [this](int32_t dataCount) {
    return [this, dataCount] {
      CustomAcyclicTelegram custom = ReadTelegram(2, 33019, 33);
      custom.dataCount = dataCount;
      return TEST_SendCustomAcyclicTelegram(0, &custom, OnResult, Context());
    };
  };
  uint8_t data[136] = {};
  auto vee = [&](int32_t arraySize, const uint8_t* bytes) {
    return [=] { return TEST_SendCustomAcyclicTelegram_VEE(0, arraySize, bytes); };
  };
  // Only a dataCount of exactly 136 is accepted: 135 and 137 are both refused, and the VEE twin
  // reports the same limit as arraySize.
  RunGuards({
      {"null record", S::kLoggedIn, [] { return TEST_SendCustomAcyclicTelegram(0, nullptr, nullptr, 0); },
       QVL_NULL_POINTER, Plain(QVL_NULL_POINTER, source)},
      {"dataCount 135", S::kNoAdapter, send(135), QVL_OUT_OF_RANGE,
       OutOfRange(source, "customAcyclicTelegram.dataCount", 135)},
      {"dataCount 137", S::kLoggedIn, send(137), QVL_OUT_OF_RANGE,
       OutOfRange(source, "customAcyclicTelegram.dataCount", 137)},
      {"no adapter", S::kNoAdapter, send(136), QVL_ADAPTER_NOT_READY, Plain(QVL_ADAPTER_NOT_READY, source)},
      {"not logged in", S::kOnBus, send(136), QVL_ADAPTER_NOT_LOGGED_IN, Plain(QVL_ADAPTER_NOT_LOGGED_IN, source)},
      {"token change pending", S::kTokenPending, send(136), QVL_ADAPTER_NOT_LOGGED_IN,
       Plain(QVL_ADAPTER_NOT_LOGGED_IN, source)},
      {"busy", S::kAcyclicBusy, send(136), QVL_ACYCLIC_REQUESTS_PENDING, Plain(QVL_ACYCLIC_REQUESTS_PENDING, source)},
      {"logged in", S::kLoggedIn, send(136), QVL_OK, kNoReport, Queued(kCustomQueued)},
      {"VEE, arraySize 135",
       S::kLoggedIn,
       vee(135, data),
       QVL_OUT_OF_RANGE,
       {QVL_OUT_OF_RANGE, "Quorvel - TEST_SendCustomAcyclicTelegram", "Value 'arraySize': <135> is out of range"}},
      {"VEE, data missing", S::kLoggedIn, vee(136, nullptr), QVL_NULL_POINTER, Plain(QVL_NULL_POINTER, source)},
      {"VEE, not logged in", S::kOnBus, vee(136, data), QVL_ADAPTER_NOT_LOGGED_IN,
       Plain(QVL_ADAPTER_NOT_LOGGED_IN, source)},
      {"VEE, logged in", S::kLoggedIn, vee(136, data), QVL_OK, kNoReport, Queued(kCustomQueued)},
  });
}

TEST_F(AcyclicExports, RequestRoundTripPolledLikeTheOperatorProgram) {
  ASSERT_NO_FATAL_FAILURE(Bring(S::kLoggedIn));
  // Reading four bytes from a read-only object ends with control byte 0x41 and dataCount 4.
  AcyclicRequest read = Request(33112, 33);  // four bytes, read-only
  ASSERT_EQ(QVL_SendAcyclicRequest(0, &read, OnResult, Context()), QVL_OK);

  // While pending: -1 on every poll, zero out-values, one report per operation.
  Response pending = Poll();
  EXPECT_EQ(pending.result, QVL_ACYCLIC_PENDING);
  EXPECT_EQ(pending.delay, 0);
  EXPECT_EQ(pending.controlByte, 0);
  EXPECT_EQ(pending.dataCount, 0);
  int pendingPolls = 0;
  Response done = PollToTheEnd(pendingPolls);
  EXPECT_GT(pendingPolls, 1);
  std::vector<EventRecord> reports = ResponseReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, -1);
  EXPECT_EQ(reports[0].level, QVL_LEVEL_ERROR);
  EXPECT_STREQ(reports[0].text, "Acyclic operation pending");

  EXPECT_EQ(done.result, QVL_OK);
  EXPECT_EQ(done.controlByte, 0x41);
  EXPECT_EQ(done.dataCount, 4);
  ASSERT_EQ(received.results.size(), 1u);
  EXPECT_EQ(received.results[0].result, QVL_OK);

  // The result stays until the next operation and is not reported.
  Forget();
  Response again = Poll();
  EXPECT_EQ(again.result, QVL_OK);
  EXPECT_EQ(again.dataCount, 4);
  ExpectReported(kNoReport);

  struct Copy {
    int32_t arraySize;
    std::vector<uint8_t> expected;  // then 0xEE as before
  };
  // The first four response bytes are EA 07 03 0E; arraySize caps the copy, and the 0xEE bytes
  // show that nothing is written past min(arraySize, dataCount).
  const Copy copies[] = {
      {128, {0xEA, 0x07, 3, 14, 0xEE}},
      {2, {0xEA, 0x07, 0xEE, 0xEE, 0xEE}},
      {1, {0xEA, 0xEE}},
  };
  for (const Copy& copy : copies) {
    SCOPED_TRACE(copy.arraySize);
    uint8_t buffer[128];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(QVL_AcyclicResponseData(0, copy.arraySize, buffer), QVL_OK);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + copy.expected.size()), copy.expected);
  }

  // The next operation starts with zero out-values and a new pending report;
  // the plain-value twin without data sends a read.
  Forget();
  // After Forget, this new operation must produce one fresh pending report of its own.
  ASSERT_EQ(QVL_SendAcyclicRequest_VEE(0, 5, 33019, 33, 0xC0, 0, nullptr), QVL_OK);
  pending = Poll();
  EXPECT_EQ(pending.result, QVL_ACYCLIC_PENDING);
  EXPECT_EQ(pending.dataCount, 0);
  EXPECT_EQ(pending.controlByte, 0);
  done = PollToTheEnd(pendingPolls);
  EXPECT_EQ(done.result, QVL_OK);
  EXPECT_EQ(done.dataCount, 2);
  EXPECT_EQ(ResponseReports().size(), 1u);
}

TEST_F(AcyclicExports, AFailedRequestIsReportedOnEveryPoll) {
  ASSERT_NO_FATAL_FAILURE(Bring(S::kLoggedIn));
  std::vector<uint8_t> bytes = {1, 2, 3, 4};
  // Writing to a read-only object ends with result 200212 and control byte 0x43.
  ASSERT_EQ(QVL_SendAcyclicRequest_VEE(0, 5, 33112, 33, 0xC1, 4, bytes.data()), QVL_OK);  // read-only
  int pendingPolls = 0;
  Response done = PollToTheEnd(pendingPolls);
  EXPECT_EQ(done.result, 200212);
  EXPECT_EQ(done.controlByte, 0x43);
  for (int poll = 0; poll < 2; ++poll) EXPECT_EQ(Poll().result, 200212);

  std::vector<EventRecord> reports = ResponseReports();
  // The final poll of PollToTheEnd and the two extra polls add up to three failed polls, each
  // reported again, plus the single pending report.
  ASSERT_EQ(reports.size(), 4u);  // pending once, then each of the three failed polls
  EXPECT_EQ(reports[0].code, -1);
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].code, 200212);
    EXPECT_EQ(std::string(reports[i].text), "Acyclic response received, error code in response");
  }
}

TEST_F(AcyclicExports, ADelayedResponseIsAnnouncedWhilePending) {
  ASSERT_NO_FATAL_FAILURE(Bring(S::kLoggedIn));
  AcyclicRequest calibrate = Request(1102, 13);
  ASSERT_EQ(QVL_SendAcyclicRequest(0, &calibrate, OnResult, Context()), QVL_OK);
  // Control byte 1 marks the announcement; the delay it carries equals the simulator's calibration
  // delay while the result is still pending.
  ASSERT_TRUE(CycleUntil([] { return Poll().controlByte == 1; }));
  Response announced = Poll();
  EXPECT_EQ(announced.result, QVL_ACYCLIC_PENDING);
  EXPECT_EQ(announced.delay, static_cast<int32_t>(SimFlowmeter::kDefaultCalibrationDelayMs));

  int pendingPolls = 0;
  Response done = PollToTheEnd(pendingPolls);
  EXPECT_EQ(done.result, QVL_OK);
  EXPECT_EQ(done.controlByte, 0x41);
  ASSERT_EQ(received.results.size(), 2u);  // the announcement, then the result
  EXPECT_EQ(received.results[0].controlByte, 1);
  EXPECT_EQ(received.results[1].result, QVL_OK);
}

TEST_F(AcyclicExports, SequenceRoundTrip) {
  ASSERT_NO_FATAL_FAILURE(Bring(S::kLoggedIn));
  std::vector<AcyclicRequest> requests = {Request(33019, 33, 0xC1, {0x2C, 0x01}), Request(33019, 33)};
  ASSERT_EQ(QVL_SendAcyclicSequence(0, 2, requests.data(), 0, OnSequence, Context()), QVL_OK);
  // Clearing the caller's vector right after the call shows that the export keeps its own copy of
  // the requests.
  requests.clear();  // copied by the export
  int pendingPolls = 0;
  Response done = PollToTheEnd(pendingPolls);
  EXPECT_EQ(done.result, QVL_OK);
  EXPECT_EQ(done.dataCount, 2);
  ASSERT_EQ(received.sequences.size(), 1u);
  ASSERT_EQ(received.sequences[0].size(), 2u);
  EXPECT_EQ(received.sequences[0][1].result, QVL_OK);
  uint8_t buffer[2] = {};
  // The response data is the second request's read, which returns the bytes the first request
  // wrote.
  EXPECT_EQ(QVL_AcyclicResponseData(0, 2, buffer), QVL_OK);
  EXPECT_EQ(buffer[0], 0x2C);
  EXPECT_EQ(buffer[1], 0x01);
  EXPECT_EQ(ResponseReports().size(), 1u);
}

TEST_F(AcyclicExports, CustomAcyclicTelegramRoundTrip) {
  ASSERT_NO_FATAL_FAILURE(Bring(S::kLoggedIn));
  AcyclicRequest read = Request(33112, 33);
  ASSERT_EQ(QVL_SendAcyclicRequest(0, &read, nullptr, 0), QVL_OK);
  int pendingPolls = 0;
  ASSERT_EQ(PollToTheEnd(pendingPolls).dataCount, 4);

  CustomAcyclicTelegram custom = ReadTelegram(2, 33019, 33);
  ASSERT_EQ(TEST_SendCustomAcyclicTelegram(0, &custom, OnResult, Context()), QVL_OK);
  // The previous operation's values stay until the telegram's response.
  Response pending = Poll();
  EXPECT_EQ(pending.result, QVL_ACYCLIC_PENDING);
  EXPECT_EQ(pending.dataCount, 4);
  EXPECT_EQ(pending.controlByte, 0x41);
  Response done = PollToTheEnd(pendingPolls);
  EXPECT_EQ(done.result, QVL_OK);
  EXPECT_EQ(done.dataCount, 2);
  ASSERT_EQ(received.results.size(), 1u);
  EXPECT_EQ(received.results[0].data[0], 250);
}

TEST_F(AcyclicExports, CustomCyclicTelegramsReachTheAdapter) {
  for (SlotState state : {S::kOnBus, S::kEzUsbReady}) {
    SCOPED_TRACE(StateName(state));
    ASSERT_NO_FATAL_FAILURE(Bring(state));
    // The EZ-USB adapter takes 12 bytes and the other adapter 60, so each run sends the largest
    // telegram its adapter allows.
    const int32_t maximum = state == S::kEzUsbReady ? 12 : 60;
    std::vector<uint8_t> data(static_cast<size_t>(maximum));
    for (int32_t i = 0; i < maximum; ++i) data[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(TEST_SendCustomCyclicTelegram_VEE(0, 0, 5, maximum, data.data()), QVL_OK);
    CustomCyclicTelegram b{3, 9, 1, {0x77}};
    EXPECT_EQ(TEST_SendCustomCyclicTelegram(0, &b), QVL_OK);
    Cycle();
    EXPECT_EQ(QVL_TestStatus(0), QVL_TEST_CYCLIC_A_ACTIVE | QVL_TEST_CYCLIC_B_ACTIVE);
    SimAdapter::CustomCyclic a = adapter->Protocol().CustomCyclicTelegram(0);
    EXPECT_EQ(a.mode, 5);
    EXPECT_EQ(a.data, data);
    EXPECT_EQ(adapter->Protocol().CustomCyclicTelegram(1).data, std::vector<uint8_t>{0x77});

    // Mode 0 switches A off; status input stays refused while B is active.
    CustomCyclicTelegram off{0, 0, 1, {0}};
    EXPECT_EQ(TEST_SendCustomCyclicTelegram(0, &off), QVL_OK);
    Cycle();
    EXPECT_EQ(QVL_TestStatus(0), QVL_TEST_CYCLIC_B_ACTIVE);
    EXPECT_EQ(adapter->Protocol().CustomCyclicTelegram(0).mode, 0);
    // With B still active, status input is refused with its own code.
    EXPECT_EQ(QVL_SetAdapterStatusInput(0, 1, nullptr, 0), 100118);
  }
}

TEST_F(AcyclicExports, UnloadFailsAPendingRequestOnTheCallingThread) {
  ASSERT_NO_FATAL_FAILURE(Bring(S::kAcyclicBusy));
  // Without the worker, the unload runs the pending request's callback on this thread; afterwards
  // slot 0 no longer counts as a valid index.
  worker.reset();
  QVL_DriverUnload();
  ASSERT_EQ(received.results.size(), 1u);
  EXPECT_EQ(received.results[0].result, QVL_ACYCLIC_RESPONSE_FAILED);
  EXPECT_EQ(QVL_AcyclicResponse(0, nullptr, nullptr, nullptr), QVL_INVALID_ADAPTER_THREAD_INDEX);
}

// The teardown gives the adapter's lock entry back before it resets the
// machines: the callback of the failed request, on the unloading thread,
// already finds the adapter free for other programs.
TEST_F(AcyclicExports, UnloadFreesTheAdapterBeforeTheCallbacks) {
  ASSERT_NO_FATAL_FAILURE(Bring(S::kLoggedIn));
  struct Seen {
    AdapterLockFile locks{Paths().AdapterLockFilePath()};
    int calls = 0;
    int32_t result = 0;
    bool lockHeld = true;
    std::thread::id thread;
    // Returns false after ADD_FAILURE rather than throwing, because it runs inside the library's
    // callback.
    bool Held() const {
      // Called in the library's callback: a file that cannot be read fails
      // the test here rather than throwing through the library.
      const auto entries = locks.Read();
      if (!entries) {
        ADD_FAILURE() << "the adapter lock file cannot be read";
        return false;
      }
      for (const AdapterLockEntry& e : *entries) {
        if (e.adapterType == QVL_ADAPTER_CYUSB && e.usbNumber == kUsbNumber && e.hexAddress == kHexAddress) return true;
      }
      return false;
    }
  } seen;
  ASSERT_TRUE(seen.locks.Enabled());
  ASSERT_TRUE(seen.Held());
  // Dropped responses keep the request pending until the unload fails it.
  flowmeter->DropResponses(SimFlowmeter::kAlways);
  AcyclicRequest request = Request(33019, 33);
  ASSERT_EQ(QVL_SendAcyclicRequest(
                0, &request,
                [](intptr_t context, int32_t, const AcyclicResult* result) {
                  // The context is the address of seen, passed as intptr_t below.
                  Seen& s = *reinterpret_cast<Seen*>(context);
                  ++s.calls;
                  s.result = result->result;
                  s.lockHeld = s.Held();
                  s.thread = std::this_thread::get_id();
                },
                reinterpret_cast<intptr_t>(&seen)),
            QVL_OK);
  // One cycle sends the request; removing the worker next makes the unload run the callback on
  // this thread, which the last check confirms.
  Cycle();
  worker.reset();
  QVL_DriverUnload();
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.result, QVL_ACYCLIC_RESPONSE_FAILED);
  EXPECT_FALSE(seen.lockHeld);
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace quorvel::exports
