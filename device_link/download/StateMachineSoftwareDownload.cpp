#include "device_link/download/StateMachineSoftwareDownload.h"

#include "device_link/core/ClientCall.h"
#include "device_link/core/EventCodes.h"
#include "device_link/download/DownloadConfig.h"
#include "device_link/download/jobs/DownloadGeneric.h"
#include "device_link/download/jobs/DownloadToDataFlash.h"
#include "device_link/download/jobs/DownloadZR4Main.h"
#include "device_link/download/jobs/SoftwareDownloadDatabase.h"
#include "device_link/download/jobs/SoftwareDownloadLanguageGroup.h"
#include "device_link/download/jobs/UploadFromDataFlash.h"
#include "device_link/slots/Library.h"

#include <algorithm>

namespace quorvel {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// DownloadType values of the configuration's target sections.
enum DownloadType : int32_t {
  kDatabase = 0,
  kLanguageGroup = 1,
  kZr4MainFirmware = 3,
  kGenericFirmware = 4,
};

// The job class of a download type; null when there is none.
std::unique_ptr<SoftwareDownload> MakeFileJob(int32_t type, JobSetup& setup, const FirmwareLinks& links) {
  switch (type) {
    case kDatabase:
      return std::make_unique<SoftwareDownloadDatabase>(setup, links.connect, links.config);
    case kLanguageGroup:
      return std::make_unique<SoftwareDownloadLanguageGroup>(setup, links.connect, links.config);
    case kZr4MainFirmware:
      return std::make_unique<DownloadZR4Main>(std::move(setup), links);
    case kGenericFirmware:
      return std::make_unique<DownloadGeneric>(std::move(setup), links);
    default:
      return nullptr;
  }
}

}  // namespace

StateMachineSoftwareDownload::StateMachineSoftwareDownload(int32_t driverIndex, std::unique_ptr<TlxDevice>& device,
                                                           StateMachineConnect& connect, StateMachineAcyclic& acyclic)
    : AbstractStateMachine(driverIndex, kName, device), connect_(connect), acyclic_(acyclic) {}

StateMachineSoftwareDownload::~StateMachineSoftwareDownload() = default;

EventCode StateMachineSoftwareDownload::ReadyForJob() {
  if (Flags() != 0 || stepping_) return kDownloadPending;
  // The report's own callback may start the next job; any other thread
  // waits for the report first.
  if (reporting_ != std::thread::id() && reporting_ != std::this_thread::get_id()) return kAfterFinalReport;
  // Every report of the job before reaches the client before the new job's
  // first: while another thread still delivers them, or this one is inside
  // the callback of one that is not the final report, the start waits.
  if (reports_ && !reports_->AllowsNextJob()) return kAfterFinalReport;
  // Ended, not yet deleted by the worker: this start deletes it and ends
  // without a job of its own, so that the final report, held back until
  // then, has returned before anything of the next job is made.
  if (job_) {
    job_.reset();
    return kEndedJobDeleted;
  }
  return 0;
}

void StateMachineSoftwareDownload::Install(std::unique_ptr<SoftwareDownload> job) {
  reports_ = job->Reports();
  job_ = std::move(job);
  StoreFlags(jobWord_.load());
}

void StateMachineSoftwareDownload::AwaitFinalReport() {
  std::shared_ptr<JobReports> reports;
  {
    std::unique_lock<std::recursive_mutex> hold(lock_);
    reported_.wait(hold, [this] { return reporting_ == std::thread::id(); });
    reports = reports_;
  }
  if (reports) reports->AwaitDelivered();
}

JobSetup StateMachineSoftwareDownload::Setup(TlxDevice& device, std::string target, std::string file, intptr_t context,
                                             DownloadCallback callback) {
  return {DriverIndex(), &device, &jobWord_, std::move(target), std::move(file), context, callback};
}

EventCode StateMachineSoftwareDownload::StartDownload(TlxDevice& device, const std::string& target,
                                                      const std::string& file, DownloadCallback callback,
                                                      intptr_t context, const DownloadConfig& config) {
  Guard guard(lock_);
  if (EventCode rc = ReadyForJob()) return rc;
  // The type is read once, here; the job reads its own keys when it starts.
  const bool languageGroup = target.starts_with(SoftwareDownloadLanguageGroup::kPrefix);
  const int32_t type = languageGroup ? kLanguageGroup : config.ReadInt(target, "DownloadType");
  JobSetup setup = Setup(device, target, file, context, callback);
  std::unique_ptr<SoftwareDownload> job = MakeFileJob(type, setup, {connect_, acyclic_, DeviceSlot(), config});
  if (!job) return kUnsupportedDownloadType;
  if (jobWord_.load() == 0) return kUnsupportedDownloadTarget;  // not accepted: deleted here, reporting failure
  Install(std::move(job));
  return 0;
}

