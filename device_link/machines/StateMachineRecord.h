// StateMachineRecord: the slot's machine for monitoring: every bus telegram
// the worker receives goes to the client's MonitoringCallback, to a
// telegram-stream file (TlxTelegramStream) or to both.
//
// A client starts it (Start, creating the stream file at once on its own
// thread) and stops it (RequestStop, writing the file's stop time at once).
// The worker acknowledges the start, reads five identity values of the device
// into the file's header by acyclic requests (RecordingStatus 0x2; telegrams
// of those cycles are neither recorded nor delivered), then feeds every
// cycle's telegrams to the recorder, which writes them every 500 ms in one
// transaction, and to the callback, by count (mode 1) or once per period. The
// stop completes in the worker's next cycle: the last telegrams are delivered
// and written, the file is closed, "Monitoring: Stopped" is reported.
//
// Reset (the stop's completion, the adapter's teardown) always ends the
// recording: the pending telegrams are delivered and written before the file
// is closed, the recorder and the header state are dropped, also those of a
// start the worker has not yet acknowledged.
//
// A file that fails (a full disk, something at its journal's name) ends the
// recording; the failure is reported once, however often the stop and the
// closing that follow meet it again.
//
// Another application reading the stream file never holds the worker: the
// recorder keeps what it cannot write (bounded) and writes it once the file
// is free. A stop that finds the file held completes all the same; the
// recorder lives on as a closing file, which the worker's next cycles write
// and close once the reader lets go, or give up (200302) when its own busy
// time-out from its stop is over; a later recording's stop does not cut it
// short. A teardown (Reset outside the worker's cycle) ends the recording at
// once, as a stop does, and then waits for the readers of all the slot's
// files at once: the busy time-out in all.
//
// Locking: one recursive lock covers the recorder's whole life, every call
// into it, the delivery state and every transition of the status word, so
// the client's stop and the worker's batch never meet inside a transaction.
// The one exception are the closing files a teardown takes over for its
// wait: nothing else reaches them then, and the teardown tries them and
// sleeps between its tries without the lock. No wait for a reader holds it,
// so while a teardown waits the slot's exports (QVL_StopMonitoring,
// QVL_SetMonitoringCallbackMode, ...) answer at once, as for a slot without
// a recording. The word itself is atomic and read without the lock. Client
// callbacks (the MonitoringCallback and, through the slot's reports, the
// EventCallback) are never called with the lock held: what an operation
// delivers and reports while it holds the lock goes out after it has
// released it, the delivery first. So a callback may call any export of its
// slot (QVL_StopMonitoring, QVL_RecordingStatus, ...) and may wait for
// another thread that does.
//
// The file name handed to the client is the machine's own copy of the
// recording's first file name: it stays valid (and unchanged, also after
// the recording has moved on to continuation files) until the next start of
// the slot or the slot's unload.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "device_link/core/AdapterLogger.h"
#include "device_link/machines/AbstractStateMachine.h"
#include "device_link/machines/AcyclicJob.h"
#include "device_link/machines/StateMachineAcyclic.h"
#include "device_link/machines/StateMachineConnect.h"
#include "device_link/recorder/TlxTelegramStream.h"
#include "quorvel.h"

namespace quorvel {

class StateMachineRecord final : public AbstractStateMachine {
 public:
  static constexpr int32_t kCountMode = 1;
  static constexpr int32_t kDefaultCallbackValue = 1000;
  static constexpr const char* kHeaderSource = "Quorvel - TlxTelegramStream";

  StateMachineRecord(int32_t driverIndex, std::unique_ptr<TlxDevice>& device, AdapterLogger& logger,
                     StateMachineConnect& connect, StateMachineAcyclic& acyclic);
  ~StateMachineRecord() override;

