// StateMachineAcyclic: the slot's machine for acyclic communication with the
// device: single requests (read or write an object), broadcasts, sequences of
// requests and raw custom acyclic telegrams, one operation at a time.
//
// Clients queue an operation with a Start operation on their own thread; the
// worker carries it out one step per cycle: it sends the request, watches the
// telegrams of each cycle for the request's echo and then for the device's
// response, retransmits on time-outs and unexpected traffic, waits for
// responses the device announces as delayed, stores the result and calls the
// client back. Every wait is bounded: the echo and the response after it by
// kMaxTicks worker cycles each (then a retransmission), a delayed response by
// twice the announced delay in calendar seconds (at least one second). A
// response whose checksum failed is never taken as the answer.
//
// Contract with the callers:
// - Start operations return 0, 100201 while an operation is in progress, or
//   100520 for a request out of range (CheckRequest); nothing is queued then.
// - The result (ReadResponse, CopyResponseData, CurrentResult) stays readable
//   until the next operation starts; it holds at most 128 data bytes.
// - AcyclicCallback and AcyclicSequenceCallback run on the worker at the end
//   of an operation with no lock held, while the operation still counts as
//   busy: a start on this machine is refused meanwhile (100201) and the
//   response exports answer "pending". So does the callback of a delay
//   announcement. Events reported under the lock reach the EventCallback
//   after it has been released.
// - Every request that is not a broadcast gets its AcyclicCallback; a custom
//   telegram that is not a request gets none.
// - Reset (adapter off the bus, teardown) fails a running operation with
//   100208 (a sequence with a callback reports 100218), calls its callback
//   without the lock and then clears the status word.
// - The status word is atomic. Start operations set the busy bit by
//   compare-exchange under the lock, so two clients never both start.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device_link/core/AdapterLogger.h"
#include "device_link/machines/AbstractStateMachine.h"
#include "quorvel.h"

namespace quorvel {

class StateMachineAcyclic final : public AbstractStateMachine {
 public:
  // Worker cycles to wait for an echo, and again for the response after it.
  static constexpr int32_t kMaxTicks = 100;
  static constexpr int32_t kDefaultMaxRetries = 3;
  static constexpr int32_t kMaxDataCount = 128;

  // The first field of a request that is out of range, for the export's
  // "Value '<argument>': <value> is out of range" report.
  struct RangeCheck {
    EventCode code;        // 0 or 100520
    const char* argument;  // "objectNo", "subNo", "controlByte" or "dataCount"; null when in range
    int32_t value;
  };
  // objectNo below 65536, subNo and controlByte below 256, dataCount 0 to
  // 128, each compared unsigned (negative values are out of range).
  static RangeCheck CheckRequest(const AcyclicRequest& request);

  StateMachineAcyclic(int32_t driverIndex, std::unique_ptr<TlxDevice>& device, AdapterLogger& logger);
  ~StateMachineAcyclic() override;

  // Client threads. A callback may be null.
  EventCode StartRequest(const AcyclicRequest& request, intptr_t context, AcyclicCallback callback);
  // With `wholeSequenceRetries` a failed request restarts the whole sequence
  // (up to MaxRetries() times) instead of being retransmitted itself. An
  // empty list gives 100502.
  EventCode StartSequence(const std::vector<AcyclicRequest>& requests, bool wholeSequenceRetries, intptr_t context,
                          AcyclicSequenceCallback callback);
  // The telegram's dataCount must be 136 (else 100520); it is transmitted
  // unchanged. One whose type is not 5 finishes at once, without callback.
  EventCode StartCustomTelegram(const CustomAcyclicTelegram& telegram, intptr_t context, AcyclicCallback callback);

  // The current result's delay, control byte and data count; returns -1
  // while an operation is in progress, else the result's code.
  EventCode ReadResponse(int32_t& delay, int32_t& controlByte, int32_t& dataCount);
  // Copies min(size, data count) bytes of the current result's data into
  // `buffer`; returns the number copied.
  int32_t CopyResponseData(uint8_t* buffer, int32_t size);
  // Fills the first min(data.size(), data count) bytes of `data`.
  void CopyResponseData(std::vector<uint8_t>& data);
  // A snapshot of the current result and of the busy bit, taken together.
  AcyclicResult CurrentResult(bool& busy);

  // Retransmissions per request (QVL_SetAcyclicParameter, 0 to 10); takes
  // effect with the next operation.
  void SetMaxRetries(int32_t retries) { maxRetries_.store(retries); }
  int32_t MaxRetries() const { return maxRetries_.load(); }

  EventCode Step() override;
  void AcknowledgeStart() override;
  bool StartRequested() override;
  bool NeedsTelegrams() override;
  void Reset() override;

  AdapterLogger& Logger() { return logger_; }

 private:
  // Each handles one waiting bit; true when Step is to return `code` now.
  bool StepBroadcastEcho(EventCode& code);
  bool StepResponse(EventCode& code);
  bool StepDelayedResponse();
  void SendBroadcast();
  void SendRequest();
  void SendCustomTelegram();

  // Scans the telegrams of the cycle for the echo and then the response.
  AcyclicResult CheckAcyclicResponse(const std::vector<TelegramRecord>& telegrams, const AcyclicRequest& request);
  AcyclicResult FindDelayedResponse(const std::vector<TelegramRecord>& telegrams, const AcyclicRequest& request);
  // Copies a telegram's data bytes after the first `skip` ones, at most 128.
  void TakeData(const TelegramRecord& telegram, int32_t skip, AcyclicResult& result);
  bool DelayedResponseTimedOut();
  void Retransmit();
  void PushResult(const AcyclicResult& result);
  bool InWholeSequence();
  // What the client gets at the end of an operation, taken under the lock
  // and handed over without it.
  struct Delivery {
    AcyclicCallback callback = nullptr;
    AcyclicSequenceCallback sequenceCallback = nullptr;
    intptr_t context = 0;
    AcyclicResult current{};
    std::vector<AcyclicResult> results;
  };
  void FinishCurrent();
  void Deliver(const Delivery& delivery);
  void StartNext();  // lock held
  AcyclicRequest FrontRequest();
  int32_t RetriesPerRequest() const;  // lock held
  void Report(EventCode code, const std::string& text = {});
  void Replace(int32_t from, int32_t to);

  AdapterLogger& logger_;
  std::atomic<int32_t> maxRetries_{kDefaultMaxRetries};
  int32_t sequenceRetries_ = 0;  // whole-sequence retries of the running sequence
  int32_t retriesLeft_ = 0;
  int32_t sequenceRetriesLeft_ = 0;
  int32_t ticksLeft_ = 0;
  // -1 until the echo of the current transmission is seen; then the node of
  // the one control telegram tolerated since (0 while none).
  int32_t echoState_ = -1;
  AcyclicResult current_{};
  CustomAcyclicTelegram customTelegram_{};  // dataCount 0: not a custom telegram
  std::vector<AcyclicRequest> queue_;       // the first is in progress
  std::vector<AcyclicRequest> sequence_;    // kept for whole-sequence retries
  std::vector<AcyclicResult> results_;
  int64_t delayStart_ = 0;
  std::recursive_mutex lock_;
  intptr_t context_ = 0;
  AcyclicCallback callback_ = nullptr;
  AcyclicSequenceCallback sequenceCallback_ = nullptr;
};

}  // namespace quorvel
