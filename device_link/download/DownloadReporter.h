// DownloadReporter: where a download job and its block buffers report: the
// client's DownloadCallback (when set) and the slot's log, through the
// adapter's logger under the job's source name.
//
// The callback runs on the reporting thread (the export's caller for a
// job's creation, the worker for its steps, the tearing-down thread for a
// reset); its text is valid only during the call. While HeldEvents holds the
// reporting thread's events back (a job created as a slot's start), the
// callback is held back with them and comes, in order, when the hold ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quorvel.h"

namespace quorvel {

class TlxDevice;

struct DownloadReporter {
  int32_t driverIndex = 0;
  std::string sourceName;
  intptr_t context = 0;
  DownloadCallback callback = nullptr;

  void Client(int32_t kind, const std::string& text) const;
  // "%03d" of the percentage, as kind 3 carries it.
  void ClientPercent(int32_t percent) const;
  // An empty text logs the code's table text.
  void Log(TlxDevice& device, EventCode code, std::string_view text = {}) const;
};

}  // namespace quorvel
