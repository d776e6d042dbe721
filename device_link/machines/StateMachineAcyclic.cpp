/*
 * Runs acyclic requests, request sequences, broadcasts and custom telegrams for one adapter slot.
 * Client threads claim the busy bit, fill the queue under `lock_` and set a REQUESTED bit; the
 * worker's AcknowledgeStart turns that bit into TO_SEND. Step then sends and watches received
 * telegrams for the echo and the response, or a delayed response, spending ticks and retries. Each
 * finished request pushes a result, and FinishCurrent either starts the next queued request or
 * delivers callbacks without the lock, clearing busy only afterwards. Reset abandons a running
 * operation with a failure result.
 */
#include "device_link/machines/StateMachineAcyclic.h"
#include "device_link/core/ClientCall.h"
#include "device_link/core/EventCodes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device_link/adapters/TelegramReception.h"
#include "device_link/adapters/TlxDevice.h"
#include "platform/Clock.h"
#include "telegram/LittleEndian.h"
#include "telegram/TelegramDecoder.h"

namespace quorvel {
namespace {

// Control byte of a successful response.
constexpr int32_t kControlSuccess = 0x41;
// A response with this control byte announces that a delayed response will follow.
constexpr int32_t kControlDelayed = 1;
// A custom telegram must carry exactly this many bytes; the same size is copied out when it is
// sent.
constexpr int32_t kCustomTelegramSize = 136;
// A first byte whose top three bits are 101 marks a custom telegram as a request that expects an
// echo and a response.
constexpr uint8_t kTypeMask = 0xE0;
constexpr uint8_t kTypeRequestBits = 0xA0;

// "<what>: CTRL-Byte 0x41, object 1102.13, data count: 2, data: 0x{ .. }";
// a broadcast names its object without a sub number (subNo < 0).
std::string Describe(const char* what, int32_t controlByte, int32_t objectNo, int32_t subNo, int32_t dataCount,
                     const uint8_t* data) {
  // snprintf cuts the fixed part at 127 characters; the formatted data bytes are appended after
  // it.
  char text[128];
  if (subNo < 0) {
    std::snprintf(text, sizeof text, "%s: CTRL-Byte 0x%02X, object %d, data count: %d", what, controlByte, objectNo,
                  dataCount);
  } else {
    std::snprintf(text, sizeof text, "%s: CTRL-Byte 0x%02X, object %d.%d, data count: %d", what, controlByte, objectNo,
                  subNo, dataCount);
  }
  // The count is held to 0..kMaxDataCount before formatting, so a dataCount of -5 prints no bytes.
  return text + FormatDataBytes(std::clamp(dataCount, 0, StateMachineAcyclic::kMaxDataCount), data);
}

std::string DescribeRequest(const char* what, const AcyclicRequest& request) {
  return Describe(what, request.controlByte, request.objectNo, request.subNo, request.dataCount, request.data);
}

std::string DescribeBroadcast(const char* what, const AcyclicRequest& request) {
  return Describe(what, request.controlByte, request.objectNo, -1, request.dataCount, request.data);
}

// The echo is the request seen back on the bus. It must match type, address, control byte and
// count, but the data are not compared.
bool IsEcho(const TelegramRecord& telegram, const AcyclicRequest& request) {
  return telegram.type == kTelegramAcyclicRequest && telegram.objectNo == request.objectNo &&
         telegram.subNo == request.subNo && telegram.controlByte == request.controlByte &&
         telegram.dataCount == request.dataCount;
}

AcyclicResult WithResult(EventCode code) {
  AcyclicResult result{};
  result.result = code;
  return result;
}

}  // namespace

StateMachineAcyclic::RangeCheck StateMachineAcyclic::CheckRequest(const AcyclicRequest& request) {
  // The casts make a negative value huge, so one comparison rejects both ends: objectNo -1 becomes
  // 0xFFFFFFFF and fails.
  if (static_cast<uint32_t>(request.objectNo) > 0xFFFF) return {QVL_OUT_OF_RANGE, "objectNo", request.objectNo};
  if (static_cast<uint32_t>(request.subNo) > 0xFF) return {QVL_OUT_OF_RANGE, "subNo", request.subNo};
  if (static_cast<uint32_t>(request.controlByte) > 0xFF) {
    return {QVL_OUT_OF_RANGE, "controlByte", request.controlByte};
  }
  // The same cast rejects a negative dataCount as well as one above kMaxDataCount.
  if (static_cast<uint32_t>(request.dataCount) > kMaxDataCount) {
    return {QVL_OUT_OF_RANGE, "dataCount", request.dataCount};
  }
  return {QVL_OK, nullptr, 0};
}

StateMachineAcyclic::StateMachineAcyclic(int32_t driverIndex, std::unique_ptr<TlxDevice>& device, AdapterLogger& logger)
    : AbstractStateMachine(driverIndex, "Quorvel - StateMachine 'Acyclic'", device), logger_(logger) {}

StateMachineAcyclic::~StateMachineAcyclic() = default;

// ---- Client side ------------------------------------------------------------

EventCode StateMachineAcyclic::StartRequest(const AcyclicRequest& request, intptr_t context, AcyclicCallback callback) {
  // The check runs before the lock, so an invalid request leaves the machine's state untouched.
  if (CheckRequest(request).code != QVL_OK) return QVL_OUT_OF_RANGE;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The busy bit is claimed only while it is clear. A second caller gets
  // QVL_ACYCLIC_REQUESTS_PENDING, and the running operation is not disturbed.
  if (!SetFlagsIf(QVL_ACYCLIC_BUSY, 0, QVL_ACYCLIC_BUSY)) return QVL_ACYCLIC_REQUESTS_PENDING;
  context_ = context;
  callback_ = callback;
  sequenceCallback_ = nullptr;
  // dataCount 0 marks that no custom telegram is in use, which Retransmit relies on to resend a
  // normal request.
  customTelegram_.dataCount = 0;
  // An empty sequence_ means no whole-sequence retries, so the single request gets per-request
  // retries.
  sequence_.clear();
  queue_.assign(1, request);
  results_.clear();
  StartNext();
  return QVL_OK;
}

EventCode StateMachineAcyclic::StartSequence(const std::vector<AcyclicRequest>& requests, bool wholeSequenceRetries,
                                             intptr_t context, AcyclicSequenceCallback callback) {
  // An empty list is refused with kInvalidArraySize.
  if (requests.empty()) return kInvalidArraySize;
  // Every entry is checked before any state changes, so one bad entry rejects the whole sequence.
  for (const AcyclicRequest& request : requests) {
    if (CheckRequest(request).code != QVL_OK) return QVL_OUT_OF_RANGE;
  }
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!SetFlagsIf(QVL_ACYCLIC_BUSY, 0, QVL_ACYCLIC_BUSY)) return QVL_ACYCLIC_REQUESTS_PENDING;
  context_ = context;
  sequenceCallback_ = callback;
  callback_ = nullptr;
  customTelegram_.dataCount = 0;
  queue_ = requests;
  results_.clear();
  // The original list is kept in sequence_ to restart from. Its being non-empty also turns off
  // per-request retries and single-failure reports.
  if (wholeSequenceRetries) {
    sequenceRetries_ = MaxRetries();
    sequenceRetriesLeft_ = sequenceRetries_;
    sequence_ = requests;
  } else {
    sequence_.clear();
  }
  StartNext();
  return QVL_OK;
}

