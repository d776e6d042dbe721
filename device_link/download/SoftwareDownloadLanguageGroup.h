// SoftwareDownloadLanguageGroup: exchanges the texts of the device's
// database (a database BIN file that differs from the device's database only
// in its TEXT block) and restarts the device.
//
// It is configured by the section of the database target: a requested
// target "DBL <name>" becomes the target "DB <name>" (acceptance, the log and
// every key read use that name). A target without the "DBL " prefix (one
// chosen by its DownloadType 1) keeps its own name.
//
// Steps (status word before the step in brackets): "01/08 Download
// initialised" (the constructor), "02/08 Database BIN file read" [1],
// "03/08 Download prepared" [3] (as the database job), "04/08 HEADER
// uploaded" [7] (the device's 256 header bytes), "05/08 HEADER checked" [15],
// "06/08 HEADER downloaded" [31], "07/08 TEXT downloaded" [63], "08/08
// Download finished" [127] (restart, login wait). The check refuses the file
// (100479 logged, step result 100422) unless its header equals the device's
// in offsets 128-207 (where the other blocks are and their CRCs) and 224-227;
// then nothing has been written to the device.
//
// Threads as SoftwareDownload.
#pragma once

#include <string>
#include <vector>

#include "device_link/download/DbFileJob.h"

namespace quorvel {

class SoftwareDownloadLanguageGroup final : public DbFileJob {
 public:
  static constexpr const char* kPrefix = "DBL ";

  SoftwareDownloadLanguageGroup(const JobSetup& setup, StateMachineConnect& connect, const DownloadConfig& config);

  // The database target that configures the requested one.
  static std::string DatabaseTarget(const std::string& requested);

  EventCode Step() override;
  int32_t Progress() const override;

 private:
  EventCode UploadHeader(int32_t entry);
  EventCode CheckHeader(int32_t entry);

  UploadBuffer uploadBuffer_;
  std::vector<uint8_t> deviceHeader_;
};

}  // namespace quorvel
