// QuorvelImports: the sixteen functions of libquorvel.so that the operator
// program calls, as one interface, so that the windows can be driven by the
// real library (QuorvelLibrary) or by a scripted stand-in in tests.
//
// The members mirror the C exports one to one (same arguments, same results;
// see quorvel.h). All are called on the GUI thread; the callbacks handed to
// DriverLoad and StartMonitoring run on the library's threads. The object is
// owned by whoever creates the main window and must outlive it.
#pragma once

#include <cstdint>

#include "quorvel.h"

namespace dosiran {

class QuorvelImports {
 public:
  virtual ~QuorvelImports() = default;

  virtual void SetOutputPath(const char* path) = 0;
  virtual int32_t ScanUSB() = 0;
  virtual EventCode ScanAdapterVee(int32_t count, int32_t* values) = 0;
  virtual EventCode SelectAdapter(int32_t driverIndex, int32_t adapterType, int32_t adapterAddress, int32_t force) = 0;
  virtual EventCode DriverLoad(int32_t count, int32_t logToFile, const char* firmwareFolder, EventCallback callback,
                               intptr_t context) = 0;
  virtual void DriverUnload() = 0;

  virtual int32_t ConnectionStatus(int32_t index) = 0;
  virtual int32_t RecordingStatus(int32_t index) = 0;
  virtual EventCode AdapterFirmwareVersion(int32_t index, char* buffer) = 0;
  virtual EventCode SetToken(int32_t index, int32_t token, int32_t nextToken) = 0;
  virtual EventCode ForceColdstart(int32_t index) = 0;

  virtual EventCode SendAcyclicRequest(int32_t index, const AcyclicRequest* request, AcyclicCallback callback,
                                       intptr_t context) = 0;
  virtual EventCode AcyclicResponse(int32_t index, int32_t* delay, int32_t* controlByte, int32_t* dataCount) = 0;
  virtual EventCode AcyclicResponseData(int32_t index, int32_t arraySize, uint8_t* buffer) = 0;

  virtual EventCode StartMonitoring(int32_t index, char** path, int32_t record, MonitoringCallback callback,
                                    intptr_t context) = 0;
  virtual EventCode StopMonitoring(int32_t index) = 0;
};

}  // namespace dosiran