EventCode StateMachineAcyclic::StartCustomTelegram(const CustomAcyclicTelegram& telegram, intptr_t context,
                                                   AcyclicCallback callback) {
  // Only the size is checked here; the bytes themselves are decoded below without a range check.
  if (telegram.dataCount != kCustomTelegramSize) return QVL_OUT_OF_RANGE;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!SetFlagsIf(QVL_ACYCLIC_BUSY, 0, QVL_ACYCLIC_BUSY)) return QVL_ACYCLIC_REQUESTS_PENDING;
  context_ = context;
  callback_ = callback;
  sequenceCallback_ = nullptr;
  sequence_.clear();
  customTelegram_ = telegram;
  // The request whose echo and response the telegram should produce. A
  // length byte beyond 132 cannot describe a real telegram; the data count is
  // held to the 128 bytes the buffer carries.
  const uint8_t* bytes = telegram.telegram;
  AcyclicRequest request{};
  request.type = kTelegramAcyclicRequest;
  // The request fields are read from fixed positions: objectNo little-endian from bytes 3 and 4,
  // subNo from byte 2 and the control byte from byte 5.
  request.objectNo = ReadLe16(bytes + 3);
  request.subNo = bytes[2];
  request.controlByte = bytes[5];
  // A length byte of 10 gives dataCount 6; a length byte of 200 gives min(196, 128) = 128; a
  // length byte below 5 gives 0.
  request.dataCount = bytes[1] >= 5 ? std::min(bytes[1] - 4, kMaxDataCount) : 0;
  // The data area is filled from byte 6 whatever the count.
  std::memcpy(request.data, bytes + 6, sizeof request.data);
  queue_.assign(1, request);
  results_.clear();
  // These are set here instead of through StartNext, which would raise REQUEST_REQUESTED instead
  // of the custom bit.
  echoState_ = -1;
  ticksLeft_ = kMaxTicks;
  retriesLeft_ = MaxRetries();
  SetFlags(QVL_ACYCLIC_CUSTOM_REQUESTED);
  return QVL_OK;
}

