/*
 * Forwards each QuorvelImports member to its libquorvel export with the arguments unchanged and
 * returns the export's result as it is. Nothing is kept between calls, so the order of calls, the
 * threads and the ownership of buffers and callbacks are wholly the library's rules. Pointers go
 * through as they are, so what the library writes through them lands in the caller's memory.
 */
#include "operator/library/QuorvelLibrary.h"

namespace dosiran {

void QuorvelLibrary::SetOutputPath(const char* path) { QVL_SetOutputPath(path); }
int32_t QuorvelLibrary::ScanUSB() { return QVL_ScanUSB(); }
// The member's name differs from the export it calls, QVL_ScanAdapter_VEE; the count and array go
// through unchanged.
EventCode QuorvelLibrary::ScanAdapterVee(int32_t count, int32_t* values) { return QVL_ScanAdapter_VEE(count, values); }
EventCode QuorvelLibrary::SelectAdapter(int32_t driverIndex, int32_t adapterType, int32_t adapterAddress,
                                        int32_t force) {
  return QVL_SelectAdapter(driverIndex, adapterType, adapterAddress, force);
}
EventCode QuorvelLibrary::DriverLoad(int32_t count, int32_t logToFile, const char* firmwareFolder,
                                     EventCallback callback, intptr_t context) {
  // The library later calls the callback on its own threads with this same context, so what the
  // context points at must stay alive until DriverUnload.
  return QVL_DriverLoad(count, logToFile, firmwareFolder, callback, context);
}
void QuorvelLibrary::DriverUnload() { QVL_DriverUnload(); }
int32_t QuorvelLibrary::ConnectionStatus(int32_t index) { return QVL_ConnectionStatus(index); }
int32_t QuorvelLibrary::RecordingStatus(int32_t index) { return QVL_RecordingStatus(index); }
// No size goes with the buffer, so the caller's buffer must be as long as the export writes.
EventCode QuorvelLibrary::AdapterFirmwareVersion(int32_t index, char* buffer) {
  return QVL_AdapterFirmwareVersion(index, buffer);
}
EventCode QuorvelLibrary::SetToken(int32_t index, int32_t token, int32_t nextToken) {
  return QVL_SetToken(index, token, nextToken);
}
EventCode QuorvelLibrary::ForceColdstart(int32_t index) { return QVL_ForceColdstart(index); }
EventCode QuorvelLibrary::SendAcyclicRequest(int32_t index, const AcyclicRequest* request, AcyclicCallback callback,
                                             intptr_t context) {
  // A null callback with context 0 goes through as well; AcyclicTransfer sends that and then polls
  // AcyclicResponse for the answer.
  return QVL_SendAcyclicRequest(index, request, callback, context);
}
EventCode QuorvelLibrary::AcyclicResponse(int32_t index, int32_t* delay, int32_t* controlByte, int32_t* dataCount) {
  return QVL_AcyclicResponse(index, delay, controlByte, dataCount);
}
EventCode QuorvelLibrary::AcyclicResponseData(int32_t index, int32_t arraySize, uint8_t* buffer) {
  return QVL_AcyclicResponseData(index, arraySize, buffer);
}
EventCode QuorvelLibrary::StartMonitoring(int32_t index, char** path, int32_t record, MonitoringCallback callback,
                                          intptr_t context) {
  // The caller's char** itself is handed on, so whatever the export does through it acts on the
  // caller's pointer.
  return QVL_StartMonitoring(index, path, record, callback, context);
}
EventCode QuorvelLibrary::StopMonitoring(int32_t index) { return QVL_StopMonitoring(index); }

}  // namespace dosiran
