// ScriptedQuorvel: a stand-in for libquorvel.so behind the operator's
// QuorvelImports, for the faults the simulator cannot be made to show. Tests
// set the results the exports give, read back every call made, and report
// events through the callback the program handed to DriverLoad, on the
// calling thread. RecordedMessages answers the program's message boxes at
// once and keeps their texts. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "operator/dialogs/MessageBoxes.h"
#include "operator/library/QuorvelImports.h"

namespace dosiran::testing {

class ScriptedQuorvel final : public QuorvelImports {
 public:
  // What the exports give.
  std::vector<int32_t> triples;  // adapterType, usbNumber, hexAddress per adapter
  EventCode scanResult = QVL_OK;
  EventCode loadResult = QVL_OK;
  EventCode selectResult = QVL_OK;
  int32_t connectionStatus = 0;
  std::string firmwareVersion;  // empty: the buffer is left as it was
  // Every acyclic request is taken; its response is this outcome
  // (QVL_ACYCLIC_PENDING: never done) with these data.
  EventCode acyclicOutcome = QVL_OK;
  std::vector<uint8_t> acyclicData;
  int32_t acyclicDelay = 0;  // announced in every response, in ms
  // Monitoring: what RecordingStatus reads, what StartMonitoring gives and
  // the recording path it hands back for a start with a file (empty: none).
  int32_t recordingStatus = 0;
  EventCode monitoringResult = QVL_OK;
  std::string recordingPath;
  // Monitoring as the library's Record machine runs it, for tests of its
  // timing. Off, RecordingStatus reads `recordingStatus` as the test set it
  // and the exports leave it alone. On, the word follows the library's
  // rules: a start is refused (100310) while the header is read or
  // monitoring runs, and a start it takes asks for monitoring (0x1, 0x11
  // with a callback; for a start with a file `startedStatus` instead, when
  // that is 0 or more); a stop is taken only while monitoring runs (0x8).
  // Each RecordingStatus call reads the word after one more worker cycle: a
  // start reads its header for `headerCycles` cycles and then runs, a stop
  // is done after `stopCycles`.
  bool recordMachine = false;
  int32_t headerCycles = 1;
  int32_t stopCycles = 1;
  int32_t startedStatus = -1;
  // With the machine on: the monitoring under way records to a file.
  bool RecordsToFile() const { return recordsToFile_ && recordingStatus != 0; }

  // Every call as "Name(arguments)", in order.
  std::vector<std::string> calls;
  bool Called(const std::string& call) const;

  // Reports an event with this code to the program's event callback.
  void Report(int32_t code);
  // Delivers telegrams to the callback of the last StartMonitoring.
  void Deliver(const std::vector<TelegramRecord>& records);

  void SetOutputPath(const char* path) override;
  int32_t ScanUSB() override;
  EventCode ScanAdapterVee(int32_t count, int32_t* values) override;
  EventCode SelectAdapter(int32_t driverIndex, int32_t adapterType, int32_t adapterAddress, int32_t force) override;
  EventCode DriverLoad(int32_t count, int32_t logToFile, const char* firmwareFolder, EventCallback callback,
                       intptr_t context) override;
  void DriverUnload() override;
  int32_t ConnectionStatus(int32_t index) override;
  int32_t RecordingStatus(int32_t index) override;
  EventCode AdapterFirmwareVersion(int32_t index, char* buffer) override;
  EventCode SetToken(int32_t index, int32_t token, int32_t nextToken) override;
  EventCode ForceColdstart(int32_t index) override;
  EventCode SendAcyclicRequest(int32_t index, const AcyclicRequest* request, AcyclicCallback callback,
                               intptr_t context) override;
  EventCode AcyclicResponse(int32_t index, int32_t* delay, int32_t* controlByte, int32_t* dataCount) override;
  EventCode AcyclicResponseData(int32_t index, int32_t arraySize, uint8_t* buffer) override;
  EventCode StartMonitoring(int32_t index, char** path, int32_t record, MonitoringCallback callback,
                            intptr_t context) override;
  EventCode StopMonitoring(int32_t index) override;

 private:
  void WorkerCycle();

  EventCallback callback_ = nullptr;
  intptr_t context_ = 0;
  MonitoringCallback monitoringCallback_ = nullptr;
  intptr_t monitoringContext_ = 0;
  int32_t cycles_ = 0;  // of the header or the stop under way
  bool recordsToFile_ = false;
};

class RecordedMessages final : public MessageBoxes {
 public:
  void Show(QWidget*, const QString& caption, const QString& text) override {
    captions << caption;
    texts << text;
  }
  QStringList captions;
  QStringList texts;
};

}  // namespace dosiran::testing
