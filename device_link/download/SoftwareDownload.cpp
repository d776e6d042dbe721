/*
 * Base behaviour shared by the download jobs. It takes the job's setup, builds and reports the
 * numbered step list, and logs each finished step. A finished step is recorded by adding the next
 * bit to the shared status word. Block transfers that span cycles are driven through the step
 * counter, which a buffer raises from 0 to 1 and then to 2. The final report is made when the job
 * is deleted.
 */
#include "device_link/download/SoftwareDownload.h"

#include <cstdio>

#include "device_link/adapters/TlxDevice.h"
#include "device_link/core/EventCodes.h"
#include "device_link/download/LoadBuffer.h"

namespace quorvel {

SoftwareDownload::SoftwareDownload(JobSetup setup, bool accepted)
    : driverIndex_(setup.driverIndex),
      savedToken_(setup.device->token.load()),
      savedNextToken_(setup.device->nextToken.load()),
      fileName_(std::move(setup.fileName)),
      targetName_(std::move(setup.targetName)),
      device_(setup.device),
      status_(setup.status),
      reporter_{setup.driverIndex, kSourceName, setup.context, setup.callback} {
  // A status word of 0 marks the job as not accepted; the derived constructors then skip their
  // step lists and reports.
  status_->store(accepted ? 1 : 0);
}

SoftwareDownload::~SoftwareDownload() {
  // Idle before the report: a callback may start the next job at once.
  status_->store(0);
  if (result_ == 0) {
    reporter_.Client(QVL_DOWNLOAD_SUCCEEDED, "Software download was successful");
  } else if (result_ == 1) {
    reporter_.Client(QVL_DOWNLOAD_SUCCEEDED, "Software is up-to-date, no download required");
  } else {
    reporter_.Client(QVL_DOWNLOAD_FAILED, "Software Download failed. See console for more details");
  }
}

void SoftwareDownload::BuildSteps(const std::vector<const char*>& texts) {
  steps_.clear();
  for (size_t i = 0; i < texts.size(); ++i) {
    char number[48];
    // Example: the seventh of twelve texts becomes "07/12".
    std::snprintf(number, sizeof number, "%02zu/%02zu", i + 1, texts.size());
    steps_.push_back({number, texts[i]});
  }
}

void SoftwareDownload::ReportStepList() const {
  std::string list;
  for (const StepEntry& step : steps_) list += step.number + " " + step.text + ",";
  reporter_.Client(QVL_DOWNLOAD_STEP_LIST, list);
}

void SoftwareDownload::ReportStep(const std::string& overrideText, int32_t entry) const {
  // at() throws for an entry outside the list. The log gets the override text while the client
  // always sees the listed text.
  const StepEntry& step = steps_.at(static_cast<size_t>(entry));
  reporter_.Log(*device_, kDownloadStepFinished, step.number + " " + (overrideText.empty() ? step.text : overrideText));
  reporter_.Client(QVL_DOWNLOAD_STEP_DONE, step.number + " " + step.text);
}

void SoftwareDownload::CompleteStep(int32_t entry, const std::string& overrideText) {
  ReportStep(overrideText, entry);
  int32_t word = status_->load();
  // Adds the lowest clear bit: 1 becomes 3, and 3 becomes 7.
  status_->store(word | (word + 1));
  // Reset so that the next multi-cycle step starts from "not begun".
  stepCounter_ = 0;
}

std::optional<EventCode> SoftwareDownload::StepTransfer(LoadBuffer& buffer) {
  // Counter 0 means the buffer's Start has not run yet, and 2 means the transfer already ended; in
  // both cases the buffer is not stepped.
  if (stepCounter_ != 1) return std::nullopt;
  buffer.Step();
  if (stepCounter_ == 1) return std::nullopt;
  return buffer.Ok() ? 0 : buffer.LastError();
}

void SoftwareDownload::SendRestartBroadcast() {
  reporter_.Log(*device_, kRestartDevice);
  AcyclicRequest restart{};
  restart.type = QVL_TELEGRAM_BROADCAST;
  restart.objectNo = 1;
  restart.subNo = 0;
  restart.controlByte = 1;
  device_->SendAcyclicTelegram(restart);
}

void SoftwareDownload::ReportCreation(EventCode requestCode, bool fileJob) {
  reporter_.Log(*device_, requestCode);
  ReportStepList();
  if (fileJob) {
    reporter_.Log(*device_, kDownloadTargetFound, "Download target \"" + targetName_ + "\" found");
  }
  // Step 1 (entry 0) counts as done by construction.
  ReportStep({}, 0);
}

}  // namespace quorvel
