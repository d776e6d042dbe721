// Acyclic request, response and test telegram exports. They check, copy and
// queue; the slot's worker sends and receives.
#include <algorithm>
#include <cstring>
#include <vector>

#include "device_link/adapters/TlxDevice.h"
#include "device_link/api/ExportFrame.h"
#include "device_link/core/EventCodes.h"
#include "device_link/slots/AdapterDriver.h"
#include "device_link/slots/Library.h"
#include "quorvel.h"

namespace quorvel {
namespace {

// The slot tests shared by every export that starts acyclic work: ready,
// not writing a stream header, logged in without a pending token change.
EventCode CheckAcyclicReady(AdapterDriver& d) {
  // The tests run in this order, so a slot that is not ready reports that before the header and
  // login checks.
  if (!d.Connect().IsReady()) return QVL_ADAPTER_NOT_READY;
  if (d.RecordingStatus() & QVL_RECORDING_WRITING_HEADER) return kAcyclicWhileWritingHeader;
  if (!d.Connect().IsLoggedIn()) return QVL_ADAPTER_NOT_LOGGED_IN;
  return QVL_OK;
}

// Checks the slot and starts the operation while the slot keeps its adapter:
// a release that meets it fails the operation as any pending one.
template <typename Start>
EventCode StartAcyclic(AdapterDriver& d, const Start& start) {
  // The lambda runs inside StartWork while the adapter is held. A refusal from the readiness
  // checks becomes rc, and start is then never called.
  EventCode rc = d.StartWork([&](TlxDevice&) -> EventCode {
    if (EventCode refusal = CheckAcyclicReady(d)) return refusal;
    return start();
  });
  // NoteAcyclicStart is called only when the checks and start both gave QVL_OK.
  if (rc == QVL_OK) d.NoteAcyclicStart();
  return rc;
}

// Reports the failed range check as an out-of-range event that names the argument and its value.
EventCode ReportRange(AdapterDriver& d, const char* source, const StateMachineAcyclic::RangeCheck& check) {
  return d.ReportOutOfRange(source, check.argument, check.value);
}

}  // namespace
}  // namespace quorvel

using quorvel::AdapterDriver;
using quorvel::Busy;
using quorvel::OnSlot;
using quorvel::StateMachineAcyclic;

extern "C" {

QVL_EXPORT EventCode QVL_SendAcyclicRequest(int32_t index, const AcyclicRequest* request, AcyclicCallback callback,
                                            intptr_t context) {
  // Null, range and download checks come first, so a bad request is reported even on a slot that
  // is not ready.
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = "SendAcyclicRequest";
    if (!request) return d.Report(QVL_NULL_POINTER, source);
    auto range = StateMachineAcyclic::CheckRequest(*request);
    if (range.code != QVL_OK) return quorvel::ReportRange(d, source, range);
    // Acyclic work is refused while the software download status is busy.
    if (Busy(d.SoftwareDownloadStatus())) return d.Report(quorvel::kAcyclicWhileDownloading, source);
    EventCode rc = quorvel::StartAcyclic(d, [&] { return d.Acyclic().StartRequest(*request, context, callback); });
    // A failed start is reported under this export's name; QVL_OK returns without a report.
    return rc == QVL_OK ? rc : d.Report(rc, source);
  });
}

QVL_EXPORT EventCode QVL_SendAcyclicRequest_VEE(int32_t index, int32_t type, int32_t objectNo, int32_t subNo,
                                                int32_t controlByte, int32_t arraySize, const uint8_t* data) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = "SendAcyclicRequest";
    // The unsigned cast turns negative sizes into huge values, so one test rejects both below 0
    // and above 128; 0 passes and copies nothing.
    if (static_cast<uint32_t>(arraySize) > 128) return d.ReportOutOfRange(source, "arraySize", arraySize);
    if (arraySize > 0 && !data) return d.Report(QVL_NULL_POINTER, source);
    AcyclicRequest request{};
    request.type = type;
    request.objectNo = objectNo;
    request.subNo = subNo;
    request.controlByte = controlByte;
    request.dataCount = arraySize;
    if (arraySize > 0) std::memcpy(request.data, data, static_cast<size_t>(arraySize));
    // The request is handed to the typed export with no callback, so its range, download and
    // readiness checks run on it too.
    return QVL_SendAcyclicRequest(index, &request, nullptr, 0);
  });
}

QVL_EXPORT EventCode QVL_SendAcyclicSequence(int32_t index, int32_t count, const AcyclicRequest* requests,
                                             int32_t wholeSequenceRetries, AcyclicSequenceCallback callback,
                                             intptr_t context) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = "SendAcyclicSequence";
    // Here the download check comes before the null test, unlike the single-request export.
    if (count <= 0) return d.Report(QVL_INVALID_ARRAY_SIZE, source);
    if (Busy(d.SoftwareDownloadStatus())) return d.Report(quorvel::kAcyclicWhileDownloading, source);
    if (!requests) return d.Report(QVL_NULL_POINTER, source);
    // Every request is range-tested before anything is queued.
    for (int32_t i = 0; i < count; ++i) {
      auto range = StateMachineAcyclic::CheckRequest(requests[i]);
      if (range.code != QVL_OK) return quorvel::ReportRange(d, source, range);
    }
    std::vector<AcyclicRequest> list(requests, requests + count);
    EventCode rc = quorvel::StartAcyclic(
        d, [&] { return d.Acyclic().StartSequence(list, (wholeSequenceRetries & 0xFF) != 0, context, callback); });
    return rc == QVL_OK ? rc : d.Report(rc, source);
  });
}

