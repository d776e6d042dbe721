// Adapter setting and query exports. They never talk to the adapter: a
// setting stores its values in the Connect machine's request fields and
// sets the request bit, which the worker carries out in a later cycle.
#include <cstring>

#include "device_link/adapters/TlxDevice.h"
#include "device_link/api/ExportFrame.h"
#include "device_link/core/EventCodes.h"
#include "device_link/slots/AdapterDriver.h"
#include "device_link/slots/Library.h"
#include "quorvel.h"

namespace quorvel {
namespace {

// A slot counts as ready only when both bits are set, that is, the adapter is opened and its
// firmware is ready.
constexpr int32_t kReady = QVL_CONNECTION_ADAPTER_OPENED | QVL_CONNECTION_FIRMWARE_READY;

}  // namespace
}  // namespace quorvel

using quorvel::AdapterDriver;
using quorvel::Busy;
using quorvel::InRange;
using quorvel::kReady;
using quorvel::OnSlot;
using quorvel::TlxDevice;

extern "C" {

QVL_EXPORT int32_t QVL_IsAdapterReadyForUse(int32_t index) {
  return OnSlot(index, [](AdapterDriver& d) -> int32_t {
    int32_t word = d.ConnectionStatus();
    // Ready gives 1 and is tested first; otherwise 2 is returned when both bits of 0xA are set,
    // and 0 in every other case.
    if ((word & kReady) == kReady) return 1;
    if ((word & 0xA) == 0xA) return 2;
    return 0;
  });
}

QVL_EXPORT int32_t QVL_IsAdapterConnected(int32_t index) {
  return OnSlot(index, [](AdapterDriver& d) -> int32_t {
    int32_t word = d.ConnectionStatus();
    // The code that Report returns is passed back as the int result, so a slot that is not ready
    // gives that code rather than 0 or 1.
    if ((word & kReady) != kReady) return d.Report(QVL_ADAPTER_NOT_READY, "IsAdapterConnected");
    return (word & QVL_CONNECTION_BUS_CONNECTED) ? 1 : 0;
  });
}

QVL_EXPORT int32_t QVL_IsAdapterLoggedIn(int32_t index) {
  return OnSlot(index, [](AdapterDriver& d) -> int32_t {
    int32_t word = d.ConnectionStatus();
    if ((word & kReady) != kReady) return d.Report(QVL_ADAPTER_NOT_READY, "IsAdapterLoggedIn");
    // Returns 1 only when the logged-in bit is set and no token change is pending; a pending token
    // request makes it 0 even while logged in.
    return (word & (QVL_CONNECTION_LOGGED_IN | QVL_CONNECTION_TOKEN_REQUEST)) == QVL_CONNECTION_LOGGED_IN ? 1 : 0;
  });
}

QVL_EXPORT EventCode QVL_AdapterFirmwareVersion(int32_t index, char* buffer) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    if (!buffer) return d.Report(QVL_NULL_POINTER, "AdapterFirmwareVersion");
    // The caller's string length stands for the buffer's capacity, so the buffer must already hold
    // at least 7 non-null characters; up to 8 bytes are then written, either 7 version characters
    // or "unknown", plus the terminator.
    if (std::strlen(buffer) < 7) return d.Report(QVL_INVALID_ARRAY_SIZE, "AdapterFirmwareVersion");
    EventCode rc = QVL_ADAPTER_NOT_READY;
    // The device pointer may be null here, and readiness is tested again inside, with the device
    // in hand; rc becomes QVL_OK only when the copy is made.
    d.WithDevice([&](TlxDevice* device) {
      if (!device || (d.ConnectionStatus() & kReady) != kReady) return;
      std::string version = device->FirmwareVersion().substr(0, 7);
      std::memcpy(buffer, version.c_str(), version.size() + 1);
      rc = QVL_OK;
    });
    if (rc == QVL_OK) return rc;
    std::strcpy(buffer, "unknown");
    return d.Report(rc, "AdapterFirmwareVersion");
  });
}

QVL_EXPORT EventCode QVL_AdapterSettings(int32_t index, int32_t* usbNumber, int32_t* hexAddress, int32_t* token,
                                         int32_t* nextToken) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    // The defaults (-1, -1, 31, 3) are written first, so a slot with no opened adapter still
    // returns QVL_OK with these values.
    if (!usbNumber || !hexAddress || !token || !nextToken) return d.Report(QVL_NULL_POINTER, "AdapterSettings");
    *usbNumber = -1;
    *hexAddress = -1;
    *token = 31;
    *nextToken = 3;
    d.WithDevice([&](TlxDevice* device) {
      int32_t word = d.ConnectionStatus();
      if (!device || !(word & QVL_CONNECTION_ADAPTER_OPENED)) return;
      AdapterDescriptor adapter = device->Descriptor();
      *usbNumber = adapter.usbNumber;
      *hexAddress = adapter.hexAddress;
      // The USB number and address need only an opened adapter; the token pair also needs the
      // firmware to be ready.
      if ((word & kReady) != kReady) return;
      *token = device->token;
      *nextToken = device->nextToken;
    });
    return QVL_OK;
  });
}

