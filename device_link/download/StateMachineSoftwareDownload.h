// StateMachineSoftwareDownload: the slot's fifth machine, which owns at most
// one download job and steps it once per worker cycle, after Connect, Test,
// Acyclic and Record.
//
// Its status word is the running job's step mask (0 while idle). The
// exports create a job on the client's thread (the job's creation reports
// are made there) and install it; the worker steps it until it clears the word,
// and in the next cycle deletes it, whose destructor makes the final
// report. The job works on a mask of its own, which the status word shows
// once the job is installed and again after each step has returned: a
// client sees the word change only between steps, so it reads 0 only once
// the job's last step is over (not while that step still logs its failure,
// nor when a failure hands the job on to further steps, as the main
// processor's job does to restore the device's data), and a start made
// then is taken. A new request is accepted only while no job runs; a start that
// finds a job ended and still waiting for its deletion deletes it instead
// and ends without a job (kEndedJobDeleted): the final report goes out from
// the start's thread once the start has ended, and the caller starts again
// after it has returned. So no other start gets in before a job's final
// report has returned (nor its reports, its run or its uploaded bytes),
// whichever thread makes it; that report may start the next job itself.
// Reset (the adapter's teardown) deletes a running job, which then reports
// failure; in an export (a release) it returns once the last job's reports
// have all reached the client.
//
// The machine also keeps the bytes of the last completed upload and the
// address and data pointers of the data-flash jobs; a job copies the
// pointers when it is created.
//
// Locking: `lock_` (recursive) guards the job's installation and deletion,
// the uploaded bytes and the pointers. Installing needs a live adapter
// object: the exports start a job as the slot's work (AdapterDriver::
// StartWork), and a release of the adapter closes the slot to starts and
// waits for those under way before it resets this machine, so no job ever
// outlives its adapter. No client callback runs with `lock_` held: the
// worker steps a job without it (QVL_DownloadProgress need not wait for a
// block command), marking the step so that no client deletes the job
// meanwhile, and an ended job's final report is made after the job has
// been taken out under `lock_`, marked too, by the worker or by a reset.
//
// Reports: each job's reports reach the client through its JobReports (see
// DownloadReporter.h), one at a time, in order, the final one last, on
// whichever thread delivers them: the creation reports, held back by the
// start (HeldEvents), go out from the export's thread once the start has
// ended; whatever the job reports while that thread is still inside their
// callbacks (the worker's steps, even the final report) waits for them and
// then comes from the worker, which delivers what waits at the start of
// each Step. After a reset no worker comes: the export that reset the job
// delivers what is left, else the thread that delivers goes on to the end.
// The machine keeps the last job's reports after the job
// is gone. A new job starts only when all of them have reached the client,
// or from the callback of the final report itself: a start on another
// client thread meanwhile waits (a start answers kAfterFinalReport), one
// inside a callback is refused as while a job runs. So the reports of the
// jobs installed here do not mix either, but for a job that the final
// report's callback starts, which reports while that callback still runs.
// A job refused at its creation (100401) is never installed: its one report
// goes out beside the others, and no start or reset waits for it (an
// unload does, as it waits for every export on another thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_link/download/AddressDataPointers.h"
#include "device_link/download/jobs/SoftwareDownload.h"
#include "device_link/machines/AbstractStateMachine.h"
#include "quorvel.h"

namespace quorvel {

class DownloadConfig;
class StateMachineAcyclic;
class StateMachineConnect;
class TlxDevice;

class StateMachineSoftwareDownload final : public AbstractStateMachine {
 public:
  static constexpr const char* kName = "Quorvel - StateMachine 'SoftwareDownload'";
  StateMachineSoftwareDownload(int32_t driverIndex, std::unique_ptr<TlxDevice>& device, StateMachineConnect& connect,
                               StateMachineAcyclic& acyclic);
  ~StateMachineSoftwareDownload() override;

  // A start's answer while another thread delivers the final report of the
  // job that ended: the caller ends its start, waits with AwaitFinalReport
  // and starts again. Never a client's code.
  static constexpr EventCode kAfterFinalReport = -1;
  // A start's answer when it found the job before ended and not yet deleted:
  // it has deleted it, and the job's final report goes out from this thread
  // once the start has ended (HeldEvents). The caller starts again. Never a
  // client's code.
  static constexpr EventCode kEndedJobDeleted = -2;

  // Client thread, as the slot's work (StartWork), `device` the slot's adapter.
  // The job of the target's download type in `config`: 0, 100402, 100400 or
  // 100401 (the job, created and refused, has reported failure),
  // kAfterFinalReport or kEndedJobDeleted.
  EventCode StartDownload(TlxDevice& device, const std::string& target, const std::string& file,
                          DownloadCallback callback, intptr_t context, const DownloadConfig& config);
  // 0, 100402, kAfterFinalReport or kEndedJobDeleted; `data` is the job's own copy.
  EventCode StartCustomDownload(TlxDevice& device, int32_t startAddress, std::vector<uint8_t> data, intptr_t context,
                                DownloadCallback callback);
  EventCode StartCustomUpload(TlxDevice& device, int32_t startAddress, int32_t size, intptr_t context,
                              DownloadCallback callback);

  // Client thread, no lock held: returns once no other thread delivers a
  // final report or the last job's reports.
  void AwaitFinalReport();

  // Any thread. The running job's percentage, 0 without a job.
  int32_t Progress();
  // Copies the first min(size, uploaded) bytes of the last completed upload;
  // returns how many.
  size_t CopyUploadedData(uint8_t* out, size_t size);
  // 0, or 100415 while a job runs.
  EventCode SetPointers(const AddressDataPointers& pointers);
  AddressDataPointers Pointers();

  EventCode Step() override;
  void AcknowledgeStart() override {}
  bool StartRequested() override { return false; }
  bool NeedsTelegrams() override { return false; }
  void Reset() override;

  // For the jobs that talk to the device through the slot's other machines.
  StateMachineConnect& Connect() { return connect_; }
  StateMachineAcyclic& Acyclic() { return acyclic_; }

 private:
  // Under `lock_`: 100402 while a job runs (or the worker is inside its
  // step), kAfterFinalReport while another thread delivers a final report
  // or the last job's reports are not all delivered, kEndedJobDeleted when
  // it has deleted an ended job; otherwise 0.
  EventCode ReadyForJob();
  // Under `lock_`: `job` becomes the running job.
  void Install(std::unique_ptr<SoftwareDownload> job);
  // Deletes the ended job outside `lock_`, which makes its final report.
  void DeliverFinalReport(std::unique_ptr<SoftwareDownload> ended);
  JobSetup Setup(TlxDevice& device, std::string target, std::string file, intptr_t context, DownloadCallback callback);

  StateMachineConnect& connect_;
  StateMachineAcyclic& acyclic_;
  std::recursive_mutex lock_;
  std::unique_ptr<SoftwareDownload> job_;
  // The job's own step mask, which its step changes as it goes (a failure
  // may clear it and the step go on to log why, or set it again to hand the
  // job on); the status word shows it once the job is installed and after
  // each step.
  std::atomic<int32_t> jobWord_{0};
  // The reports of the last job installed, running or gone.
  std::shared_ptr<JobReports> reports_;
  bool stepping_ = false;
  // The thread delivering a final report outside `lock_`; none when idle.
  std::thread::id reporting_;
  std::condition_variable_any reported_;
  std::vector<uint8_t> uploadedData_;
  AddressDataPointers pointers_;
};

}  // namespace quorvel
