#include "device_link/machines/StateMachineRecord.h"
#include "device_link/core/ClientCall.h"
#include "device_link/core/EventCodes.h"

#include <algorithm>
#include <string>
#include <utility>

#include "device_link/adapters/TlxDevice.h"
#include "platform/Clock.h"
#include "telegram/LittleEndian.h"

namespace quorvel {
namespace {

constexpr int32_t kHeaderDone = 10;

uint32_t Tick() { return SystemClock().TickMs(); }

}  // namespace

// Five reads, each a start and a poll step.
const StateMachineRecord::HeaderRead StateMachineRecord::kHeaderReads[5] = {
    {"01/05 CG raw", 0x7F07, 33, 10, "CG raw"},
    {"02/05 CG detect", 0x7F09, 29, 10, "CG detect"},
    {"03/05 CG production", 0x7F06, 29, 10, "CG production"},
    {"04/05 Electronic revision", 0x3B8C, 29, 24, "Electronic revision"},
    {"05/05 Serial number", 0x7F04, 29, 4, "Serial number"},
};

// Reports collected while the lock is held (or while a wait runs), made in
// order once the caller holds no lock of the machine.
class StateMachineRecord::Reports {
 public:
  void Add(EventCode code, std::string text = {}) { reports_.emplace_back(code, std::move(text)); }
  void Send(StateMachineRecord& machine) {
    for (const auto& [code, text] : reports_) LogMessage(machine.logger_, code, text, machine.Name());
    reports_.clear();
  }

