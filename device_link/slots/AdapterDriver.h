// AdapterDriver: one driver slot.
//
// A slot owns its reporting target (the logger), its state machines and,
// while an adapter is selected, the adapter object and the worker thread
// that drives it. The destructor tears the slot down on the calling thread:
// it stops and joins the worker (without time-out) and releases the adapter.
//
// The adapter object can be deleted by the worker itself (adapter gone from
// the USB) while client threads read it; such reads hold the slot lock
// (WithDevice), and the object is destroyed only after the lock has been
// released, since its destructor reports events whose callbacks may call
// exports. Never copied.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device_link/core/AdapterLogger.h"
#include "device_link/machines/StateMachineAcyclic.h"
#include "device_link/machines/StateMachineConnect.h"
#include "device_link/machines/StateMachineRecord.h"
#include "device_link/machines/StateMachineTest.h"
#include "quorvel.h"

namespace quorvel {

class StateMachineSoftwareDownload;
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

  // The machines in worker order with the source name of their step results.
  using MachineEntry = std::pair<AbstractStateMachine*, const char*>;
  const std::vector<MachineEntry>& Machines() const { return machines_; }
  StateMachineConnect& Connect() { return connect_; }
  StateMachineTest& Test() { return test_; }
  StateMachineAcyclic& Acyclic() { return acyclic_; }
  StateMachineRecord& Record() { return record_; }
  // The fifth machine (software download) lives above this layer: whoever
  // creates the slot installs it once, before an adapter is selected, with
  // `make(device)`, which gives a std::unique_ptr<StateMachineSoftwareDownload>
  // for the slot's adapter pointer; it is stepped after Record. A template, so
  // that the machine's class needs to be complete only where it is installed.
  template <typename Make>
  void InstallDownloadMachine(const Make& make) {
    auto machine = make(device_);
    softwareDownload_ = machine.get();
    AddDownloadMachine(std::move(machine));
  }
  // Null until installed.
  StateMachineSoftwareDownload* SoftwareDownload() { return softwareDownload_; }

  // The machines' status words (0 while no adapter is selected) and the
  // logout threshold last reported by an adapter of this slot.
  int32_t ConnectionStatus() const { return connect_.Flags(); }
  int32_t TestStatus() const { return test_.Flags(); }
  int32_t AcyclicCommunicationStatus() const { return acyclic_.Flags(); }
  int32_t RecordingStatus() const { return record_.Flags(); }
  int32_t SoftwareDownloadStatus() const { return download_ ? download_->Flags() : 0; }
  int32_t LogoutThreshold() const { return connect_.LastStatus().logoutThreshold; }

  // Adapter object of the worker; null while none is selected. For the
  // worker and the machines only: client threads use WithDevice.
  TlxDevice* Device() { return device_.get(); }
  // Whether the slot has an adapter object, without the slot lock, which a
  // worker may hold while a callback runs.
  bool HasAdapter() const { return hasAdapter_.load(std::memory_order_acquire); }
  // Runs `read` with the adapter object (or null) under the slot lock.
  void WithDevice(const std::function<void(TlxDevice*)>& read);

  // One selection or teardown of the slot at a time: the worker is stopped,
  // joined and started only under it, so two threads never join one worker
  // or start two. Taken on the thread that selects or tears down, and held
  // while the worker is joined and the adapter released, whose callbacks run
  // on that thread: from inside them this slot cannot be taken again.
  class Selection {
   public:
    // With `wait`, waits for another selection of the slot to end; without,
    // takes the slot only when it is free. Never taken twice on one thread.
    Selection(AdapterDriver& driver, bool wait);
    ~Selection();
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    bool Held() const { return lock_.owns_lock(); }

   private:
    AdapterDriver& driver_;
    std::unique_lock<std::mutex> lock_;
  };
  // True on the thread that holds the slot's Selection.
  bool SelectingOnThisThread() const { return selector_.load(std::memory_order_acquire) == std::this_thread::get_id(); }

