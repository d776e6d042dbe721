#include "device_link/slots/AdapterDriver.h"

#include <cstring>

#include "device_link/adapters/AdapterLock.h"
#include "device_link/adapters/TlxDevice.h"
#include "device_link/slots/AdapterWorker.h"

namespace quorvel {
namespace {

// Set on a worker thread for its whole life.
thread_local bool t_onWorker = false;

}  // namespace

bool AdapterDriver::OnAnyWorkerThread() { return t_onWorker; }

AdapterDriver::AdapterDriver(int32_t driverIndex, bool logToFile, std::string firmwareFolder, EventCallback callback,
                             intptr_t context)
    : driverIndex_(driverIndex),
      firmwareFolder_(std::move(firmwareFolder)),
      logger_(driverIndex, logToFile, callback, context),
      connect_(driverIndex, device_, logger_),
      test_(driverIndex, device_, logger_),
      acyclic_(driverIndex, device_, logger_),
      record_(driverIndex, device_, logger_, connect_, acyclic_),
      machines_{{&connect_, "Quorvel - StateMachine 'Connect'"},
                {&test_, "Quorvel - StateMachine 'Test'"},
                {&acyclic_, "Quorvel - StateMachine 'Acyclic'"},
                {&record_, "Quorvel - StateMachine 'Record'"}} {}

AdapterDriver::~AdapterDriver() {
  Selection held(*this, true);
  StopAdapter(held);
}

AdapterDriver::Selection::Selection(AdapterDriver& driver, bool wait) : driver_(driver) {
  // Locking again on the holding thread would wait for itself.
  if (driver.SelectingOnThisThread()) return;
  lock_ = wait ? std::unique_lock<std::mutex>(driver.selectionLock_)
               : std::unique_lock<std::mutex>(driver.selectionLock_, std::try_to_lock);
  if (Held()) driver.selector_.store(std::this_thread::get_id(), std::memory_order_release);
}

AdapterDriver::Selection::~Selection() {
  if (Held()) driver_.selector_.store(std::thread::id(), std::memory_order_release);
}

void AdapterDriver::StopWorker() {
  if (!thread_.joinable()) return;
  stopRequested_.store(true, std::memory_order_release);
  thread_.join();
  workerId_.store(std::thread::id(), std::memory_order_release);
}

void AdapterDriver::InstallAdapter(std::unique_ptr<TlxDevice> device) {
  Selection held(*this, true);
  ReplaceAdapter(std::move(device));
}

void AdapterDriver::ReplaceAdapter(std::unique_ptr<TlxDevice> device) {
  StopWorker();
  ReleaseAdapter();
  {
    std::lock_guard<std::recursive_mutex> guard(slotLock_);
    device_ = std::move(device);
    hasAdapter_.store(device_ != nullptr, std::memory_order_release);
  }
  AcceptStarts(HasAdapter());
}

void AdapterDriver::AcceptStarts(bool accept) {
  std::unique_lock<std::mutex> guard(startLock_);
  acceptingStarts_ = accept;
  if (!accept) startsDone_.wait(guard, [this] { return startsUnderWay_ == 0; });
}

EventCode AdapterDriver::StartWork(const std::function<EventCode(TlxDevice&)>& start) {
  // Declared first, so that the start's reports reach the client after the
  // start has been counted out: a release waiting for it never waits for a
  // client's callback. A download job's reports are held in its own queue,
  // which this thread then delivers in the order the job made them, before
  // whatever the job reports meanwhile (its steps on the worker, its final
  // report from a release): the job may run, and end, before they are out.
  HeldEvents held;
  {
    std::lock_guard<std::mutex> guard(startLock_);
    if (!acceptingStarts_) return QVL_ADAPTER_NOT_READY;
    ++startsUnderWay_;
  }
  struct CountOut {
    AdapterDriver& driver;
    ~CountOut() {
      std::lock_guard<std::mutex> guard(driver.startLock_);
      if (--driver.startsUnderWay_ == 0) driver.startsDone_.notify_all();
    }
  } countOut{*this};
  // The adapter object stays while a start is under way: its release
  // waits for the start first.
  return start(*device_);
}

void AdapterDriver::StartAdapter(const Selection&, std::unique_ptr<TlxDevice> device) {
  ReplaceAdapter(std::move(device));
  stopRequested_.store(false, std::memory_order_release);
  // The id is stored by the worker itself: `thread_` is assigned only after
  // the new thread may already run its first callbacks.
  workerRunning_.store(true, std::memory_order_release);
  thread_ = std::thread([this] {
    t_onWorker = true;
    workerId_.store(std::this_thread::get_id(), std::memory_order_release);
    AdapterWorker::Run(*this);
    workerRunning_.store(false, std::memory_order_release);
  });
}

void AdapterDriver::ReleaseAdapter() {
  // Work started from now on is refused; work started before is in the
  // machines and ended by their resets below.
  AcceptStarts(false);
  // The entry was claimed when the adapter was selected. Only this thread
  // (the worker, or the caller after the worker has ended) changes `device_`.
  if (TlxDevice* device = Device()) ReleaseAdapterLock(device->descriptor);
  // Resets run on this thread, so the callbacks they fire run here too,
  // with no lock of the slot held. A download job holds the adapter; it is
  // installed only as a start (above), so ending it here, with the adapter,
  // leaves no job behind that could outlive it.
  for (const auto& [machine, source] : machines_) machine->Reset();
  std::unique_ptr<TlxDevice> released;
  {
    std::lock_guard<std::recursive_mutex> guard(slotLock_);
    released = std::move(device_);
    hasAdapter_.store(false, std::memory_order_release);
  }
  // Destroyed outside the lock: its destructor reports "Adapter released".
  released.reset();
}

void AdapterDriver::AddDownloadMachine(std::unique_ptr<AbstractStateMachine> machine) {
  download_ = std::move(machine);
  machines_.emplace_back(download_.get(), download_->Name().c_str());
}

void AdapterDriver::StopAdapter(const Selection&) {
  StopWorker();
  ReleaseAdapter();
}

void AdapterDriver::WithDevice(const std::function<void(TlxDevice*)>& read) {
  std::lock_guard<std::recursive_mutex> guard(slotLock_);
  read(device_.get());
}

void AdapterDriver::GetStatus(DriverStatusRecord& record) {
  AdapterStatus last = connect_.LastStatus();
  int32_t word = ConnectionStatus();
  record.connectionStatus = static_cast<uint16_t>(word);
  record.testStatus = static_cast<uint16_t>(TestStatus());
  record.acyclicCommunicationStatus = static_cast<uint16_t>(AcyclicCommunicationStatus());
  record.recordingStatus = static_cast<uint16_t>(RecordingStatus());
  record.softwareDownloadStatus = static_cast<uint16_t>(SoftwareDownloadStatus());
  record.checksumParameter = last.checksumParameter;
  record.logoutThreshold = last.logoutThreshold;
  record.checksumCheck = last.checksumCheck;
  record.checksumAlgorithm = last.checksumAlgorithm;

  bool opened = false;
  WithDevice([&](TlxDevice* device) {
    if (!device || !(word & 0x2)) return;
    opened = true;
    AdapterDescriptor adapter = device->Descriptor();
    record.usbNumber = adapter.usbNumber;
    record.hexAddress = adapter.hexAddress;
    record.adapterType = adapter.adapterType;
    if ((word & 0x6) != 0x6) return;
    std::memset(record.firmwareVersion, 0, sizeof record.firmwareVersion);
    std::strncpy(record.firmwareVersion, device->FirmwareVersion().c_str(), sizeof record.firmwareVersion - 1);
    record.token = device->token;
    record.nextToken = device->nextToken;
    record.timestampEnabled = device->timestampEnabled;
  });
  if (opened) return;
  // No adapter is open: the defaults of an unselected slot. The adapter type
  // is left as the caller had it.
  record.usbNumber = -1;
  record.hexAddress = -1;
  record.token = 31;
  record.nextToken = 3;
  record.timestampEnabled = 0;
  std::memset(record.firmwareVersion, 0, sizeof record.firmwareVersion);
  std::strcpy(record.firmwareVersion, "unknown");
}

EventCode AdapterDriver::Report(EventCode code, std::string_view exportName, std::string_view text) {
  LogMessage(logger_, code, text, "Quorvel - " + std::string(exportName));
  return code;
}

EventCode AdapterDriver::ReportOutOfRange(std::string_view exportName, std::string_view argument, int32_t value) {
  return Report(QVL_OUT_OF_RANGE, exportName, FormatOutOfRange(argument, value));
}

}  // namespace quorvel