 private:
  std::vector<std::pair<EventCode, std::string>> reports_;
};

// One operation under the machine's lock. What it delivers to the client's
// MonitoringCallback and what it reports are sent when it ends, after the
// lock has been released: the delivery first, then the reports in order.
class StateMachineRecord::Session {
 public:
  explicit Session(StateMachineRecord& machine) : machine_(machine), guard_(machine.lock_) {}
  ~Session() {
    guard_.unlock();
    if (callback_) {
      const TelegramRecord* records = delivery_.empty() ? nullptr : delivery_.data();
      ClientCall::Invoke(callback_, context_, machine_.DriverIndex(), static_cast<int32_t>(delivery_.size()), records);
    }
    reports_.Send(machine_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Report(EventCode code, std::string text = {}) { reports_.Add(code, std::move(text)); }
  Reports& Collected() { return reports_; }
  void Deliver(MonitoringCallback callback, intptr_t context, std::vector<TelegramRecord> records) {
    callback_ = callback;
    context_ = context;
    delivery_ = std::move(records);
  }

 private:
  StateMachineRecord& machine_;
  std::unique_lock<std::recursive_mutex> guard_;
  MonitoringCallback callback_ = nullptr;
  intptr_t context_ = 0;
  std::vector<TelegramRecord> delivery_;
  Reports reports_;
};

StateMachineRecord::StateMachineRecord(int32_t driverIndex, std::unique_ptr<TlxDevice>& device, AdapterLogger& logger,
                                       StateMachineConnect& connect, StateMachineAcyclic& acyclic)
    : AbstractStateMachine(driverIndex, "Quorvel - StateMachine 'Record'", device),
      logger_(logger),
      connect_(connect),
      acyclic_(acyclic) {}

StateMachineRecord::~StateMachineRecord() = default;

EventCode StateMachineRecord::Start(char** pathOut, MonitoringCallback callback, intptr_t context,
                                    bool timestampEnabled, const AdapterDescriptor& descriptor) {
  if (!pathOut && !callback) return QVL_OK;
  // A start that the worker has not yet acknowledged counts too: a second
  // one would replace its recorder.
  constexpr int32_t kRunning =
      QVL_RECORDING_START_REQUESTED | QVL_RECORDING_WRITING_HEADER | QVL_RECORDING_MONITORING_ACTIVE;
  if (Flags() & kRunning) return kMonitoringAlreadyEnabled;
  // The file is made before the lock is taken: making it may wait for the
  // next second when its name is taken, and no other export of the slot
  // waits with it. A start that lost the race to another one removes it.
  std::unique_ptr<TlxTelegramStream> recorder;
  if (pathOut) {
    *pathOut = nullptr;
    recorder = std::make_unique<TlxTelegramStream>(timestampEnabled, DriverIndex(), descriptor);
  }
  Session session(*this);
  if (Flags() & kRunning) {
    if (recorder) recorder->Discard();
    return kMonitoringAlreadyEnabled;
  }
  session.Report(kMonitoringStartRequest);

  EventCode result = QVL_OK;
  if (recorder) {
    if (recorder->IsOpen()) {
      recordingPath_ = recorder->Path();
      *pathOut = recordingPath_.data();
      recorder_ = std::move(recorder);
      recorderFailed_ = false;
    } else {
      session.Report(kTtsError, recorder->ErrorText());
      result = kMonitoringCanceledOnError;
    }
  }
  context_ = context;
  callback_ = callback;
  if (callback) {
    SetFlags(QVL_RECORDING_CALLBACK);
    result = QVL_OK;  // monitoring runs for the callback, with or without a file
  } else if (result != QVL_OK) {
    return result;
  }
  pending_.clear();
  SetFlags(QVL_RECORDING_START_REQUESTED);
  return result;
}

void StateMachineRecord::RequestStop() {
  Session session(*this);
  RequestStop(session);
}

void StateMachineRecord::RequestStop(Session& session) {
  int32_t word = Flags();
  if (!(word & QVL_RECORDING_MONITORING_ACTIVE) || (word & QVL_RECORDING_STOP_REQUESTED)) return;
  session.Report(kMonitoringStopRequest);
  SetFlags(QVL_RECORDING_STOP_REQUESTED);
  if (recorder_) recorder_->WriteStartStop(true);
}

void StateMachineRecord::SetCallbackMode(int32_t mode, int32_t value) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  callbackMode_ = mode;
  callbackValue_ = value;
}

void StateMachineRecord::AcknowledgeStart() {
  Session session(*this);
  if (!(Flags() & QVL_RECORDING_START_REQUESTED)) return;
  session.Report(kWritingStreamHeader);
  headerJob_.reset();
  headerStep_ = 0;
  // The header bit is set before the request bit goes, so that the word
  // never looks idle in between.
  SetFlags(QVL_RECORDING_WRITING_HEADER);
  ClearFlags(QVL_RECORDING_START_REQUESTED);
}

EventCode StateMachineRecord::Step() {
  StepClosing();
  int32_t word = Flags();
  if (word & QVL_RECORDING_STOP_REQUESTED) {
    Finish(true);
    return QVL_OK;
  }
  if (word & QVL_RECORDING_WRITING_HEADER) {
    if (WriteTtsHeader() == 0) FinishHeader();
    return QVL_OK;
  }
  if (word & QVL_RECORDING_MONITORING_ACTIVE) return StepMonitoring();
  return QVL_OK;
}

// A teardown ends the recording as a stop does, at once, and then waits
// (bounded) for the readers of the slot's files, holding no lock: the
// slot's exports on other threads, and callbacks of other slots that call
// them, answer meanwhile as for a slot without a recording.
void StateMachineRecord::Reset() {
  Finish(false);
  AwaitClosing();
}

// The header's state belongs to the worker (and to a teardown after the
// worker has ended); only the recorder's calls need the lock.
int32_t StateMachineRecord::WriteTtsHeader() {
  int32_t connection = connect_.Flags();
  bool recording = false;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    recording = recorder_ != nullptr;
  }
  if ((connection & QVL_CONNECTION_TOKEN_REQUEST) || !(connection & QVL_CONNECTION_LOGGED_IN) || !recording) {
    AbandonHeader();  // the values not read stay "unknown"
    return 0;
  }
  while (headerStep_ < kHeaderDone) {
    const HeaderRead& read = kHeaderReads[headerStep_ / 2];
    if (headerStep_ % 2 == 0) {
      if (!headerJob_) headerJob_ = std::make_unique<AcyclicJob>(kHeaderSource, acyclic_, headerStep_, nullptr);
      // A refused request has no poll: its step is skipped.
      if (headerJob_->Start(true, read.label, false, read.objectNo, read.subNo, {}) != QVL_OK) ++headerStep_;
      return -1;
    }
    headerJob_->Poll();
    if (headerStep_ % 2 != 0) return -1;
    StoreHeaderValue(read);  // and on with the next read in this call
  }
  AbandonHeader();
  return 0;
}

void StateMachineRecord::AbandonHeader() {
  headerJob_.reset();
  headerStep_ = 0;
}

void StateMachineRecord::StoreHeaderValue(const HeaderRead& read) {
  // Only the device's own answer of the expected size is taken; anything
  // else leaves "unknown".
  const std::vector<uint8_t>& data = headerJob_->ResponseData();
  if (!headerJob_->Ok() || data.size() != read.size) return;
  std::string value;
  if (read.size == sizeof(int32_t)) {
    value = std::to_string(static_cast<int32_t>(ReadLe32(data.data())));
  } else {
    value.assign(data.begin(), std::find(data.begin(), data.end(), uint8_t{0}));
  }
  Session session(*this);
  if (recorder_) recorder_->SetMetaData(read.property, value);
}

void StateMachineRecord::FinishHeader() {
  Session session(*this);
  lastDelivery_ = Tick();
  if (recorder_) recorder_->WriteStartStop(false);
  // The recording's adapter time stamps count from 0.
  if (TlxDevice* device = Device()) {
    device->timestampTotal = 0;
    device->lastRawTimestamp = kNoRawTimestamp;
  }
  SetFlags(QVL_RECORDING_MONITORING_ACTIVE);
  ClearFlags(QVL_RECORDING_WRITING_HEADER);
  session.Report(kMonitoringStarted);
}

EventCode StateMachineRecord::StepMonitoring() {
  Session session(*this);
  std::span<const TelegramRecord> cycle = CycleTelegrams();
  if (Flags() & QVL_RECORDING_CALLBACK) DeliverToCallback(session, false, cycle);
  if (!recorder_) return QVL_OK;

  EventCode rc = recorder_->Feed(cycle);
  if (recorder_->TakeDropStarted()) {
    session.Report(kTtsTelegramsDropped, "The TTS file is held by another application: " +
                                             std::to_string(TlxTelegramStream::kMaxHeldTelegrams) +
                                             " telegrams are kept, newer ones dropped until it is free");
  }
  if (recorder_->TakeCatalogCreated()) session.Report(kCatalogCreated, recorder_->CatalogPath());
  // The recording goes on without (the rest of) its catalog.
  if (std::string why = recorder_->TakeCatalogError(); !why.empty()) session.Report(kCannotCreateStreamFile, why);
  if (recorder_->TakeNewFileCreated()) session.Report(kNewStreamFileCreated, recorder_->Path());
  if (rc == QVL_OK) return QVL_OK;
  ReportWrite(session.Collected(), rc, *recorder_, recorderFailed_);
  RequestStop(session);
  return rc == kCatalogExhausted ? QVL_OK : kMonitoringCanceledOnError;
}

void StateMachineRecord::Finish(bool takeCycle) {
  {
    Session session(*this);
    int32_t word = Flags();
    if (!(word & (QVL_RECORDING_WRITING_HEADER | QVL_RECORDING_MONITORING_ACTIVE))) {
      // Nothing runs yet; a start the worker has not acknowledged is dropped
      // with its file.
      AbandonHeader();
      pending_.clear();
      DropRecorder(session, {});
      StoreFlags(0);
      return;
    }
    SetFlags(QVL_RECORDING_STOP_REQUESTED);  // a stop request meanwhile changes nothing
    std::span<const TelegramRecord> cycle;
    if (takeCycle && (word & QVL_RECORDING_MONITORING_ACTIVE)) cycle = CycleTelegrams();
    if (word & QVL_RECORDING_CALLBACK) DeliverToCallback(session, true, cycle);
    AbandonHeader();
    DropRecorder(session, cycle);
    session.Report(kMonitoringStopped);
  }
  // Idle only once the last delivery and the report are out.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  StoreFlags(0);
}

// Writes what is left of the batch (and `last`) into the file before it is
// closed: no telegram received before the stop is lost. Never waits for a
// reader of the file: a file it cannot write now joins the closing files,
// which the worker's next cycles finish, each once its reader lets go or
// its own time is over (kClosingMs from its stop), or a teardown awaits.
void StateMachineRecord::DropRecorder(Session& session, std::span<const TelegramRecord> last) {
  if (recorder_ && recorder_->IsOpen()) {
    recorder_->AddToBatch(last);
    ReportWrite(session.Collected(), recorder_->Flush(0), *recorder_, recorderFailed_);
    if (recorder_->HasUnsaved()) {
      closing_.push_back({std::move(recorder_), Tick(), recorderFailed_});
    } else {
      CloseRecorder(session.Collected(), recorder_, recorderFailed_);
    }
  }
  recorder_.reset();
  recorderFailed_ = false;
}

// The teardown's wait: it takes the closing files over from the machine and
// tries them all together until each is written or its time is over, so the
// slot's files take at most kClosingMs together. Nothing else uses these
// recorders any more (no recording starts while the slot is released), so
// neither the tries nor the sleeps between them hold the machine's lock, and
// the reports go out as they come.
void StateMachineRecord::AwaitClosing() {
  std::vector<Closing> files;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    files.swap(closing_);
  }
  Reports reports;
  while (true) {
    bool waiting = StepClosing(files, reports);
    reports.Send(*this);
    if (!waiting) return;
    SystemClock().SleepMs(TlxTelegramStream::kRetryMs);
  }
}