  // Client thread. Starts monitoring to `callback` (may be null) and, with
  // `pathOut`, to a new stream file for the adapter described, whose name
  // goes behind `pathOut` (null when the file could not be created: 100302
  // is reported with the recorder's text). Returns 0; 100310 while a start
  // is pending or monitoring runs; 100303 when the file failed and there is
  // no callback (nothing starts then). Without both file and callback it
  // returns 0 and starts nothing.
  EventCode Start(char** pathOut, MonitoringCallback callback, intptr_t context, bool timestampEnabled,
                  const AdapterDescriptor& descriptor);
  // Client thread or worker. Only while monitoring runs and no stop is
  // pending: reports 400059, writes the file's stop time, and lets the next
  // Step complete the stop.
  void RequestStop();
  // Delivery by count (mode 1: whenever `value` telegrams are pending) or by
  // period (any other mode: everything pending every `value` ms); takes
  // effect at once and holds for later recordings. The export checks value.
  void SetCallbackMode(int32_t mode, int32_t value);

  EventCode Step() override;
  void AcknowledgeStart() override;
  bool StartRequested() override { return (Flags() & QVL_RECORDING_START_REQUESTED) != 0; }
  bool NeedsTelegrams() override { return (Flags() & QVL_RECORDING_MONITORING_ACTIVE) != 0; }
  void Reset() override;

 private:
  class Reports;
  class Session;
  struct HeaderRead {
    const char* label;
    int32_t objectNo;
    int32_t subNo;
    size_t size;
    const char* property;
  };
  static const HeaderRead kHeaderReads[5];
  // A stopped recording whose file a reader held; `since` is the tick count
  // of the stop.
  static constexpr uint32_t kClosingMs = TlxTelegramStream::kBusyTimeoutMs;
  struct Closing {
    std::unique_ptr<TlxTelegramStream> recorder;
    uint32_t since;
    bool failed;  // its failure has been reported
  };

  // The header reads over worker cycles: -1 while running, 0 when done.
  int32_t WriteTtsHeader();
  void AbandonHeader();
  void StoreHeaderValue(const HeaderRead& read);
  void FinishHeader();
  EventCode StepMonitoring();
  // The end of a recording; `takeCycle`: this cycle's telegrams are still to
  // be delivered and written (the worker's completion of a stop).
  void Finish(bool takeCycle);
  void RequestStop(Session& session);
  void DeliverToCallback(Session& session, bool final, std::span<const TelegramRecord> telegrams);
  // The telegrams the worker read in this cycle; empty when it read none.
  std::span<const TelegramRecord> CycleTelegrams();
  // Closes and deletes the recorder, first writing the rest of its batch
  // and `last`; a file that a reader holds joins the closing files.
  void DropRecorder(Session& session, std::span<const TelegramRecord> last);
  // The teardown's wait for the closing files, without the lock.
  void AwaitClosing();
  void CloseRecorder(Reports& reports, std::unique_ptr<TlxTelegramStream>& recorder, bool& failed);
  // Reports what a write of `recorder` answered: a failure (100302) once
  // while it lasts, in `failed`; anything else as it comes.
  static void ReportWrite(Reports& reports, EventCode rc, const TlxTelegramStream& recorder, bool& failed);
  void StepClosing();
  bool StepClosing(std::vector<Closing>& files, Reports& reports);

  AdapterLogger& logger_;
  StateMachineConnect& connect_;
  StateMachineAcyclic& acyclic_;
  std::recursive_mutex lock_;
  std::unique_ptr<TlxTelegramStream> recorder_;
  // The recorder's failure has been reported (the recording ends with it).
  bool recorderFailed_ = false;
  // The closing files, oldest first.
  std::vector<Closing> closing_;
  std::string recordingPath_;
  // Header state: worker only.
  std::unique_ptr<AcyclicJob> headerJob_;
  int32_t headerStep_ = 0;
  int32_t callbackMode_ = 0;
  int32_t callbackValue_ = kDefaultCallbackValue;
  uint32_t lastDelivery_ = 0;
  intptr_t context_ = 0;
  MonitoringCallback callback_ = nullptr;
  std::vector<TelegramRecord> pending_;
};

}  // namespace quorvel
