// SoftwareDownloadDatabase: downloads a database BIN file into the device
// (DownloadType 0) and restarts it.
//
// Its twelve steps (the table in the constructor): the initialisation, the
// file read, the preparation (base ID and pointers, see DbFileJob), then one
// block per step, each padded with 0xFF to whole pages and sent to the device
// address equal to its offset: "DB header" (0-255), "block SCREEN"
// (256-1279), "block GLOBAL", "block CONSTANT", "block DESCRIPTION", "block
// PREVIOUS DESCRIPTIONS" (only for a format number above 19999; otherwise the
// step is logged as "Block PREVIOUS DESCRIPTIONS skipped" and sends nothing),
// "block MENU", "block TEXT", and the end (restart, login wait). Nothing
// written to the device is undone when a later step fails.
//
// Threads as SoftwareDownload.
#pragma once

#include "device_link/download/jobs/DbFileJob.h"

namespace quorvel {

class SoftwareDownloadDatabase final : public DbFileJob {
 public:
  static constexpr const char* kSkippedText = "Block PREVIOUS DESCRIPTIONS skipped";

  SoftwareDownloadDatabase(const JobSetup& setup, StateMachineConnect& connect, const DownloadConfig& config);

 private:
  EventCode PreviousDescriptions(int32_t entry);
};

}  // namespace quorvel