void StateMachineRecord::CloseRecorder(Reports& reports, std::unique_ptr<TlxTelegramStream>& recorder, bool& failed) {
  if (!recorder) return;
  ReportWrite(reports, recorder->Close(0), *recorder, failed);
  recorder.reset();
}

// A failure stays one incident until a write goes through again: the stop's
// "Stop", the last batch and the closing's tries meet the same full disk or
// the same thing at the journal's name.
void StateMachineRecord::ReportWrite(Reports& reports, EventCode rc, const TlxTelegramStream& recorder, bool& failed) {
  if (rc == QVL_OK) {
    failed = false;
    return;
  }
  if (rc == kTtsError && std::exchange(failed, true)) return;
  reports.Add(rc, recorder.ErrorText());
}

void StateMachineRecord::StepClosing() {
  Session session(*this);
  StepClosing(closing_, session.Collected());
}

// Closing files: each is written as soon as its reader lets go, and given up
// (what waits is dropped, 200302) once its own time is over. True while some
// still wait.
bool StateMachineRecord::StepClosing(std::vector<Closing>& files, Reports& reports) {
  for (auto file = files.begin(); file != files.end();) {
    TlxTelegramStream& recorder = *file->recorder;
    ReportWrite(reports, recorder.Flush(0), recorder, file->failed);
    if (recorder.HasUnsaved() && Tick() - file->since < kClosingMs) {
      ++file;
      continue;
    }
    CloseRecorder(reports, file->recorder, file->failed);
    file = files.erase(file);
  }
  return !files.empty();
}