EventCode StateMachineAcyclic::ReadResponse(int32_t& delay, int32_t& controlByte, int32_t& dataCount) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  delay = current_.delay;
  controlByte = current_.controlByte;
  dataCount = current_.dataCount;
  // While the operation runs, the code is QVL_ACYCLIC_PENDING, yet the out values are still filled
  // from current_, which StartNext resets to zero.
  return (Flags() & QVL_ACYCLIC_BUSY) ? QVL_ACYCLIC_PENDING : current_.result;
}

int32_t StateMachineAcyclic::CopyResponseData(uint8_t* buffer, int32_t size) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // With 10 data bytes, a size of 200 copies 10 and a negative size copies nothing.
  int32_t count = std::clamp(std::min(size, current_.dataCount), 0, kMaxDataCount);
  if (count > 0) std::memcpy(buffer, current_.data, static_cast<size_t>(count));
  return count;
}

void StateMachineAcyclic::CopyResponseData(std::vector<uint8_t>& data) {
  // The vector is not resized; only its current size is filled, so an empty vector receives
  // nothing.
  CopyResponseData(data.data(), static_cast<int32_t>(std::min<size_t>(data.size(), kMaxDataCount)));
}

AcyclicResult StateMachineAcyclic::CurrentResult(bool& busy) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The busy flag and current_ are read under the same lock, so the result matches the flag.
  busy = (Flags() & QVL_ACYCLIC_BUSY) != 0;
  return current_;
}

// ---- Worker side ------------------------------------------------------------

void StateMachineAcyclic::AcknowledgeStart() {
  // Each REQUESTED bit present in one snapshot is moved to its TO_SEND bit separately.
  int32_t word = Flags();
  if (word & QVL_ACYCLIC_BROADCAST_REQUESTED) Replace(QVL_ACYCLIC_BROADCAST_REQUESTED, QVL_ACYCLIC_BROADCAST_TO_SEND);
  if (word & QVL_ACYCLIC_REQUEST_REQUESTED) Replace(QVL_ACYCLIC_REQUEST_REQUESTED, QVL_ACYCLIC_REQUEST_TO_SEND);
  if (word & QVL_ACYCLIC_CUSTOM_REQUESTED) Replace(QVL_ACYCLIC_CUSTOM_REQUESTED, QVL_ACYCLIC_CUSTOM_TO_SEND);
}

bool StateMachineAcyclic::StartRequested() {
  return (Flags() & (QVL_ACYCLIC_BROADCAST_REQUESTED | QVL_ACYCLIC_REQUEST_REQUESTED | QVL_ACYCLIC_CUSTOM_REQUESTED)) !=
         0;
}

bool StateMachineAcyclic::NeedsTelegrams() { return (Flags() & QVL_ACYCLIC_BUSY) != 0; }

