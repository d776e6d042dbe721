/*
 * Database download job. The constructor builds a twelve-step list and makes the creation reports,
 * but only for an accepted job. Step maps each status mask to its step handler, and Progress
 * exposes the block buffer's percentage only during the block steps. The previous-descriptions
 * block is sent only when the file's header says it has one.
 */
#include "device_link/download/SoftwareDownloadDatabase.h"

#include "device_link/core/EventCodes.h"

namespace quorvel {

SoftwareDownloadDatabase::SoftwareDownloadDatabase(const JobSetup& setup, StateMachineConnect& connect,
                                                   const DownloadConfig& config)
    : DbFileJob(setup, connect, config) {
  // Not accepted: no step list and no reports, and Step then finds no mask it acts on.
  if (Status() == 0) return;
  BuildSteps({"Download initialised", "Database BIN file read", "Download prepared", "HEADER downloaded",
              "SCREEN downloaded", "GLOBAL downloaded", "CONST downloaded", "DESCRPT downloaded",
              "PREV DESCRPT downloaded", "MENU downloaded", "TEXT downloaded", "Download finished"});
  ReportCreation(kDownloadRequested, true);
}

EventCode SoftwareDownloadDatabase::Step() {
  switch (Status()) {
    // The argument is the step being done, zero-based: word 7 runs entry 3, "04/12 HEADER
    // downloaded".
    case 1: return AnalyseFile(1);
    case 3: return PrepareDownload(2);
    case 7: return DownloadRange(kHeaderBlockName, 0, kHeaderSize, 3);
    case 15: return DownloadBlock("block SCREEN", kScreenStart, kScreenEnd, 4);
    case 31: return DownloadBlock("block GLOBAL", kGlobalStart, kGlobalEnd, 5);
    case 63: return DownloadBlock("block CONSTANT", kConstStart, kConstEnd, 6);
    case 127: return DownloadBlock("block DESCRIPTION", kDescriptionStart, kDescriptionEnd, 7);
    case 255: return PreviousDescriptions(8);
    case 511: return DownloadBlock("block MENU", kMenuStart, kMenuEnd, 9);
    case 1023: return DownloadBlock("block TEXT", kTextStart, kTextEnd, 10);
    case 2047: return Finish(11);
    default: return 0;
  }
}

int32_t SoftwareDownloadDatabase::Progress() const {
  const int32_t word = Status();
  // Words 7 through 1023 are exactly the block-transfer steps; every other word shows 0.
  return word >= 7 && word <= 1023 ? DownloadPercent() : 0;
}

EventCode SoftwareDownloadDatabase::PreviousDescriptions(int32_t entry) {
  // Databases of older formats have no such block.
  if (!dbImage_.Header().HasPreviousDescriptions()) {
    // The step still completes, so the word moves on to 511. The log shows the skip text, while
    // the client sees the listed "09/12 PREV DESCRPT downloaded".
    CompleteStep(entry, kSkippedText);
    return 0;
  }
  return DownloadBlock("block PREVIOUS DESCRIPTIONS", kPreviousDescriptionsStart, kPreviousDescriptionsEnd, entry);
}

}  // namespace quorvel
