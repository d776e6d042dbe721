// Monitoring exports. They check their arguments and the slot and hand the
// start, the stop and the delivery mode to the slot's Record machine; the
// stream file is created (and its stop time written) on the caller's thread,
// everything else happens in the worker.
#include <algorithm>
#include <cstring>

#include "device_link/adapters/TlxDevice.h"
#include "device_link/api/ExportFrame.h"
#include "device_link/core/EventCodes.h"
#include "device_link/slots/AdapterDriver.h"
#include "device_link/slots/Library.h"
#include "quorvel.h"

namespace quorvel {
namespace {

constexpr const char* kStartSource = "StartMonitoring";
constexpr int32_t kMinCallbackValue = 100;
constexpr int32_t kMaxCallbackValue = 10000;

// The slot tests and the Record machine's start, shared by both twins. The
// stream file is named after the adapter, which a release may be ending
// right now: the start is made while the slot keeps it, or refused.
EventCode StartOnSlot(AdapterDriver& d, char** pathOut, MonitoringCallback callback, intptr_t context) {
  EventCode rc = d.StartWork([&](TlxDevice& device) -> EventCode {
    if (!d.Connect().IsReady()) return QVL_ADAPTER_NOT_READY;
    if (Busy(d.SoftwareDownloadStatus())) return kMonitoringWhileDownloading;
    return d.Record().Start(pathOut, callback, context, device.timestampEnabled != 0, device.Descriptor());
  });
  return rc == QVL_OK ? rc : d.Report(rc, kStartSource);
}

}  // namespace
}  // namespace quorvel

using quorvel::AdapterDriver;
using quorvel::OnSlot;

extern "C" {

QVL_EXPORT EventCode QVL_StartMonitoring(int32_t index, char** path, int32_t record, MonitoringCallback callback,
                                         intptr_t context) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    bool toFile = (record & 0xFF) != 0;
    if (toFile && !path) return d.Report(QVL_NULL_POINTER, quorvel::kStartSource);
    return quorvel::StartOnSlot(d, toFile ? path : nullptr, callback, context);
  });
}

QVL_EXPORT EventCode QVL_StartMonitoring_VEE(int32_t index, int32_t size, char* buffer) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    // Refused before anything starts: a file whose name cannot be handed
    // back would be recorded for nobody.
    if (size < 1) return d.ReportOutOfRange(quorvel::kStartSource, "size", size);
    if (!buffer) return d.Report(QVL_NULL_POINTER, quorvel::kStartSource);
    char* path = nullptr;
    EventCode rc = quorvel::StartOnSlot(d, &path, nullptr, 0);
    if (path) {
      size_t count = std::min(std::strlen(path) + 1, static_cast<size_t>(size));
      std::memcpy(buffer, path, count);
      buffer[size - 1] = '\0';
    }
    return rc;
  });
}

QVL_EXPORT EventCode QVL_StopMonitoring(int32_t index) {
  return OnSlot(index, [](AdapterDriver& d) -> EventCode {
    d.Record().RequestStop();
    return QVL_OK;
  });
}

QVL_EXPORT EventCode QVL_SetMonitoringCallbackMode(int32_t index, int32_t mode, int32_t value) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    if (value < quorvel::kMinCallbackValue || value > quorvel::kMaxCallbackValue) {
      return d.Report(QVL_OUT_OF_RANGE, "SetMonitoringCallbackMode");
    }
    d.Record().SetCallbackMode(mode, value);
    return QVL_OK;
  });
}

}  // extern "C"