QVL_EXPORT EventCode QVL_SetToken(int32_t index, int32_t token, int32_t nextToken) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = "SetToken";
    // The checks run in a fixed order: acyclic work, then a running download, then the two ranges.
    // InRange compares unsigned, so any negative token fails.
    if (Busy(d.AcyclicCommunicationStatus())) return d.Report(quorvel::kSetupWhileAcyclic, source);
    if (Busy(d.SoftwareDownloadStatus())) return d.Report(quorvel::kSetupWhileDownloading, source);
    if (!InRange(token, 0, 31)) return d.ReportOutOfRange(source, "token", token);
    if (!InRange(nextToken, 0, 31)) return d.ReportOutOfRange(source, "nextToken", nextToken);
    EventCode rc = QVL_ADAPTER_NOT_READY;
    d.WithDevice([&](TlxDevice* device) {
      if (!device || !d.Connect().IsReady()) return;
      device->token = token;
      device->nextToken = nextToken;
      // The token pair is stored on the device before the request bit is set; rc stays
      // QVL_ADAPTER_NOT_READY unless SetFlagsIf succeeds, and the worker carries out the change
      // later.
      if (d.Connect().SetFlagsIf(kReady, kReady, QVL_CONNECTION_TOKEN_REQUEST)) rc = QVL_OK;
    });
    return rc == QVL_OK ? rc : d.Report(rc, source);
  });
}

QVL_EXPORT EventCode QVL_ForceColdstart(int32_t index) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    // The coldstart bit is set only while the slot is ready; when SetFlagsIf fails, the refusal is
    // reported.
    if (!d.Connect().SetFlagsIf(kReady, kReady, QVL_CONNECTION_COLDSTART_REQUEST)) {
      return d.Report(QVL_ADAPTER_NOT_READY, "ForceColdstart");
    }
    return QVL_OK;
  });
}

QVL_EXPORT EventCode QVL_SetAdapterTimestamp(int32_t index, int32_t enable) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = "AdapterTimestamp";
    if (Busy(d.RecordingStatus())) return d.Report(quorvel::kSetupWhileMonitoring, source);
    if (Busy(d.SoftwareDownloadStatus())) return d.Report(quorvel::kSetupWhileDownloading, source);
    // Only the low byte of enable counts, so 0x100 disables. The request field is written before
    // the flag, and it stays written even when the flag is refused.
    d.Connect().timestampRequest = static_cast<uint8_t>(enable & 0xFF) != 0;
    if (!d.Connect().SetFlagsIf(kReady, kReady, QVL_CONNECTION_TIMESTAMP_REQUEST)) {
      return d.Report(QVL_ADAPTER_NOT_READY, source);
    }
    return QVL_OK;
  });
}

QVL_EXPORT EventCode QVL_SetAdapterChecksumControl(int32_t index, int32_t enable, int32_t type,
                                                   int32_t checksumThreshold) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = "SetAdapterChecksumControl";
    if (Busy(d.SoftwareDownloadStatus())) return d.Report(quorvel::kSetupWhileDownloading, source);
    // The type is checked before the threshold, so a bad type and a bad threshold together report
    // the type.
    if (type != QVL_CHECKSUM_ADDITIVE && type != QVL_CHECKSUM_CRC_16)
      return d.Report(quorvel::kInvalidChecksumType, source);
    // A threshold of -1 keeps the device's current value, taken from LastStatus; any other value
    // must lie in 5..50.
    if (checksumThreshold != -1 && !InRange(checksumThreshold, 5, 50)) {
      return d.ReportOutOfRange(source, "checksumThreshold", checksumThreshold);
    }
    quorvel::StateMachineConnect& connect = d.Connect();
    // Readiness is checked before the three request fields are written, so a slot that is not
    // ready keeps its earlier request values.
    if (!connect.IsReady()) return d.Report(QVL_ADAPTER_NOT_READY, source);
    connect.checksumCheckRequest = static_cast<uint8_t>(enable & 0xFF) != 0;
    connect.checksumAlgorithmRequest = type;
    connect.checksumParameterRequest =
        checksumThreshold == -1 ? connect.LastStatus().checksumParameter : checksumThreshold;
    if (!connect.SetFlagsIf(kReady, kReady, QVL_CONNECTION_CHECKSUM_REQUEST)) {
      return d.Report(QVL_ADAPTER_NOT_READY, source);
    }
    return QVL_OK;
  });
}