EventCode StateMachineAcyclic::Step() {
  EventCode code = QVL_OK;
  // A wait step that returns true ends this cycle's work; false lets the later checks run.
  if ((Flags() & QVL_ACYCLIC_BROADCAST_WAIT_ECHO) && StepBroadcastEcho(code)) return code;
  if ((Flags() & QVL_ACYCLIC_REQUEST_WAIT_RESPONSE) && StepResponse(code)) return code;
  // Failures of the delayed wait are reported inside it, so the step returns QVL_OK here.
  if ((Flags() & QVL_ACYCLIC_WAIT_DELAYED_RESPONSE) && StepDelayedResponse()) return QVL_OK;
  if (Flags() & QVL_ACYCLIC_BROADCAST_TO_SEND) SendBroadcast();
  if (Flags() & QVL_ACYCLIC_REQUEST_TO_SEND) SendRequest();
  if (Flags() & QVL_ACYCLIC_CUSTOM_TO_SEND) SendCustomTelegram();
  return QVL_OK;
}

bool StateMachineAcyclic::StepBroadcastEcho(EventCode& code) {
  AcyclicRequest request = FrontRequest();
  TlxDevice* device = Device();
  // The broadcast counts as sent once its echo is seen in the received telegrams.
  if (device && BroadcastSeen(*device, request)) {
    Report(kBroadcastSent, DescribeBroadcast("Broadcast sent", request));
    ClearFlags(QVL_ACYCLIC_BROADCAST_WAIT_ECHO);
    PushResult(WithResult(QVL_OK));
    return false;
  }
  // Each cycle without the echo uses one tick. After kMaxTicks cycles a retry re-arms the send and
  // the tick budget.
  if (ticksLeft_ > 0) {
    --ticksLeft_;
    return true;
  }
  if (retriesLeft_ > 0) {
    --retriesLeft_;
    Replace(QVL_ACYCLIC_BROADCAST_WAIT_ECHO, QVL_ACYCLIC_BROADCAST_TO_SEND);
    ticksLeft_ = kMaxTicks;
    // Each retry is returned so that the worker reports it.
    code = kBroadcastNotSent;
    return true;
  }
  ClearFlags(QVL_ACYCLIC_BROADCAST_WAIT_ECHO);
  // Inside a whole-sequence retry the failure is left to the sequence to retry, with no report of
  // its own.
  if (InWholeSequence()) {
    PushResult(WithResult(kBroadcastNotSent));
  } else {
    Report(kBroadcastFailed);
    PushResult(WithResult(kBroadcastFailed));
  }
  return false;
}

