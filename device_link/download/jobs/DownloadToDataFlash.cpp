/*
 * Writes a client's bytes to flash at a start address as a four-row step table whose handlers the
 * base runs in turn. TransferData pads the bytes and hands them to the buffer on its first call,
 * then polls it. Finish sends the restart broadcast and leaves the job idle with result_ 0.
 */
#include "device_link/download/jobs/DownloadToDataFlash.h"

#include "device_link/adapters/TlxDevice.h"
#include "device_link/core/EventCodes.h"

namespace quorvel {

DownloadToDataFlash::DownloadToDataFlash(JobSetup setup, const AddressDataPointers& pointers, int32_t startAddress,
                                         std::vector<uint8_t> data)
    : DataFlashJob(std::move(setup), pointers, startAddress),
      buffer_(Reporter(), device_, &stepCounter_, status_),
      data_(std::move(data)) {
  SetSteps({
      {"Download initialised"},
      {"Download prepared", [this](int32_t entry) { return PrepareDownload(entry); }},
      {"Data downloaded", [this](int32_t entry) { return TransferData(entry); }, &buffer_},
      {"Download finished", [this](int32_t entry) { return Finish(entry); }},
  });
  ReportCreation(kDownloadRequested, false);
}

EventCode DownloadToDataFlash::TransferData(int32_t entry) {
  if (stepCounter_ == 0) {
    // Flash is written in pages: the rest of the last one reads as erased.
    data_.resize(DownloadBuffer::PaddedSize(data_.size()), 0xFF);
    // data_ is moved out here, so it is empty afterwards; this start runs only while the counter
    // is 0.
    buffer_.Start(std::move(data_), kBlockName, startAddress_);
  }
  const std::optional<EventCode> outcome = StepTransfer(buffer_);
  if (!outcome || *outcome != 0) return outcome.value_or(0);
  CompleteStep(entry);
  return 0;
}

EventCode DownloadToDataFlash::Finish(int32_t entry) {
  SendRestartBroadcast();
  ReportStep({}, entry);
  result_ = 0;
  // A word of 0, without this row's bit, ends the job: NextEntry then finds no step to run.
  status_->store(0);
  return 0;
}

}  // namespace quorvel