  // Installs a new adapter object and starts a worker for it, after
  // releasing the previous adapter. The caller holds the slot's Selection.
  void StartAdapter(const Selection& held, std::unique_ptr<TlxDevice> device);
  // Installs a new adapter object without starting a worker (tests drive
  // the worker one cycle at a time), after releasing the previous adapter.
  void InstallAdapter(std::unique_ptr<TlxDevice> device);
  bool StopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
  // True on this slot's worker thread: a callback running there must not
  // tear the slot down (the teardown would wait for itself). Any thread may
  // ask: the worker publishes its id itself before it runs anything.
  bool OnWorkerThread() const { return workerId_.load(std::memory_order_acquire) == std::this_thread::get_id(); }
  // True on the worker thread of any slot.
  static bool OnAnyWorkerThread();
  // True from the start of the slot's worker until its thread procedure has
  // returned: stopping the slot then means waiting for that thread.
  bool WorkerRunning() const { return workerRunning_.load(std::memory_order_acquire); }

  // "Acyclic operation pending" is reported once per operation, not on
  // every poll: a start re-arms the report, the first pending poll takes it.
  void NoteAcyclicStart() { pendingReported_.store(false, std::memory_order_release); }
  bool TakePendingReport() { return !pendingReported_.exchange(true, std::memory_order_acq_rel); }

  // Work that a client's thread hands to the machines (a request bit, a
  // queued request, a monitoring start): runs `start` with the adapter
  // object only while the slot keeps its adapter, else returns 100109. A
  // release first withdraws the adapter from new starts and waits for those
  // under way, and only then resets the machines: so a start either lands
  // wholly before the resets, which end its work as any running work, or is
  // refused; none is left on a slot without adapter and worker. Starts do
  // not exclude each other. `start` must not wait for a client's callback:
  // the reports it makes reach the EventCallback after it has returned. It
  // may read the adapter object without the slot lock.
  EventCode StartWork(const std::function<EventCode(TlxDevice&)>& start);

  // Snapshot of the slot for QVL_DriverStatus.
  void GetStatus(DriverStatusRecord& record);

  // Ends the use of the selected adapter: lock entry, machine resets, adapter
  // object. Does nothing visible when no adapter is selected.
  void ReleaseAdapter();
  // Stops the worker (waiting without time-out) and releases the adapter:
  // a selection's first step, also of one that only releases, and the
  // teardown's. The caller holds the slot's Selection.
  void StopAdapter(const Selection& held);

  // Reports a failure of an export under "Quorvel - <exportName>" and
  // returns the code.
  EventCode Report(EventCode code, std::string_view exportName, std::string_view text = {});
  EventCode ReportOutOfRange(std::string_view exportName, std::string_view argument, int32_t value);

 private:
  // Under the slot's Selection.
  void StopWorker();
  void ReplaceAdapter(std::unique_ptr<TlxDevice> device);
  void AddDownloadMachine(std::unique_ptr<AbstractStateMachine> machine);
  // Opens the slot to StartWork (with an adapter) or closes it, waiting for
  // the starts under way.
  void AcceptStarts(bool accept);

  const int32_t driverIndex_;
  const std::string firmwareFolder_;
  std::atomic<bool> stopRequested_{false};
  // Held by a Selection; `thread_` is started and joined under it only.
  std::mutex selectionLock_;
  std::atomic<std::thread::id> selector_{};
  std::thread thread_;
  std::atomic<std::thread::id> workerId_{};
  std::atomic<bool> workerRunning_{false};
  AdapterLogger logger_;
  std::recursive_mutex slotLock_;
  std::unique_ptr<TlxDevice> device_;
  std::atomic<bool> hasAdapter_{false};
  // StartWork's gate: never held while a start runs.
  std::mutex startLock_;
  std::condition_variable startsDone_;
  bool acceptingStarts_ = false;
  int32_t startsUnderWay_ = 0;
  StateMachineConnect connect_;
  StateMachineTest test_;
  StateMachineAcyclic acyclic_;
  StateMachineRecord record_;
  std::vector<MachineEntry> machines_;
  std::atomic<bool> pendingReported_{false};
  std::unique_ptr<AbstractStateMachine> download_;            // destroyed first: it refers to the others
  StateMachineSoftwareDownload* softwareDownload_ = nullptr;  // the same machine as `download_`
};

}  // namespace quorvel
