/*
 * Runs an upload of `length_` bytes from `startAddress_` as four named steps. The transfer step
 * drives an UploadBuffer across worker cycles and hands the collected bytes to `deliver_` only
 * after the whole transfer succeeds. The final step clears the status word, which ends the job.
 */
#include "device_link/download/jobs/UploadFromDataFlash.h"

#include "device_link/core/EventCodes.h"

namespace quorvel {

UploadFromDataFlash::UploadFromDataFlash(JobSetup setup, const AddressDataPointers& pointers, int32_t startAddress,
                                         int32_t length, Deliver deliver)
    : DataFlashJob(std::move(setup), pointers, startAddress),
      buffer_(Reporter(), device_, &stepCounter_, status_),
      length_(length),
      deliver_(std::move(deliver)) {
  SetSteps({
      {"Upload initialised"},
      {"Upload prepared", [this](int32_t entry) { return PrepareDownload(entry); }},
      {"Data uploaded", [this](int32_t entry) { return TransferData(entry); }, &buffer_},
      {"Upload finished", [this](int32_t entry) { return Finish(entry); }},
  });
  ReportCreation(kUploadRequested, false);
}

EventCode UploadFromDataFlash::TransferData(int32_t entry) {
  // The buffer is started only on the step's first cycle, at counter 0; later cycles continue the
  // same transfer.
  if (stepCounter_ == 0) buffer_.Start(length_, kBlockName, startAddress_);
  const std::optional<EventCode> outcome = StepTransfer(buffer_);
  // An empty outcome means the transfer is still running and yields 0. A non-zero code is returned
  // as it is, and nothing is delivered.
  if (!outcome || *outcome != 0) return outcome.value_or(0);
  deliver_(std::move(buffer_.Data()));
  CompleteStep(entry);
  return 0;
}

EventCode UploadFromDataFlash::Finish(int32_t entry) {
  ReportStep({}, entry);
  result_ = 0;
  // Clearing the status word ends the job, the same signal a strict failed acyclic request gives.
  status_->store(0);
  return 0;
}

}  // namespace quorvel
