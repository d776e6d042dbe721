/*
 * Wraps one read or write of an object through the Acyclic machine. Start builds the request and
 * queues it with the machine. Poll takes one snapshot of the machine's result once it is no longer
 * busy and records the control byte, the data and success. Both advance the shared step counter;
 * in strict mode, failures clear the status word.
 */
#include "device_link/machines/AcyclicJob.h"
#include "device_link/core/EventCodes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device_link/core/AdapterLogger.h"

namespace quorvel {
namespace {

constexpr int32_t kControlRead = 0xC0;
constexpr int32_t kControlWrite = 0xC1;
constexpr int32_t kControlSuccess = 0x41;

}  // namespace

AcyclicJob::AcyclicJob(std::string sourceName, StateMachineAcyclic& acyclic, int32_t& stepCounter,
                       std::atomic<int32_t>* statusWord)
    : sourceName_(std::move(sourceName)), acyclic_(acyclic), stepCounter_(stepCounter), statusWord_(statusWord) {}

EventCode AcyclicJob::Start(bool tolerant, std::string label, bool write, int32_t objectNo, int32_t subNo,
                            const std::vector<uint8_t>& data) {
  tolerant_ = tolerant;
  label_ = std::move(label);
  ok_ = false;
  responseControlByte_ = 0;
  responseData_.clear();
  // The counter moves even when the request is rejected below, so each Start advances it exactly
  // once.
  ++stepCounter_;
  Report(kRequestDescription, label_ + ": Starting acyclic request...");

  AcyclicRequest request{};
  request.type = QVL_TELEGRAM_ACYCLIC_REQUEST;
  request.objectNo = objectNo;
  request.subNo = subNo;
  request.controlByte = write ? kControlWrite : kControlRead;
  // Data longer than kMaxDataCount never reach the machine and yield this code.
  EventCode code = QVL_OUT_OF_RANGE;
  if (data.size() <= static_cast<size_t>(StateMachineAcyclic::kMaxDataCount)) {
    request.dataCount = static_cast<int32_t>(data.size());
    if (!data.empty()) std::memcpy(request.data, data.data(), data.size());
    code = acyclic_.StartRequest(request, 0, nullptr);
  }
  // A rejected start clears the status word whether or not the job is tolerant.
  if (code != QVL_OK && statusWord_) statusWord_->store(0);
  return code;
}

void AcyclicJob::Poll() {
  bool busy = false;
  // One snapshot: result, control byte and data belong to the same request.
  AcyclicResult current = acyclic_.CurrentResult(busy);
  // While busy or pending the counter stays put, so the caller polls again next cycle.
  if (busy || current.result == QVL_ACYCLIC_PENDING) return;

  // Also on failures: a delayed response with an error code carries the
  // device's code, though its data are not taken.
  responseControlByte_ = current.controlByte;
  // kErrorInResponse counts as a received response, so its data are kept and the control byte
  // decides Ok.
  if (current.result == QVL_OK || current.result == kErrorInResponse) {
    Report(kResponseDescription, label_ + ": Acyclic response successfully received");
    // A negative count gives no data, and a count above kMaxDataCount is cut to it.
    int32_t count = std::clamp(current.dataCount, 0, StateMachineAcyclic::kMaxDataCount);
    responseData_.assign(current.data, current.data + count);
    if (responseControlByte_ == kControlSuccess) {
      ok_ = true;
    } else if (tolerant_) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned>(responseControlByte_ & 0xFF));
      Report(kResponseDescription, label_ + ": Error code in response found, CTRL-Byte = " + byte);
    } else {
      Fail();
    }
  } else if (tolerant_) {
    Report(kRequestDescription, label_ + ": Acyclic request failed");
  } else {
    Fail();
  }
  // This runs for every finished outcome, success or failure, so the caller evaluates at k+2.
  ++stepCounter_;
}

void AcyclicJob::Fail() {
  if (statusWord_) statusWord_->store(0);
}

void AcyclicJob::Report(EventCode code, const std::string& text) {
  LogMessage(acyclic_.Logger(), code, text, sourceName_);
}

}  // namespace quorvel
