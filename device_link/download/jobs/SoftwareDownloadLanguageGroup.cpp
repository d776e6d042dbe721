/*
 * Builds the language-group job's eight-step table and runs its two own steps. The device's header
 * is uploaded into deviceHeader_ and compared with the file's header before anything is written.
 * The file's header and TEXT block are downloaded only when the compared ranges match. The job is
 * configured by the database target that DatabaseTarget derives from the requested name.
 */
#include "device_link/download/jobs/SoftwareDownloadLanguageGroup.h"

#include <algorithm>

#include "device_link/core/EventCodes.h"

namespace quorvel {
namespace {

// Header ranges (inclusive) that must equal the device's: the places, sizes
// and CRCs of every block but TEXT, and 224-227.
constexpr std::pair<size_t, size_t> kComparedRanges[] = {{128, 207}, {224, 227}};

// The target is renamed before the base reads it, so acceptance and every key read use the
// database name.
JobSetup WithDatabaseTarget(JobSetup setup) {
  setup.targetName = SoftwareDownloadLanguageGroup::DatabaseTarget(setup.targetName);
  return setup;
}

}  // namespace

SoftwareDownloadLanguageGroup::SoftwareDownloadLanguageGroup(const JobSetup& setup, StateMachineConnect& connect,
                                                             const DownloadConfig& config)
    : DbFileJob(WithDatabaseTarget(setup), connect, config),
      uploadBuffer_(Reporter(), device_, &stepCounter_, status_) {
  // A rejected job gets no step table and makes no creation reports.
  if (Status() == 0) return;
  SetSteps({
      {"Download initialised"},
      {"Database BIN file read", [this](int32_t entry) { return AnalyseFile(entry); }},
      {"Download prepared", [this](int32_t entry) { return PrepareDownload(entry); }},
      {"HEADER uploaded", [this](int32_t entry) { return UploadHeader(entry); }, &uploadBuffer_},
      {"HEADER checked", [this](int32_t entry) { return CheckHeader(entry); }},
      HeaderStep("HEADER downloaded"),
      BlockStep("TEXT downloaded", "block TEXT", kTextStart, kTextEnd),
      {"Download finished", [this](int32_t entry) { return Finish(entry); }},
  });
  ReportCreation(kDownloadRequested, true);
}

std::string SoftwareDownloadLanguageGroup::DatabaseTarget(const std::string& requested) {
  // Example: "DBL German" gives "DB German"; "DB German" comes back unchanged.
  if (!requested.starts_with(kPrefix)) return requested;
  return "DB " + requested.substr(std::char_traits<char>::length(kPrefix));
}

EventCode SoftwareDownloadLanguageGroup::UploadHeader(int32_t entry) {
  if (stepCounter_ == 0) {
    transferName_ = kHeaderBlockName;
    transferStart_ = 0;
    transferLength_ = kHeaderSize;
    // Uploads the 256 header bytes starting at device address 0.
    uploadBuffer_.Start(kHeaderSize, kHeaderBlockName, 0);
  }
  const std::optional<EventCode> outcome = StepTransfer(uploadBuffer_);
  // nullopt returns 0 and the step waits another cycle. A nonzero outcome is returned as the
  // failure; the buffer has already cleared the word.
  if (!outcome || *outcome != 0) return outcome.value_or(0);
  deviceHeader_ = uploadBuffer_.Data();
  CompleteStep(entry);
  return 0;
}

EventCode SoftwareDownloadLanguageGroup::CheckHeader(int32_t entry) {
  const std::vector<uint8_t>& file = dbImage_.Data();
  for (const auto& [first, last] : kComparedRanges) {
    // A device header shorter than last + 1 bytes counts as unequal. Each range is inclusive, so
    // 128 to 207 compares 80 bytes.
    const bool equal = deviceHeader_.size() > last &&
                       std::equal(file.begin() + first, file.begin() + last + 1, deviceHeader_.begin() + first);
    // Logs kLanguageGroupIncompatible and returns kInvalidDataHeader; nothing has been written to
    // the device yet.
    if (!equal) return Fail(kLanguageGroupIncompatible, {}, kInvalidDataHeader);
  }
  CompleteStep(entry);
  return 0;
}

}  // namespace quorvel