QVL_EXPORT EventCode QVL_SetAdapterLogoutMode(int32_t index, int32_t enable) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = "SetLogoutMode";
    if (Busy(d.SoftwareDownloadStatus())) return d.Report(quorvel::kSetupWhileDownloading, source);
    d.Connect().logoutOnErrorRequest = static_cast<uint8_t>(enable & 0xFF) != 0;
    if (!d.Connect().SetFlagsIf(kReady, kReady, QVL_CONNECTION_LOGOUT_MODE_REQUEST)) {
      return d.Report(QVL_ADAPTER_NOT_READY, source);
    }
    return QVL_OK;
  });
}

QVL_EXPORT EventCode QVL_SetAdapterLogoutThreshold(int32_t index, int32_t logoutThreshold) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = "SetLogoutMode";
    if (Busy(d.SoftwareDownloadStatus())) return d.Report(quorvel::kSetupWhileDownloading, source);
    // The valid range is 100..10000 inclusive. Reports carry the same source name as
    // QVL_SetAdapterLogoutMode.
    if (!InRange(logoutThreshold, 100, 10000)) return d.ReportOutOfRange(source, "logoutThreshold", logoutThreshold);
    d.Connect().logoutThresholdRequest = logoutThreshold;
    if (!d.Connect().SetFlagsIf(kReady, kReady, QVL_CONNECTION_LOGOUT_THRESHOLD_REQUEST)) {
      return d.Report(QVL_ADAPTER_NOT_READY, source);
    }
    return QVL_OK;
  });
}

}  // extern "C"

extern "C" {

QVL_EXPORT EventCode QVL_SetAdapterStatusInput(int32_t index, int32_t enable, StatusInputCallback callback,
                                               intptr_t context) {
  return OnSlot(index, [&](AdapterDriver& d) -> EventCode {
    const char* source = "StatusInput";
    // These are the pending and active bits of both custom cyclic telegrams; any of them refuses
    // turning the status input on, while turning it off is always attempted.
    constexpr int32_t kCustomCyclicTelegrams =
        QVL_TEST_CYCLIC_A_PENDING | QVL_TEST_CYCLIC_A_ACTIVE | QVL_TEST_CYCLIC_B_PENDING | QVL_TEST_CYCLIC_B_ACTIVE;
    bool on = (enable & 0xFF) != 0;
    if (Busy(d.SoftwareDownloadStatus())) return d.Report(quorvel::kSetupWhileDownloading, source);
    // Both requests are made while the slot keeps its adapter: a bit left in
    // the words of a released adapter would send the command to the next one
    // before it is opened.
    EventCode rc = d.StartWork([&](TlxDevice&) -> EventCode {
      if (!d.Connect().IsReady()) return QVL_ADAPTER_NOT_READY;
      if (on && (d.TestStatus() & kCustomCyclicTelegrams)) return quorvel::kStatusInputWhileCyclic;
      d.Connect().statusInputRequest = on ? 1 : 0;
      if (!d.Connect().SetFlagsIf(kReady, kReady, QVL_CONNECTION_STATUS_INPUT_REQUEST)) return QVL_ADAPTER_NOT_READY;
      // Turning off ignores the callback and context. Turning on returns whatever code
      // RequestStatusInputOn gives, and a failure there is reported after StartWork returns.
      if (!on) {
        d.Test().RequestStatusInputOff();
        return QVL_OK;
      }
      return d.Test().RequestStatusInputOn(context, callback);
    });
    return rc == QVL_OK ? rc : d.Report(rc, source);
  });
}

// The Use keeps the slot table in place while every loaded slot is updated; with no slots loaded,
// only the return code shows the result.
QVL_EXPORT EventCode QVL_SetAcyclicParameter(int32_t maxAcyclicRetries) {
  quorvel::LibraryState::Use use;
  bool valid = InRange(maxAcyclicRetries, 0, 10);
  for (int32_t i = 0; i < use.Count(); ++i) {
    AdapterDriver* d = use.Driver(i);
    // A valid value (0..10) sets the retry limit on each slot; an invalid one is reported to each
    // slot as out of range, and QVL_OUT_OF_RANGE is returned.
    if (valid) {
      d->Acyclic().SetMaxRetries(maxAcyclicRetries);
    } else {
      d->ReportOutOfRange("SetAcyclicParameter", "maxAcyclicRetries", maxAcyclicRetries);
    }
  }
  return valid ? QVL_OK : QVL_OUT_OF_RANGE;
}

}  // extern "C"
