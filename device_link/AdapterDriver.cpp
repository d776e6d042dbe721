/*
 * Implements one driver slot. The adapter object sits behind a recursive slot lock, and the worker
 * thread is stopped and joined before the adapter is replaced or released. ReleaseAdapter takes
 * the object out under the lock, then drops its lock-file entry and destroys it outside the lock,
 * so WithDevice callers see null from then on. GetStatus answers with fixed defaults, and Report
 * sends export failures to the slot's logger.
 */
#include "device_link/AdapterDriver.h"

#include <cstring>

#include "device_link/AdapterLock.h"
#include "device_link/TlxDevice.h"

namespace quorvel {

AdapterDriver::AdapterDriver(int32_t driverIndex, bool logToFile, std::string firmwareFolder,
                             EventCallback callback, intptr_t context)
    : driverIndex_(driverIndex),
      firmwareFolder_(std::move(firmwareFolder)),
      logger_(driverIndex, logToFile, callback, context) {}

AdapterDriver::~AdapterDriver() { StopAdapter(); }

void AdapterDriver::StopAdapter() {
  // The stop flag is set before the join, which blocks with no time-out until the thread has
  // ended.
  if (thread_.joinable()) {
    stopRequested_.store(true);
    thread_.join();
  }
  // Runs even when no worker was started, so an adapter installed without one is still released.
  ReleaseAdapter();
}

void AdapterDriver::StartAdapter(std::unique_ptr<TlxDevice> device) {
  // The previous adapter's worker is joined and its lock entry dropped before the new object goes
  // in.
  StopAdapter();
  std::lock_guard<std::recursive_mutex> guard(slotLock_);
  device_ = std::move(device);
}

void AdapterDriver::ReleaseAdapter() {
  std::unique_ptr<TlxDevice> released;
  {
    std::lock_guard<std::recursive_mutex> guard(slotLock_);
    released = std::move(device_);
  }
  if (!released) return;
  ReleaseAdapterLock(released->descriptor);
  // Destroyed outside the lock: its destructor reports "Adapter released".
  released.reset();
}

void AdapterDriver::WithDevice(const std::function<void(TlxDevice*)>& read) {
  std::lock_guard<std::recursive_mutex> guard(slotLock_);
  // The callback gets null when no adapter is selected; the recursive lock lets it call WithDevice
  // again on the same thread.
  read(device_.get());
}

void AdapterDriver::GetStatus(DriverStatusRecord& record) {
  // No adapter is open: the defaults of an unselected slot. The adapter type
  // is left as the caller had it.
  record.connectionStatus = static_cast<uint16_t>(ConnectionStatus());
  record.testStatus = static_cast<uint16_t>(TestStatus());
  record.acyclicCommunicationStatus = static_cast<uint16_t>(AcyclicCommunicationStatus());
  record.recordingStatus = static_cast<uint16_t>(RecordingStatus());
  record.softwareDownloadStatus = static_cast<uint16_t>(SoftwareDownloadStatus());
  record.checksumParameter = 0;
  record.logoutThreshold = LogoutThreshold();
  record.checksumCheck = 0;
  record.checksumAlgorithm = 0;
  record.usbNumber = -1;
  record.hexAddress = -1;
  record.token = 31;
  record.nextToken = 3;
  record.timestampEnabled = 0;
  // The whole buffer is zeroed first, so every byte after the terminator of "unknown" is zero too.
  std::memset(record.firmwareVersion, 0, sizeof record.firmwareVersion);
  std::strcpy(record.firmwareVersion, "unknown");
}

EventCode AdapterDriver::Report(EventCode code, std::string_view exportName, std::string_view text) {
  LogMessage(logger_, code, text, "Quorvel - " + std::string(exportName));
  return code;
}

EventCode AdapterDriver::ReportOutOfRange(std::string_view exportName, std::string_view argument,
                                          int32_t value) {
  return Report(QVL_OUT_OF_RANGE, exportName, FormatOutOfRange(argument, value));
}

}  // namespace quorvel