QVL_EXPORT EventCode QVL_AcyclicResponse(int32_t index, int32_t* delay, int32_t* controlByte, int32_t* dataCount) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = "AcyclicResponse";
    if (!delay || !controlByte || !dataCount) return d.Report(QVL_NULL_POINTER, source);
    // ReadResponse writes the three outputs through references.
    EventCode rc = d.Acyclic().ReadResponse(*delay, *controlByte, *dataCount);
    // A pending operation is reported once, not on every poll.
    if (rc == QVL_ACYCLIC_PENDING && !d.TakePendingReport()) return rc;
    // Other failures are reported on every call, and the code is returned either way.
    if (rc != QVL_OK) d.Report(rc, source);
    return rc;
  });
}

QVL_EXPORT EventCode QVL_AcyclicResponseData(int32_t index, int32_t arraySize, uint8_t* buffer) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = "AcyclicResponseData";
    if (!buffer) return d.Report(QVL_NULL_POINTER, source);
    // Zero is rejected, and so are negative sizes through the unsigned cast (for example -1
    // becomes 0xFFFFFFFF) and sizes over 128.
    if (arraySize == 0 || static_cast<uint32_t>(arraySize) > 128) {
      return d.ReportOutOfRange(source, "arraySize", arraySize);
    }
    // Once the size passes, the export returns QVL_OK without a result from the copy.
    d.Acyclic().CopyResponseData(buffer, arraySize);
    return QVL_OK;
  });
}

QVL_EXPORT EventCode TEST_SendCustomCyclicTelegram(int32_t index, const CustomCyclicTelegram* telegram) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = "TEST_SendCustomCyclicTelegram";
    if (!telegram) return d.Report(QVL_NULL_POINTER, source);
    // The lower limit is tested before the adapter is touched; the upper limit comes from the
    // adapter inside the work.
    if (telegram->dataCount < 1) {
      return d.ReportOutOfRange(source, "customCyclicTelegram.dataCount", telegram->dataCount);
    }
    // The guards after the first need the adapter (its maximum), and the
    // request is made while the slot keeps it.
    const char* outOfRange = nullptr;
    int32_t value = 0;
    // outOfRange and value are set inside the work so the range failure can be reported after
    // StartWork returns.
    EventCode rc = d.StartWork([&](quorvel::TlxDevice& device) -> EventCode {
      if (telegram->dataCount > device.MaxCustomCyclicDataCount()) {
        outOfRange = "customCyclicTelegram.dataCount";
        value = telegram->dataCount;
      } else if (static_cast<uint32_t>(telegram->mode) > 255) {
        outOfRange = "customCyclicTelegram.mode";
        value = telegram->mode;
      }
      if (outOfRange) return QVL_OUT_OF_RANGE;
      if (!d.Connect().IsReady()) return QVL_ADAPTER_NOT_READY;
      return d.Test().RequestCustomCyclicTelegram(*telegram);
    });
    // A range failure is reported by argument name and value instead of through rc.
    if (outOfRange) return d.ReportOutOfRange(source, outOfRange, value);
    return rc == QVL_OK ? rc : d.Report(rc, source);
  });
}

QVL_EXPORT EventCode TEST_SendCustomCyclicTelegram_VEE(int32_t index, int32_t slot, int32_t mode, int32_t arraySize,
                                                       const uint8_t* data) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = "TEST_SendCustomCyclicTelegram";
    // This export accepts 1 to 60 bytes; the typed export still checks the adapter's own maximum,
    // for example 12 on EZ-USB.
    if (arraySize < 1 || arraySize > 60) return d.ReportOutOfRange(source, "arraySize", arraySize);
    if (!data) return d.Report(QVL_NULL_POINTER, source);
    CustomCyclicTelegram telegram{};
    telegram.slot = slot;
    telegram.mode = mode;
    telegram.dataCount = arraySize;
    std::memcpy(telegram.data, data, static_cast<size_t>(arraySize));
    return TEST_SendCustomCyclicTelegram(index, &telegram);
  });
}

QVL_EXPORT EventCode TEST_SendCustomAcyclicTelegram(int32_t index, const CustomAcyclicTelegram* telegram,
                                                    AcyclicCallback callback, intptr_t context) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = "TEST_SendCustomAcyclicTelegram";
    if (!telegram) return d.Report(QVL_NULL_POINTER, source);
    // Exactly 136 bytes are required; any other count is out of range.
    if (telegram->dataCount != 136) {
      return d.ReportOutOfRange(source, "customAcyclicTelegram.dataCount", telegram->dataCount);
    }
    // This uses the same readiness checks as a request, but no download check is made first.
    EventCode rc =
        quorvel::StartAcyclic(d, [&] { return d.Acyclic().StartCustomTelegram(*telegram, context, callback); });
    return rc == QVL_OK ? rc : d.Report(rc, source);
  });
}

QVL_EXPORT EventCode TEST_SendCustomAcyclicTelegram_VEE(int32_t index, int32_t arraySize, const uint8_t* data) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = "TEST_SendCustomAcyclicTelegram";
    // The size must be exactly 136, and the whole telegram array is filled from data.
    if (arraySize != 136) return d.ReportOutOfRange(source, "arraySize", arraySize);
    if (!data) return d.Report(QVL_NULL_POINTER, source);
    CustomAcyclicTelegram telegram{};
    telegram.dataCount = 136;
    std::memcpy(telegram.telegram, data, 136);
    // Passes the telegram on with no callback, so the typed checks and reporting apply.
    return TEST_SendCustomAcyclicTelegram(index, &telegram, nullptr, 0);
  });
}

}  // extern "C"