bool StateMachineAcyclic::StepResponse(EventCode& code) {
  AcyclicRequest request = FrontRequest();
  TlxDevice* device = Device();
  // A value of -1 means the echo has not been seen yet; any other value holds the control node
  // accepted so far.
  bool echoSeenBefore = echoState_ != -1;
  static const std::vector<TelegramRecord> kNone;
  // With no adapter the empty list yields kRequestNotSent before the echo, or pending after it.
  AcyclicResult r = CheckAcyclicResponse(device ? device->telegrams : kNone, request);

  // After the echo the response gets as many cycles as the echo had: on a
  // silent bus nothing else would end the wait.
  bool responseTimedOut = false;
  // Pending while the echo was unseen before this call means the echo appeared just now, so the
  // response wait starts with a fresh tick budget.
  if (r.result == kAcyclicOperationPending) {
    if (!echoSeenBefore) {
      ticksLeft_ = kMaxTicks;
      return true;
    }
    if (ticksLeft_ > 0) {
      --ticksLeft_;
      return true;
    }
    r.result = kRequestNotSent;
    responseTimedOut = true;
  } else if (r.result == kRequestNotSent && ticksLeft_ > 0) {
    --ticksLeft_;
    return true;
  }

  // Every other failure, such as a wrong object, an unexpected telegram, no echo after all ticks
  // or a response time-out, uses a retry while one is left.
  if (r.result != QVL_OK) {
    if (retriesLeft_ > 0) {
      --retriesLeft_;
      Retransmit();
      // A response time-out is logged here; other failures are returned as the step's code for the
      // worker to report.
      if (responseTimedOut) {
        Report(kRequestNotSent, "Acyclic timeout occured, no response to the acyclic request");
      } else {
        code = r.result;
      }
      return true;
    }
    ClearFlags(QVL_ACYCLIC_REQUEST_WAIT_RESPONSE);
    // A single request ends as QVL_ACYCLIC_RESPONSE_FAILED. Within a whole sequence the original
    // code is kept, and FinishCurrent decides about the retry.
    if (!InWholeSequence()) {
      r.result = QVL_ACYCLIC_RESPONSE_FAILED;
      Report(QVL_ACYCLIC_RESPONSE_FAILED);
    }
    PushResult(r);
    return false;
  }

  Report(kResponseReceived,
         Describe("Acyclic response received", r.controlByte, request.objectNo, request.subNo, r.dataCount, r.data));
  // The device will answer later. current_ takes this intermediate response, whose delay
  // DelayedResponseTimedOut reads. The client's callback gets it outside the lock, and the
  // operation stays busy.
  if (r.controlByte == kControlDelayed) {
    AcyclicCallback callback;
    intptr_t context;
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      current_ = r;
      callback = callback_;
      context = context_;
    }
    if (callback) ClientCall::Invoke(callback, context, DriverIndex(), &r);
    // The start second and the response's delay set the deadline that DelayedResponseTimedOut
    // checks.
    delayStart_ = SystemClock().CalendarSeconds();
    Replace(QVL_ACYCLIC_REQUEST_WAIT_RESPONSE, QVL_ACYCLIC_WAIT_DELAYED_RESPONSE);
    return false;
  }
  // Any other control byte is a device error: the data are kept, but the result becomes
  // kErrorInResponse.
  if (r.controlByte != kControlSuccess) r.result = kErrorInResponse;
  ClearFlags(QVL_ACYCLIC_REQUEST_WAIT_RESPONSE);
  PushResult(r);
  if (r.result != QVL_OK) Report(r.result);
  return false;
}

bool StateMachineAcyclic::StepDelayedResponse() {
  AcyclicRequest request = FrontRequest();
  TlxDevice* device = Device();
  // Without an adapter the wait stays pending, so only the time-out ends it.
  AcyclicResult r = device ? FindDelayedResponse(device->telegrams, request) : WithResult(kAcyclicOperationPending);
  if (r.result == kAcyclicOperationPending) {
    if (!DelayedResponseTimedOut()) return true;
    r.result = kDelayedResponseFailed;
  }
  ClearFlags(QVL_ACYCLIC_WAIT_DELAYED_RESPONSE);
  if (r.result == QVL_OK) {
    Report(kDelayedResponseReceived, Describe("Acyclic delayed response received", r.controlByte, request.objectNo,
                                              request.subNo, r.dataCount, r.data));
    // The same rule as for an immediate response applies: any control byte other than 0x41 marks
    // an error.
    if (r.controlByte != kControlSuccess) r.result = kErrorInDelayedResponse;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The result is pushed here instead of through PushResult, so that the failure report comes
    // before FinishCurrent.
    results_.push_back(r);
  }
  if (!InWholeSequence() && r.result != QVL_OK) Report(r.result);
  FinishCurrent();
  return false;
}

void StateMachineAcyclic::SendBroadcast() {
  AcyclicRequest request = FrontRequest();
  Report(kBroadcastPrepared, DescribeBroadcast("Broadcast prepared", request));
  // The flag changes before the send, so the next cycle looks for the echo even if the send fails.
  Replace(QVL_ACYCLIC_BROADCAST_TO_SEND, QVL_ACYCLIC_BROADCAST_WAIT_ECHO);
  if (TlxDevice* device = Device()) {
    if (EventCode code = device->SendAcyclicTelegram(request)) Report(code);
  }
}

// A failed send is reported only: the echo time-out then leads to the retry.
void StateMachineAcyclic::SendRequest() {
  AcyclicRequest request = FrontRequest();
  Report(kRequestPrepared, DescribeRequest("Acyclic request prepared", request));
  Replace(QVL_ACYCLIC_REQUEST_TO_SEND, QVL_ACYCLIC_REQUEST_WAIT_RESPONSE);
  if (TlxDevice* device = Device()) {
    if (EventCode code = device->SendAcyclicTelegram(request)) Report(code);
  }
}

