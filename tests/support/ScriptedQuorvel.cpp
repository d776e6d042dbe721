/*
 * Implements the scripted library. Each export appends its name and arguments to calls and returns
 * the result the test set. The event and monitoring callbacks are kept, so Report and Deliver can
 * call them on the caller's thread. With recordMachine on, StartMonitoring and StopMonitoring set
 * request bits, each RecordingStatus call steps WorkerCycle once, and cycles_ counts the cycles of
 * the header or stop under way.
 */
#include "tests/support/ScriptedQuorvel.h"

#include <algorithm>
#include <cstring>

namespace dosiran::testing {

namespace {

std::string Args(std::initializer_list<int64_t> values) {
  std::string text;
  // Joins without spaces: {0, 2, 3} gives 0,2,3, which is the form tests must pass to Called.
  for (int64_t value : values) text += (text.empty() ? "" : ",") + std::to_string(value);
  return text;
}

}  // namespace

bool ScriptedQuorvel::Called(const std::string& call) const {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

void ScriptedQuorvel::Report(int32_t code) {
  EventRecord record{};
  record.code = code;
  // Only the code is set. Before DriverLoad or after DriverUnload, no callback is called.
  if (callback_ != nullptr) callback_(context_, &record);
}

void ScriptedQuorvel::SetOutputPath(const char* path) { calls.push_back(std::string("SetOutputPath(") + path + ")"); }

int32_t ScriptedQuorvel::ScanUSB() {
  calls.push_back("ScanUSB()");
  return static_cast<int32_t>(triples.size() / 3);
}

EventCode ScriptedQuorvel::ScanAdapterVee(int32_t count, int32_t* values) {
  calls.push_back("ScanAdapterVee(" + Args({count}) + ")");
  // count is the number of int32 values the caller's array holds, so a short array receives only
  // the first values.
  size_t copied = std::min(triples.size(), static_cast<size_t>(count));
  std::copy_n(triples.begin(), copied, values);
  return scanResult;
}

EventCode ScriptedQuorvel::SelectAdapter(int32_t driverIndex, int32_t adapterType, int32_t adapterAddress,
                                         int32_t force) {
  calls.push_back("SelectAdapter(" + Args({driverIndex, adapterType, adapterAddress, force}) + ")");
  return selectResult;
}

EventCode ScriptedQuorvel::DriverLoad(int32_t count, int32_t logToFile, const char* firmwareFolder,
                                      EventCallback callback, intptr_t context) {
  calls.push_back("DriverLoad(" + Args({count, logToFile}) + ",\"" + firmwareFolder + "\")");
  callback_ = callback;
  context_ = context;
  return loadResult;
}

void ScriptedQuorvel::DriverUnload() {
  calls.push_back("DriverUnload()");
  callback_ = nullptr;
}

int32_t ScriptedQuorvel::ConnectionStatus(int32_t) { return connectionStatus; }
int32_t ScriptedQuorvel::RecordingStatus(int32_t) {
  // The read sees the word after one worker cycle, so status polling alone drives the machine
  // forward.
  if (recordMachine) WorkerCycle();
  return recordingStatus;
}

void ScriptedQuorvel::WorkerCycle() {
  int32_t& word = recordingStatus;
  // A stop takes priority over every other bit. With stopCycles 2, the second read after
  // StopMonitoring gives 0, which also clears the callback bit.
  if ((word & QVL_RECORDING_STOP_REQUESTED) != 0) {
    if (++cycles_ >= stopCycles) word = 0;
  } else if ((word & QVL_RECORDING_START_REQUESTED) != 0) {
    // On the first read, the start bit becomes the header bit and other bits such as the callback
    // bit are kept. headerCycles counts from the next read, so with 1 the second read shows
    // monitoring active.
    word = (word & ~QVL_RECORDING_START_REQUESTED) | QVL_RECORDING_WRITING_HEADER;
    cycles_ = 0;
  } else if ((word & QVL_RECORDING_WRITING_HEADER) != 0 && ++cycles_ >= headerCycles) {
    word = (word & ~QVL_RECORDING_WRITING_HEADER) | QVL_RECORDING_MONITORING_ACTIVE;
  }
}

EventCode ScriptedQuorvel::AdapterFirmwareVersion(int32_t index, char* buffer) {
  calls.push_back("AdapterFirmwareVersion(" + Args({index}) + ")");
  if (!firmwareVersion.empty()) std::strncpy(buffer, firmwareVersion.c_str(), std::strlen(buffer));
  return QVL_OK;
}

EventCode ScriptedQuorvel::SetToken(int32_t index, int32_t token, int32_t nextToken) {
  calls.push_back("SetToken(" + Args({index, token, nextToken}) + ")");
  return QVL_OK;
}

EventCode ScriptedQuorvel::ForceColdstart(int32_t index) {
  calls.push_back("ForceColdstart(" + Args({index}) + ")");
  return QVL_OK;
}

EventCode ScriptedQuorvel::SendAcyclicRequest(int32_t index, const AcyclicRequest* request, AcyclicCallback, intptr_t) {
  calls.push_back("SendAcyclicRequest(" + Args({index, request->objectNo, request->subNo}) + ")");
  return QVL_OK;
}

EventCode ScriptedQuorvel::AcyclicResponse(int32_t, int32_t* delay, int32_t* controlByte, int32_t* dataCount) {
  *delay = acyclicDelay;
  *controlByte = 0x41;
  *dataCount = static_cast<int32_t>(acyclicData.size());
  return acyclicOutcome;
}

EventCode ScriptedQuorvel::AcyclicResponseData(int32_t, int32_t arraySize, uint8_t* buffer) {
  std::copy_n(acyclicData.begin(), std::min<size_t>(acyclicData.size(), static_cast<size_t>(arraySize)), buffer);
  return QVL_OK;
}

EventCode ScriptedQuorvel::StartMonitoring(int32_t index, char** path, int32_t record, MonitoringCallback callback,
                                           intptr_t context) {
  calls.push_back("StartMonitoring(" + Args({index, record}) + ")");
  if (recordMachine) {
    // A scripted failure, or a start while the header is being written or monitoring runs, returns
    // before the callback is stored.
    if (monitoringResult != QVL_OK) return monitoringResult;
    if ((recordingStatus & (QVL_RECORDING_WRITING_HEADER | QVL_RECORDING_MONITORING_ACTIVE)) != 0) {
      return QVL_MONITORING_ALREADY_ENABLED;
    }
    const bool withFile = record != 0 && path != nullptr;
    // A start with a file counts as recording to a file only when a path will also be handed back.
    recordsToFile_ = withFile && !recordingPath.empty();
    recordingStatus = withFile && startedStatus >= 0
                          ? startedStatus
                          : QVL_RECORDING_START_REQUESTED | (callback != nullptr ? QVL_RECORDING_CALLBACK : 0);
  }
  monitoringCallback_ = callback;
  monitoringContext_ = context;
  // The pointer handed back points into recordingPath, so changing that string invalidates it.
  if (record != 0 && path != nullptr) *path = recordingPath.empty() ? nullptr : recordingPath.data();
  return monitoringResult;
}

void ScriptedQuorvel::Deliver(const std::vector<TelegramRecord>& records) {
  if (monitoringCallback_ == nullptr) return;
  // The driver index is always 0. An empty batch arrives as count 0 with a null pointer.
  monitoringCallback_(monitoringContext_, 0, static_cast<int32_t>(records.size()),
                      records.empty() ? nullptr : records.data());
}

EventCode ScriptedQuorvel::StopMonitoring(int32_t index) {
  calls.push_back("StopMonitoring(" + Args({index}) + ")");
  // A stop is taken only while monitoring is active and not already stopping, so a second stop
  // does not reset the stop count.
  if (recordMachine && (recordingStatus & (QVL_RECORDING_MONITORING_ACTIVE | QVL_RECORDING_STOP_REQUESTED)) ==
                           QVL_RECORDING_MONITORING_ACTIVE) {
    recordingStatus |= QVL_RECORDING_STOP_REQUESTED;
    cycles_ = 0;
  }
  return QVL_OK;
}

}  // namespace dosiran::testing
