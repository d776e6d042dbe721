// FileDownloadSlot: slot 0 on the simulator (ExportSlot) with what a
// download of a BIN file needs around it: a folder for the files, a
// SoftwareDownload.ini there that the library reads, the client's callback
// trace and the slot's error reports.
//
// Setting the configuration file is process-wide; TearDown gives the library
// its default file back.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/DbFile.h"
#include "tests/support/DownloadCalls.h"
#include "tests/support/ExportSlot.h"
#include "tests/support/TempFolder.h"

namespace quorvel::testing {

// Error reports: code and text.
using ErrorList = std::vector<std::pair<int32_t, std::string>>;

class FileDownloadSlot : public exports::ExportSlot {
 protected:
  static constexpr const char* kSucceeded = "Software download was successful";
  static constexpr const char* kFailed = "Software Download failed. See console for more details";

  void TearDown() override;

  // Writes SoftwareDownload.ini and lets the library read it.
  void Configure(const std::string& iniText);
  // The file's path.
  std::string WriteBin(const std::string& name, const DbFile& file) const;

  // A logged-in slot in verbose mode (the step lines are logged), the
  // device memory from 0 to `memorySize` filled with an old pattern.
  void BringLoggedIn(size_t memorySize);
  std::vector<uint8_t> Memory() const { return flowmeter->ReadMemory(0, memorySize_); }

  EventCode Start(const std::string& target, const std::string& file);
  // Cycles until the job has delivered its final report.
  bool FinishJob(int limit = 20000);

  // The error reports (code, text) since the last Bring, in order.
  ErrorList Errors() const;
  // The texts of the reports with `code` (400140 the step lines, 400102 the
  // target line).
  std::vector<std::string> TextsOf(int32_t code) const;
  // Block commands (downloads and uploads) the adapter received.
  size_t BlockCommands() const;
  // Broadcasts with control byte 1 to object 1 that went over the bus.
  size_t RestartBroadcasts() const;

  TempFolder folder;
  std::vector<DownloadCall> calls;

 private:
  size_t memorySize_ = 0;
};

// The device memory `before` after a download of `file` bytes `first` to
// `last` padded with 0xFF to whole pages.
void ApplyBlock(std::vector<uint8_t>& memory, const std::vector<uint8_t>& file, int32_t first, int32_t last);

}  // namespace quorvel::testing
