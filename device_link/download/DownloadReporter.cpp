#include "device_link/download/DownloadReporter.h"

#include <cstdio>

#include "device_link/adapters/TlxDevice.h"
#include "device_link/core/AdapterLogger.h"
#include "device_link/core/ClientCall.h"

namespace quorvel {

void DownloadReporter::Client(int32_t kind, const std::string& text) const {
  if (callback == nullptr) return;
  if (HeldEvents::Holding()) {
    // A job started as a slot's work: its first reports come once the start
    // has ended, with no lock of the slot held.
    HeldEvents::Defer([callback = callback, context = context, driverIndex = driverIndex, kind, text] {
      ClientCall::Invoke(callback, context, driverIndex, kind, text.c_str());
    });
    return;
  }
  ClientCall::Invoke(callback, context, driverIndex, kind, text.c_str());
}

void DownloadReporter::ClientPercent(int32_t percent) const {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", percent);
  Client(QVL_DOWNLOAD_BLOCK_PROGRESS, text);
}

void DownloadReporter::Log(TlxDevice& device, EventCode code, std::string_view text) const {
  LogMessage(device.logger, code, text, sourceName);
}

}  // namespace quorvel
