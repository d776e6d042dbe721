/*
 * Runs a download job as a table of steps whose progress is a bit mask in the shared status word:
 * bit i is set when step i is done, and the next step is the count of low set bits. Step
 * dispatches to that row's handler, which moves the job on through stepCounter_ and calls
 * CompleteStep to set its bit; Progress reads the row's buffer. The destructor turns result_ into
 * the client's final report.
 */
#include "device_link/download/jobs/SoftwareDownload.h"

#include <bit>
#include <cstdio>
#include <memory>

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
      reporter_{setup.driverIndex, kSourceName, setup.context, setup.callback,
                std::make_shared<JobReports>(setup.driverIndex, setup.callback, setup.context)} {
  status_->store(accepted ? 1 : 0);
}

SoftwareDownload::~SoftwareDownload() {
  // Idle before the report: a callback may start the next job at once.
  status_->store(0);
  // result_ 1 means up to date; any other nonzero value is a failure.
  if (result_ == 0) {
    reporter_.Final(QVL_DOWNLOAD_SUCCEEDED, "Software download was successful");
  } else if (result_ == 1) {
    reporter_.Final(QVL_DOWNLOAD_SUCCEEDED, "Software is up-to-date, no download required");
  } else {
    reporter_.Final(QVL_DOWNLOAD_FAILED, "Software Download failed. See console for more details");
  }
}

void SoftwareDownload::SetSteps(std::vector<JobStep> steps) { steps_ = std::move(steps); }

EventCode SoftwareDownload::Step() {
  const std::optional<int32_t> entry = NextEntry();
  return entry ? RunStep(*entry) : 0;
}

// at() throws std::out_of_range for an entry outside the table.
EventCode SoftwareDownload::RunStep(int32_t entry) { return steps_.at(static_cast<size_t>(entry)).handler(entry); }

int32_t SoftwareDownload::Progress() const {
  const std::optional<int32_t> entry = NextEntry();
  const LoadBuffer* source = entry ? steps_[static_cast<size_t>(*entry)].progress : nullptr;
  return source ? source->Percent() : 0;
}

// Only a word of the form 2^n - 1 is a step mask: 7 (+1 = 8) gives entry 3, the fourth row. A word
// of 0, a word like 5, or n at or past the row count gives none.
std::optional<int32_t> SoftwareDownload::NextEntry() const {
  const int32_t word = Status();
  if (word <= 0 || !std::has_single_bit(static_cast<uint32_t>(word) + 1)) return std::nullopt;
  const int32_t done = std::countr_one(static_cast<uint32_t>(word));
  if (done >= static_cast<int32_t>(steps_.size())) return std::nullopt;
  return done;
}

std::string SoftwareDownload::Number(int32_t entry) const {
  char number[48];
  // Entry 3 of 13 rows gives "04/13": entries count from 0, the text from 1.
  std::snprintf(number, sizeof number, "%02d/%02zu", entry + 1, steps_.size());
  return number;
}

void SoftwareDownload::ReportStepList() const {
  std::string list;
  for (size_t i = 0; i < steps_.size(); ++i) {
    list += Number(static_cast<int32_t>(i)) + " " + steps_[i].text + ",";
  }
  reporter_.Client(QVL_DOWNLOAD_STEP_LIST, list);
}

void SoftwareDownload::ReportStep(const std::string& overrideText, int32_t entry) const {
  const std::string number = Number(entry);
  const std::string text = steps_.at(static_cast<size_t>(entry)).text;
  // The log takes the override text; the client always gets the row's own.
  reporter_.Log(*device_, kDownloadStepFinished, number + " " + (overrideText.empty() ? text : overrideText));
  reporter_.Client(QVL_DOWNLOAD_STEP_DONE, number + " " + text);
}

void SoftwareDownload::CompleteStep(int32_t entry, const std::string& overrideText) {
  ReportStep(overrideText, entry);
  // fetch_or sets this bit and keeps the others; the counter goes back to 0 so the next row starts
  // at its first phase.
  status_->fetch_or(int32_t{1} << entry);
  stepCounter_ = 0;
}

std::optional<EventCode> SoftwareDownload::StepTransfer(LoadBuffer& buffer) {
  // Acts only at counter 1; buffer.Step moves the counter on when the transfer ends, so nullopt
  // means keep polling, 0 success, else the buffer's error.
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
  // Row 0 is reported here; its bit is the 1 the constructor stored for an accepted job.
  ReportStep({}, 0);
}

}  // namespace quorvel