void StateMachineAcyclic::SendCustomTelegram() {
  AcyclicRequest request = FrontRequest();
  Report(kCustomTelegramPrepared, DescribeRequest("Custom acyclic telegram prepared", request));
  // Copied first: a telegram that is not a request finishes the operation
  // below, after which a client may start the next one.
  uint8_t buffer[kCustomTelegramSize];
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::memcpy(buffer, customTelegram_.telegram, sizeof buffer);
  }
  // A custom telegram that is a request waits for its echo and response like a normal request. Any
  // other telegram is finished at once with QVL_OK.
  if ((buffer[0] & kTypeMask) == kTypeRequestBits) {
    Replace(QVL_ACYCLIC_CUSTOM_TO_SEND, QVL_ACYCLIC_REQUEST_WAIT_RESPONSE);
  } else {
    ClearFlags(QVL_ACYCLIC_CUSTOM_TO_SEND);
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      // Marking the front entry as a broadcast keeps FinishCurrent from calling the single-request
      // callback.
      queue_.front().type = kTelegramBroadcast;  // no callback follows
    }
    PushResult(WithResult(QVL_OK));
  }
  if (TlxDevice* device = Device()) {
    // The raw bytes go out after the flags are set, so the wait state is in place before any echo
    // is read.
    if (EventCode code = device->TransmitTelegramBuffer(buffer)) Report(code);
  }
}

AcyclicResult StateMachineAcyclic::CheckAcyclicResponse(const std::vector<TelegramRecord>& telegrams,
                                                        const AcyclicRequest& request) {
  AcyclicResult r{};
  // Whether the echo was seen and which control node was accepted carry over from earlier cycles
  // through echoState_.
  bool echoSeen = echoState_ != -1;
  // A value of 0 means no control telegram has been accepted yet.
  int32_t controlNode = echoSeen ? echoState_ : 0;
  for (const TelegramRecord& telegram : telegrams) {
    // Telegrams before the echo are skipped; only those after it are judged.
    if (!echoSeen) {
      if (IsEcho(telegram, request)) {
        Report(kRequestSent, DescribeRequest("Acyclic request sent", request));
        echoSeen = true;
      }
      continue;
    }
    switch (telegram.type) {
      case kTelegramControl:
        // One other node may pass the token around; a second one means the
        // device is not answering.
        if (controlNode == 0) {
          controlNode = telegram.node;
          continue;
        }
        if (controlNode == telegram.node) continue;
        // Control telegrams from node 5 and then node 5 again pass, but one from node 7 after node
        // 5 ends the wait.
        return WithResult(kUnexpectedCyclic);
      case kTelegramAcyclicResponse:
        // A response whose checksum failed cannot be trusted to be the
        // answer; it is treated like any undecodable telegram.
        if (!telegram.valid) return WithResult(kUnexpectedCyclic);
        if (telegram.objectNo != request.objectNo || telegram.subNo != request.subNo) {
          return WithResult(kWrongObject);
        }
        r.result = QVL_OK;
        r.objectNo = telegram.objectNo;
        r.subNo = telegram.subNo;
        r.controlByte = telegram.controlByte;
        r.delay = telegram.delay;
        // The response data start at the data offset with nothing skipped.
        TakeData(telegram, 0, r);
        return r;
      case kTelegramAcyclicRequest:
      case kTelegramBroadcast:
        return WithResult(kUnexpectedAcyclic);
      default:  // cyclic (0 to 3) or undecodable
        return WithResult(kUnexpectedCyclic);
    }
  }
  // No telegram so far was the echo.
  if (!echoSeen) return WithResult(kRequestNotSent);
  // The state is kept for the next cycle's call, which then continues after the echo.
  echoState_ = controlNode;
  return WithResult(kAcyclicOperationPending);
}

