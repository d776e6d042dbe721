// Software download exports. They check their arguments and the slot, and
// create the download job on the caller's thread (its first reports go to
// the client from there, after the job is installed and the start has
// ended, with whatever the job reports before they have returned); the
// slot's worker runs it.
// The job is created and installed as the slot's work (StartWork) while the
// adapter object is present, so a release cannot leave it a deleted adapter.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "device_link/adapters/TlxDevice.h"
#include "device_link/api/DownloadExports.h"
#include "device_link/api/ExportFrame.h"
#include "device_link/core/ClientCall.h"
#include "device_link/core/EventCodes.h"
#include "device_link/download/DownloadConfig.h"
#include "device_link/download/LoadBuffer.h"
#include "device_link/download/StateMachineSoftwareDownload.h"
#include "device_link/slots/AdapterDriver.h"
#include "device_link/slots/Library.h"
#include "platform/IniFile.h"
#include "quorvel.h"

namespace quorvel {

namespace {

constexpr const char* kDownloadSource = "InitialiseDownload";
constexpr const char* kCustomDownloadSource = "InitialiseCustomDownload";
constexpr const char* kCustomUploadSource = "InitialiseCustomUpload";
constexpr const char* kUploadedDataSource = "UploadedData";
constexpr const char* kPointersSource = "SetAddressAndDataPointer";

// Every byte of a custom transfer has an address in 0 .. 0x7FFFFFFF, so
// start + size never overflows and positions stay positive.
constexpr int64_t kAddressSpaceEnd = int64_t{1} << 31;
// The largest upload the library allocates for (256 blocks).
constexpr int32_t kMaxUploadSize = 16 * 1024 * 1024;

using Start = std::function<EventCode(StateMachineSoftwareDownload&, TlxDevice&)>;

// The slot's state, in this order: ready, logged in without a pending token
// change, not monitoring, no acyclic work, no test telegrams.
EventCode CheckSlot(AdapterDriver& d) {
  if (!d.Connect().IsReady()) return QVL_ADAPTER_NOT_READY;
  if (!d.Connect().IsLoggedIn()) return QVL_ADAPTER_NOT_LOGGED_IN;
  if (Busy(d.RecordingStatus())) return kDownloadWhileMonitoring;
  if (Busy(d.AcyclicCommunicationStatus())) return kDownloadWhileAcyclic;
  if (Busy(d.TestStatus())) return kDownloadWhileCyclic;
  return QVL_OK;
}

// Checks the slot and starts the job as the slot's work: only while the
// slot keeps its adapter, which a release takes away only after the start.
// The job's first reports, and a refusal's, reach the client after the start
// has ended, with no lock of the slot held. A start that finds the job
// before ended and not yet deleted deletes it instead; its final report
// then goes out from this thread, and the start is made again after it has
// returned (the report may have started a job itself). While another thread
// delivers the reports of the job before (its final report, or earlier ones
// whose callbacks are still running), a client's thread waits for them and
// starts again; a callback waits for no other thread (that report's
// callback may be waiting for this one) and is refused as while a job runs.
EventCode StartOnSlot(AdapterDriver& d, const char* source, const Start& start) {
  StateMachineSoftwareDownload* machine = d.SoftwareDownload();
  if (!machine) return d.Report(QVL_ADAPTER_NOT_READY, source);
  EventCode rc = StateMachineSoftwareDownload::kAfterFinalReport;
  for (;;) {
    rc = d.StartWork([&](TlxDevice& device) {
      EventCode checked = CheckSlot(d);
      return checked == QVL_OK ? start(*machine, device) : checked;
    });
    if (rc == StateMachineSoftwareDownload::kEndedJobDeleted) continue;
    if (rc != StateMachineSoftwareDownload::kAfterFinalReport) break;
    if (ClientCall::Running()) {
      rc = kDownloadPending;
      break;
    }
    machine->AwaitFinalReport();
  }
  return rc == QVL_OK ? rc : d.Report(rc, source);
}

// The arguments every custom transfer shares; `size` the bytes the device
// range covers.
EventCode CheckRange(AdapterDriver& d, const char* source, int32_t startAddress, int32_t arraySize, int64_t size) {
  if (arraySize < 1) return d.ReportOutOfRange(source, "arraySize", arraySize);
  if (startAddress < 0) return d.ReportOutOfRange(source, "startAddress", startAddress);
  if (startAddress + size > kAddressSpaceEnd) return d.ReportOutOfRange(source, "arraySize", arraySize);
  return QVL_OK;
}

}  // namespace

void AttachSoftwareDownload(AdapterDriver& driver) {
  driver.InstallDownloadMachine([&driver](std::unique_ptr<TlxDevice>& device) {
    return std::make_unique<StateMachineSoftwareDownload>(driver.DriverIndex(), device, driver.Connect(),
                                                          driver.Acyclic());
  });
}

}  // namespace quorvel

using quorvel::AdapterDriver;
using quorvel::OnSlot;
using quorvel::StateMachineSoftwareDownload;
using quorvel::TlxDevice;