EventCode StateMachineSoftwareDownload::StartCustomDownload(TlxDevice& device, int32_t startAddress,
                                                            std::vector<uint8_t> data, intptr_t context,
                                                            DownloadCallback callback) {
  Guard guard(lock_);
  if (EventCode rc = ReadyForJob()) return rc;
  Install(std::make_unique<DownloadToDataFlash>(Setup(device, {}, {}, context, callback), pointers_, startAddress,
                                                std::move(data)));
  return 0;
}

EventCode StateMachineSoftwareDownload::StartCustomUpload(TlxDevice& device, int32_t startAddress, int32_t size,
                                                          intptr_t context, DownloadCallback callback) {
  Guard guard(lock_);
  if (EventCode rc = ReadyForJob()) return rc;
  auto deliver = [this](std::vector<uint8_t> bytes) {
    Guard guard(lock_);
    uploadedData_ = std::move(bytes);
  };
  Install(std::make_unique<UploadFromDataFlash>(Setup(device, {}, {}, context, callback), pointers_, startAddress, size,
                                                deliver));
  return 0;
}

int32_t StateMachineSoftwareDownload::Progress() {
  Guard guard(lock_);
  return job_ ? job_->Progress() : 0;
}

size_t StateMachineSoftwareDownload::CopyUploadedData(uint8_t* out, size_t size) {
  Guard guard(lock_);
  size_t count = std::min(size, uploadedData_.size());
  std::copy_n(uploadedData_.begin(), count, out);
  return count;
}

EventCode StateMachineSoftwareDownload::SetPointers(const AddressDataPointers& pointers) {
  Guard guard(lock_);
  if ((Flags() & 0xFFFF) != 0) return kPointersWhileDownloading;
  pointers_ = pointers;
  return 0;
}

AddressDataPointers StateMachineSoftwareDownload::Pointers() {
  Guard guard(lock_);
  return pointers_;
}

EventCode StateMachineSoftwareDownload::Step() {
  // Reports that an export's thread left to the worker when it returned.
  std::shared_ptr<JobReports> reports;
  {
    Guard guard(lock_);
    reports = reports_;
  }
  if (reports) reports->DeliverPending();

  SoftwareDownload* job = nullptr;
  std::unique_ptr<SoftwareDownload> ended;
  {
    Guard guard(lock_);
    if (!job_) return 0;
    if (Flags() == 0) {
      ended = std::move(job_);
      reporting_ = std::this_thread::get_id();
    } else {
      job = job_.get();
      stepping_ = true;
    }
  }
  if (ended) {
    DeliverFinalReport(std::move(ended));
    return 0;
  }
  EventCode result = job->Step();
  // Shown only now that the step is over, with all it logged and reported:
  // a client that reads 0 finds the job ended, not still in its last step.
  Guard guard(lock_);
  StoreFlags(jobWord_.load());
  stepping_ = false;
  return result;
}

// Not under `lock_`: the report's callback may start the next job, or use
// any slot.
void StateMachineSoftwareDownload::DeliverFinalReport(std::unique_ptr<SoftwareDownload> ended) {
  ended.reset();
  Guard guard(lock_);
  reporting_ = std::thread::id();
  reported_.notify_all();
}

// The job is deleted, and its final report made, without the lock, as the
// worker's Step does it. No worker delivers the reports after a reset. An
// export that ends the job (a release by QVL_SelectAdapter) returns once
// the last job's reports have all reached the client: it waits for the
// thread that delivers them (the thread of the export that created the job,
// still in the callback of an earlier report) and delivers what is left
// itself. Elsewhere (an unload, which frees the slots only after that export
// has returned; the worker, which never waits for a client's callback; a
// callback, which waits for no other thread) the thread that delivers goes
// on to the end, or this one delivers at once when none does.
void StateMachineSoftwareDownload::Reset() {
  std::unique_ptr<SoftwareDownload> ended;
  std::shared_ptr<JobReports> reports;
  {
    Guard guard(lock_);
    StoreFlags(0);
    reports = reports_;
    ended = std::move(job_);
    if (ended) reporting_ = std::this_thread::get_id();
  }
  if (ended) DeliverFinalReport(std::move(ended));
  if (!reports) return;
  if (LibraryState::Use::HeldOnThisThread() && !ClientCall::Running()) {
    reports->Finish();
  } else {
    reports->Orphan();
  }
}

}  // namespace quorvel