void StateMachineRecord::DeliverToCallback(Session& session, bool final, std::span<const TelegramRecord> telegrams) {
  pending_.insert(pending_.end(), telegrams.begin(), telegrams.end());
  size_t count = pending_.size();
  if (!final) {
    if (callbackMode_ == kCountMode) {
      size_t batch = static_cast<size_t>(std::max(callbackValue_, 1));
      if (count < batch) return;
      count = batch;
    } else {
      uint32_t now = Tick();
      if (now - lastDelivery_ < static_cast<uint32_t>(std::max(callbackValue_, 0))) return;
      lastDelivery_ = now;
    }
  }
  auto end = pending_.begin() + static_cast<std::ptrdiff_t>(count);
  std::vector<TelegramRecord> records(pending_.begin(), end);
  pending_.erase(pending_.begin(), end);
  // Also a period without telegrams and a final delivery without any are
  // delivered (count 0).
  session.Deliver(callback_, context_, std::move(records));
}

std::span<const TelegramRecord> StateMachineRecord::CycleTelegrams() {
  // The adapter's list keeps the last read's telegrams until the next read:
  // only a read of this cycle counts.
  TlxDevice* device = Device();
  if (!device || !device->receivedThisCycle) return {};
  return device->telegrams;
}

}  // namespace quorvel
