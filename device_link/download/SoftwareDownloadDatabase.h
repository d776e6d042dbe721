// SoftwareDownloadDatabase: downloads a database BIN file into the device
// (DownloadType 0) and restarts it.
//
// Steps (status word before the step in brackets): "01/12 Download
// initialised" (the constructor), "02/12 Database BIN file read" [1],
// "03/12 Download prepared" [3] (base ID and pointers, see DbFileJob), then
// one block per step, each padded with 0xFF to whole pages and sent to the
// device address equal to its offset: "DB header" (0-255) [7], "block
// SCREEN" (256-1279) [15], "block GLOBAL" [31], "block CONSTANT" [63],
// "block DESCRIPTION" [127], "block PREVIOUS DESCRIPTIONS" [255] (only for a
// format number above 19999; otherwise the step is logged as "Block PREVIOUS
// DESCRIPTIONS skipped" and sends nothing), "block MENU" [511], "block TEXT"
// [1023], and "12/12 Download finished" [2047] (restart, login wait).
// Nothing written to the device is undone when a later step fails.
//
// Threads as SoftwareDownload.
#pragma once

#include "device_link/download/DbFileJob.h"

namespace quorvel {

class SoftwareDownloadDatabase final : public DbFileJob {
 public:
  static constexpr const char* kSkippedText = "Block PREVIOUS DESCRIPTIONS skipped";

  SoftwareDownloadDatabase(const JobSetup& setup, StateMachineConnect& connect, const DownloadConfig& config);

  EventCode Step() override;
  int32_t Progress() const override;

 private:
  EventCode PreviousDescriptions(int32_t entry);
};

}  // namespace quorvel
