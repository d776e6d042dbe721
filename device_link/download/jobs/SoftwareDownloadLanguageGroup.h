// SoftwareDownloadLanguageGroup: exchanges the texts of the device's
// database (a database BIN file that differs from the device's database only
// in its TEXT block) and restarts the device.
//
// It is configured by the section of the database target: a requested
// target "DBL <name>" becomes the target "DB <name>" (acceptance, the log and
// every key read use that name). A target without the "DBL " prefix (one
// chosen by its DownloadType 1) keeps its own name.
//
// Its eight steps (the table in the constructor): the initialisation, the
// file read and the preparation (as the database job), the upload of the
// device's 256 header bytes, the header check, the download of the file's
// header and of its TEXT block, and the end (restart, login wait). The check
// refuses the file (100479 logged, step result 100422) unless its header
// equals the device's in offsets 128-207 (where the other blocks are and
// their CRCs) and 224-227; then nothing has been written to the device.
//
// Threads as SoftwareDownload.
#pragma once

#include <string>
#include <vector>

#include "device_link/download/jobs/DbFileJob.h"

namespace quorvel {

class SoftwareDownloadLanguageGroup final : public DbFileJob {
 public:
  static constexpr const char* kPrefix = "DBL ";

  SoftwareDownloadLanguageGroup(const JobSetup& setup, StateMachineConnect& connect, const DownloadConfig& config);

  // The database target that configures the requested one.
  static std::string DatabaseTarget(const std::string& requested);

 private:
  EventCode UploadHeader(int32_t entry);
  EventCode CheckHeader(int32_t entry);

  UploadBuffer uploadBuffer_;
  std::vector<uint8_t> deviceHeader_;
};

}  // namespace quorvel
