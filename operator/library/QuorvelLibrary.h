// QuorvelLibrary: QuorvelImports on the real libquorvel.so (the program links
// it at load time). Stateless; every member forwards to its export.
#pragma once

#include "operator/library/QuorvelImports.h"

namespace dosiran {

// Holds no data, so every instance forwards to the same process-wide library and its single driver
// state. It is final, so these overrides are the last ones.
class QuorvelLibrary final : public QuorvelImports {
 public:
  void SetOutputPath(const char* path) override;
  int32_t ScanUSB() override;
  EventCode ScanAdapterVee(int32_t count, int32_t* values) override;
  EventCode SelectAdapter(int32_t driverIndex, int32_t adapterType, int32_t adapterAddress, int32_t force) override;
  // The context is an integer that the library hands back to the callback;
  // AdapterEventFlags::Context() makes one from the flags' own address.
  EventCode DriverLoad(int32_t count, int32_t logToFile, const char* firmwareFolder, EventCallback callback,
                       intptr_t context) override;
  void DriverUnload() override;
  int32_t ConnectionStatus(int32_t index) override;
  int32_t RecordingStatus(int32_t index) override;
  EventCode AdapterFirmwareVersion(int32_t index, char* buffer) override;
  EventCode SetToken(int32_t index, int32_t token, int32_t nextToken) override;
  EventCode ForceColdstart(int32_t index) override;
  // The request is read through a const pointer; the answer is fetched later with AcyclicResponse
  // and AcyclicResponseData, as AcyclicTransfer does.
  EventCode SendAcyclicRequest(int32_t index, const AcyclicRequest* request, AcyclicCallback callback,
                               intptr_t context) override;
  EventCode AcyclicResponse(int32_t index, int32_t* delay, int32_t* controlByte, int32_t* dataCount) override;
  EventCode AcyclicResponseData(int32_t index, int32_t arraySize, uint8_t* buffer) override;
  // record and callback go to the library unchanged; a non-null callback runs on the library's
  // threads with `context`.
  EventCode StartMonitoring(int32_t index, char** path, int32_t record, MonitoringCallback callback,
                            intptr_t context) override;
  EventCode StopMonitoring(int32_t index) override;
};

}  // namespace dosiran