extern "C" {

QVL_EXPORT EventCode QVL_InitialiseDownload(int32_t index, const char* target, const char* file,
                                            DownloadCallback callback, intptr_t context) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = quorvel::kDownloadSource;
    if (!target || !file) return d.Report(QVL_NULL_POINTER, source);
    return quorvel::StartOnSlot(d, source, [&](StateMachineSoftwareDownload& machine, TlxDevice& device) {
      return machine.StartDownload(device, target, file, callback, context, quorvel::GlobalDownloadConfig());
    });
  });
}

QVL_EXPORT EventCode QVL_InitialiseDownload_VEE(int32_t index, const char* target, const char* file) {
  return QVL_InitialiseDownload(index, target, file, nullptr, 0);
}

QVL_EXPORT EventCode QVL_InitialiseCustomDownload(int32_t index, int32_t startAddress, int32_t arraySize,
                                                  const uint8_t* data, DownloadCallback callback, intptr_t context) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = quorvel::kCustomDownloadSource;
    // The range covers the padding the job adds.
    int64_t sent =
        arraySize < 1 ? 0 : static_cast<int64_t>(quorvel::DownloadBuffer::PaddedSize(static_cast<size_t>(arraySize)));
    if (EventCode rc = quorvel::CheckRange(d, source, startAddress, arraySize, sent)) return rc;
    // The padded bytes go as one transfer, whose length is an int32_t.
    if (sent > INT32_MAX) return d.ReportOutOfRange(source, "arraySize", arraySize);
    if (!data) return d.Report(QVL_NULL_POINTER, source);
    return quorvel::StartOnSlot(d, source, [&](StateMachineSoftwareDownload& machine, TlxDevice& device) {
      std::vector<uint8_t> copy(data, data + arraySize);
      return machine.StartCustomDownload(device, startAddress, std::move(copy), context, callback);
    });
  });
}

QVL_EXPORT EventCode QVL_InitialiseCustomDownload_VEE(int32_t index, int32_t startAddress, int32_t arraySize,
                                                      const uint8_t* data) {
  return QVL_InitialiseCustomDownload(index, startAddress, arraySize, data, nullptr, 0);
}

QVL_EXPORT EventCode QVL_InitialiseCustomUpload(int32_t index, int32_t startAddress, int32_t arraySize,
                                                DownloadCallback callback, intptr_t context) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = quorvel::kCustomUploadSource;
    if (EventCode rc = quorvel::CheckRange(d, source, startAddress, arraySize, arraySize)) return rc;
    if (arraySize > quorvel::kMaxUploadSize) return d.ReportOutOfRange(source, "arraySize", arraySize);
    return quorvel::StartOnSlot(d, source, [&](StateMachineSoftwareDownload& machine, TlxDevice& device) {
      return machine.StartCustomUpload(device, startAddress, arraySize, context, callback);
    });
  });
}

QVL_EXPORT EventCode QVL_InitialiseCustomUpload_VEE(int32_t index, int32_t startAddress, int32_t arraySize) {
  return QVL_InitialiseCustomUpload(index, startAddress, arraySize, nullptr, 0);
}

QVL_EXPORT EventCode QVL_UploadedData(int32_t index, int32_t arraySize, uint8_t* data) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = quorvel::kUploadedDataSource;
    if (arraySize < 1) return d.ReportOutOfRange(source, "arraySize", arraySize);
    if (!data) return d.Report(QVL_NULL_POINTER, source);
    if (StateMachineSoftwareDownload* machine = d.SoftwareDownload()) {
      machine->CopyUploadedData(data, static_cast<size_t>(arraySize));
    }
    return QVL_OK;
  });
}

QVL_EXPORT int32_t QVL_DownloadProgress(int32_t index) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    StateMachineSoftwareDownload* machine = d.SoftwareDownload();
    return machine ? machine->Progress() : 0;
  });
}

QVL_EXPORT EventCode QVL_SetAddressAndDataPointer(int32_t index, int32_t objectNoAddressPointer,
                                                  int32_t objectNoDataPointer, int32_t subNoAddressPointer,
                                                  int32_t subNoDataPointer) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = quorvel::kPointersSource;
    struct Value {
      const char* name;
      int32_t value;
      uint32_t maximum;
    };
    const Value values[] = {{"objectNoAddressPointer", objectNoAddressPointer, 0xFFFF},
                            {"objectNoDataPointer", objectNoDataPointer, 0xFFFF},
                            {"subNoAddressPointer", subNoAddressPointer, 0xFF},
                            {"subNoDataPointer", subNoDataPointer, 0xFF}};
    for (const Value& v : values) {
      if (!quorvel::InRange(v.value, 0, v.maximum)) return d.ReportOutOfRange(source, v.name, v.value);
    }
    if (!d.Connect().IsReady()) return d.Report(QVL_ADAPTER_NOT_READY, source);
    StateMachineSoftwareDownload* machine = d.SoftwareDownload();
    if (!machine) return d.Report(QVL_ADAPTER_NOT_READY, source);
    EventCode rc =
        machine->SetPointers({objectNoAddressPointer, objectNoDataPointer, subNoAddressPointer, subNoDataPointer});
    return rc == QVL_OK ? rc : d.Report(rc, source);
  });
}

}  // extern "C"
