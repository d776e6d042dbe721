// AdapterDriver: one driver slot.
//
// A slot owns its reporting target (the logger) and, while an adapter is
// selected, the adapter object and the worker thread that drives it. The
// destructor tears the slot down on the calling thread: it stops and joins
// the worker (without time-out) and releases the adapter. Never copied.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device_link/AdapterLogger.h"
#include "quorvel.h"

namespace quorvel {

class TlxDevice;

class AdapterDriver {
 public:
  AdapterDriver(int32_t driverIndex, bool logToFile, std::string firmwareFolder, EventCallback callback,
                intptr_t context);
  ~AdapterDriver();
  AdapterDriver(const AdapterDriver&) = delete;
  AdapterDriver& operator=(const AdapterDriver&) = delete;

  int32_t DriverIndex() const { return driverIndex_; }
  AdapterLogger& Logger() { return logger_; }
  const std::string& FirmwareFolder() const { return firmwareFolder_; }

  // The five machines' status words and the logout threshold last reported
  // by the adapter. All 0 while no adapter is selected.
  int32_t ConnectionStatus() const { return connectionStatus_.load(); }
  int32_t TestStatus() const { return testStatus_.load(); }
  int32_t AcyclicCommunicationStatus() const { return acyclicCommunicationStatus_.load(); }
  int32_t RecordingStatus() const { return recordingStatus_.load(); }
  int32_t SoftwareDownloadStatus() const { return softwareDownloadStatus_.load(); }
  int32_t LogoutThreshold() const { return 0; }

  // Snapshot of the slot for QVL_DriverStatus.
  void GetStatus(DriverStatusRecord& record);

  // Ends the use of the selected adapter: lock entry, machine resets, adapter
  // object. Does nothing visible when no adapter is selected.
  void ReleaseAdapter();

  // Runs `read` with the adapter object (or null) under the slot lock.
  void WithDevice(const std::function<void(TlxDevice*)>& read);
  // Installs a new adapter object after releasing the previous adapter.
  void StartAdapter(std::unique_ptr<TlxDevice> device);
  // Stops the worker and releases the adapter.
  void StopAdapter();

  // Reports a failure of an export under "Quorvel - <exportName>" and
  // returns the code.
  EventCode Report(EventCode code, std::string_view exportName, std::string_view text = {});
  EventCode ReportOutOfRange(std::string_view exportName, std::string_view argument, int32_t value);

 private:
  const int32_t driverIndex_;
  const std::string firmwareFolder_;
  std::atomic<bool> stopRequested_{false};
  std::thread thread_;
  AdapterLogger logger_;
  std::recursive_mutex slotLock_;
  std::unique_ptr<TlxDevice> device_;
  // Owned by the state machines once an adapter can be selected.
  std::atomic<int32_t> connectionStatus_{0};
  std::atomic<int32_t> testStatus_{0};
  std::atomic<int32_t> acyclicCommunicationStatus_{0};
  std::atomic<int32_t> recordingStatus_{0};
  std::atomic<int32_t> softwareDownloadStatus_{0};
};

}  // namespace quorvel
