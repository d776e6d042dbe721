/*
 * Sets up the database job's twelve-step table and runs the one step that may send nothing. Most
 * block steps come from DbFileJob's HeaderStep and BlockStep. The previous-descriptions step is
 * skipped when the file's header says its format has no such block.
 */
#include "device_link/download/jobs/SoftwareDownloadDatabase.h"

#include "device_link/core/EventCodes.h"

namespace quorvel {

SoftwareDownloadDatabase::SoftwareDownloadDatabase(const JobSetup& setup, StateMachineConnect& connect,
                                                   const DownloadConfig& config)
    : DbFileJob(setup, connect, config) {
  // A rejected job (status word 0) gets no step table and makes no creation reports.
  if (Status() == 0) return;
  SetSteps({
      {"Download initialised"},
      {"Database BIN file read", [this](int32_t entry) { return AnalyseFile(entry); }},
      {"Download prepared", [this](int32_t entry) { return PrepareDownload(entry); }},
      HeaderStep("HEADER downloaded"),
      BlockStep("SCREEN downloaded", "block SCREEN", kScreenStart, kScreenEnd),
      BlockStep("GLOBAL downloaded", "block GLOBAL", kGlobalStart, kGlobalEnd),
      BlockStep("CONST downloaded", "block CONSTANT", kConstStart, kConstEnd),
      BlockStep("DESCRPT downloaded", "block DESCRIPTION", kDescriptionStart, kDescriptionEnd),
      {"PREV DESCRPT downloaded", [this](int32_t entry) { return PreviousDescriptions(entry); }, &downloadBuffer_},
      BlockStep("MENU downloaded", "block MENU", kMenuStart, kMenuEnd),
      BlockStep("TEXT downloaded", "block TEXT", kTextStart, kTextEnd),
      {"Download finished", [this](int32_t entry) { return Finish(entry); }},
  });
  ReportCreation(kDownloadRequested, true);
}

EventCode SoftwareDownloadDatabase::PreviousDescriptions(int32_t entry) {
  // Databases of older formats have no such block.
  if (!dbImage_.Header().HasPreviousDescriptions()) {
    // The override text puts the skipped text in the log while the step's bit is still added, so
    // the next cycle goes on with the MENU row.
    CompleteStep(entry, kSkippedText);
    return 0;
  }
  // Its row names downloadBuffer_ as the progress buffer, so the job's percentage follows this
  // transfer.
  return DownloadBlock("block PREVIOUS DESCRIPTIONS", kPreviousDescriptionsStart, kPreviousDescriptionsEnd, entry);
}

}  // namespace quorvel