AcyclicResult StateMachineAcyclic::FindDelayedResponse(const std::vector<TelegramRecord>& telegrams,
                                                       const AcyclicRequest& request) {
  for (const TelegramRecord& telegram : telegrams) {
    // Only valid delayed responses for the same object and sub number count; others are skipped
    // rather than treated as failures.
    if (!telegram.isDelayedResponse || !telegram.valid || telegram.objectNo != request.objectNo ||
        telegram.subNo != request.subNo) {
      continue;
    }
    AcyclicResult r{};
    r.objectNo = telegram.objectNo;
    r.subNo = telegram.subNo;
    // The first data byte of a delayed response is its control byte.
    r.controlByte = telegram.raw[kAcyclicDataOffset];
    TakeData(telegram, 2, r);  // the second byte carries nothing for the client
    return r;
  }
  return WithResult(kAcyclicOperationPending);
}

void StateMachineAcyclic::TakeData(const TelegramRecord& telegram, int32_t skip, AcyclicResult& result) {
  // The number of bytes in raw after the data offset.
  constexpr int32_t kRoom = static_cast<int32_t>(sizeof telegram.raw) - kAcyclicDataOffset;
  // A dataCount of 10 with skip 2 gives 8; a dataCount smaller than skip gives 0.
  int32_t count = std::clamp(std::min(telegram.dataCount, kRoom) - skip, 0, kRoom);
  // This happens only when raw holds more than kMaxDataCount bytes after the offset.
  if (count > kMaxDataCount) {
    Report(kUnexpectedSize,
           "Acyclic response with unexpected size: " + std::to_string(count) + " data bytes, the first 128 are kept");
    count = kMaxDataCount;
  }
  result.dataCount = count;
  std::memcpy(result.data, telegram.raw + kAcyclicDataOffset + skip, static_cast<size_t>(count));
}

bool StateMachineAcyclic::DelayedResponseTimedOut() {
  int32_t delay;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    delay = current_.delay;
  }
  int64_t now = SystemClock().CalendarSeconds();
  // The difference is taken on the low 32 bits, so a wrap of that word between start and now still
  // gives a small positive difference.
  auto elapsed = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(delayStart_));
  // The limit is twice the delay divided by 1000, at least 1: a delay of 1500 gives 3 seconds, and
  // a delay of 300 gives 0 and so 1.
  int64_t limit = std::max<int64_t>(1, 2 * static_cast<int64_t>(delay) / 1000);
  return elapsed >= limit;
}

void StateMachineAcyclic::Retransmit() {
  bool custom;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A non-zero custom dataCount means the operation is a custom telegram, which is resent from
    // its raw bytes.
    custom = customTelegram_.dataCount != 0;
  }
  Replace(QVL_ACYCLIC_REQUEST_WAIT_RESPONSE, custom ? QVL_ACYCLIC_CUSTOM_TO_SEND : QVL_ACYCLIC_REQUEST_TO_SEND);
  // The resent request must be echoed again before a response counts.
  echoState_ = -1;
  ticksLeft_ = kMaxTicks;
}

void StateMachineAcyclic::PushResult(const AcyclicResult& result) {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    results_.push_back(result);
  }
  FinishCurrent();
}

// The client's callbacks run with no lock held, so that a callback may use
// any slot (also one whose own callback is using this one) without closing a
// circle of waits. The operation stays busy until they have returned: no
// client starts the next one before this one has been delivered.
void StateMachineAcyclic::FinishCurrent() {
  Delivery delivery;
  {
    // Reports made under the lock reach the EventCallback after it.
    HeldEvents held;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // With an empty queue or no result there is nothing to finish, and the busy bit is left as it
    // is.
    if (queue_.empty() || results_.empty()) return;
    int32_t finishedType = queue_.front().type;
    queue_.erase(queue_.begin());
    // The last pushed result is the one that ReadResponse and the single-request callback see.
    current_ = results_.back();
    // With MaxRetries 2, the first failure restarts the list as retry 01 and the second as retry
    // 02. The third reports kSequenceFailed, clears the queue and delivers the results so far.
    if (!sequence_.empty() && current_.result != QVL_OK) {
      if (sequenceRetriesLeft_ == 0) {
        Report(kSequenceFailed);
        queue_.clear();
      } else {
        --sequenceRetriesLeft_;
        char text[64];
        std::snprintf(text, sizeof text, "Acyclic sequence failed, retry %02d",
                      sequenceRetries_ - sequenceRetriesLeft_);
        Report(kSequenceRetry, text);
        // The whole list restarts from its first request, with earlier results dropped.
        queue_ = sequence_;
        results_.clear();
      }
    }
    // StartNext raises a REQUESTED bit while busy stays set, so the next request runs with no
    // callback in between.
    if (!queue_.empty()) {
      StartNext();
      return;
    }
    // Everything sent as a request gets its callback; broadcasts and custom
    // telegrams that are not requests get none.
    if (finishedType != kTelegramBroadcast) delivery.callback = callback_;
    // The sequence callback receives every collected result at once.
    delivery.sequenceCallback = sequenceCallback_;
    delivery.context = context_;
    delivery.current = current_;
    delivery.results = results_;
  }
  // Callbacks run outside the lock, and the busy bit is cleared only after they return.
  Deliver(delivery);
  ClearFlags(QVL_ACYCLIC_BUSY);
}

void StateMachineAcyclic::Deliver(const Delivery& delivery) {
  if (delivery.callback) ClientCall::Invoke(delivery.callback, delivery.context, DriverIndex(), &delivery.current);
  if (delivery.sequenceCallback) {
    ClientCall::Invoke(delivery.sequenceCallback, delivery.context, DriverIndex(),
                       static_cast<int32_t>(delivery.results.size()), delivery.results.data());
  }
}

void StateMachineAcyclic::StartNext() {
  // The result is zeroed, so ReadResponse shows no data of the previous request.
  current_ = AcyclicResult{};
  echoState_ = -1;
  ticksLeft_ = kMaxTicks;
  retriesLeft_ = RetriesPerRequest();
  // Broadcasts and requests take different flag paths: echo only, or echo and response.
  SetFlags(queue_.front().type == kTelegramBroadcast ? QVL_ACYCLIC_BROADCAST_REQUESTED : QVL_ACYCLIC_REQUEST_REQUESTED);
}

// A sequence with whole-sequence retries retransmits no single request.
int32_t StateMachineAcyclic::RetriesPerRequest() const { return sequence_.empty() ? MaxRetries() : 0; }

void StateMachineAcyclic::Reset() {
  Delivery delivery;
  {
    HeldEvents held;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Only a running operation gets a failure result and a callback; otherwise the queues are only
    // emptied.
    if (Flags() & QVL_ACYCLIC_BUSY) {
      current_.result = QVL_ACYCLIC_RESPONSE_FAILED;
      results_.push_back(current_);
      // A sequence gets its sequence callback with all results so far; a single request gets its
      // callback with the failed result.
      if (sequenceCallback_) {
        Report(kSequenceFailed);
        delivery.sequenceCallback = sequenceCallback_;
        // The pointer is cleared, so no later FinishCurrent can deliver the same operation again.
        sequenceCallback_ = nullptr;
      } else {
        Report(QVL_ACYCLIC_RESPONSE_FAILED);
        delivery.callback = callback_;
        callback_ = nullptr;
      }
      delivery.context = context_;
      delivery.current = current_;
      delivery.results = results_;
    }
    queue_.clear();
    sequence_.clear();
  }
  // The operation ends busy until its callback has returned, as a finished
  // one does.
  Deliver(delivery);
  // Storing zero clears every bit, including REQUESTED and TO_SEND bits still set.
  StoreFlags(0);
}

AcyclicRequest StateMachineAcyclic::FrontRequest() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // An empty queue yields a zeroed request.
  return queue_.empty() ? AcyclicRequest{} : queue_.front();
}

bool StateMachineAcyclic::InWholeSequence() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return !sequence_.empty();
}

void StateMachineAcyclic::Report(EventCode code, const std::string& text) { LogMessage(logger_, code, text, Name()); }

// Sets the new bit before clearing the old one, so the word never shows the
// operation as neither requested nor in progress.
void StateMachineAcyclic::Replace(int32_t from, int32_t to) {
  SetFlags(to);
  ClearFlags(from);
}

}  // namespace quorvel
