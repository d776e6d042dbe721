// DownloadCodes: the event codes of the software download by name. Each one
// is an entry of the event table (EventCodes.cpp); the comment gives its text.
#pragma once

#include "quorvel.h"

namespace quorvel::download_codes {

// Refusals of the download exports.
inline constexpr EventCode kUnsupportedType = 100400;     // "Software download failed, unsupported download type"
inline constexpr EventCode kUnsupportedTarget = 100401;   // "..., unsupported download target"
inline constexpr EventCode kDownloadPending = 100402;     // "Software download still pending"
inline constexpr EventCode kMonitoringEnabled = 100410;   // "Cannot setup software up-/downloads while TLX bus monitoring ..."
inline constexpr EventCode kAcyclicRunning = 100411;      // "... while executing acyclic requests"
inline constexpr EventCode kPointersLocked = 100415;      // "Cannot change address or data pointer while executing ..."
inline constexpr EventCode kTestRunning = 100416;         // "... while sending cyclic telegrams or Son/Soff broadcasts"

// Block transfers (the adapter's block commands).
inline constexpr EventCode kInvalidBlockSize = 100420;    // "Download/Upload to/from adapter failed, invalid block size"
inline constexpr EventCode kDownloadToDeviceFailed = 100426;  // "Data block download failed [Adapter --> TLX device]"
inline constexpr EventCode kUploadFromDeviceFailed = 100427;  // "Data block upload failed [Adapter <-- TLX device]"
inline constexpr EventCode kDownloadStalled = 100440;     // "Data block download failed [PC --> Adapter]"
inline constexpr EventCode kUploadStalled = 100441;       // "Data block upload failed [PC <-- Adapter]"
inline constexpr EventCode kDownloadSerious = 100498;     // "Software download failed, serious errror occured"
inline constexpr EventCode kUploadSerious = 100499;       // "Software upload failed, serious error occured"

// Events of the jobs and their buffers.
inline constexpr EventCode kDownloadRequested = 400100;   // "Software download requested"
inline constexpr EventCode kUploadRequested = 400101;     // "Software upload requested"
inline constexpr EventCode kTargetFound = 400102;         // "Software download target found"
inline constexpr EventCode kStepFinished = 400140;        // "Software download step finished"
inline constexpr EventCode kBlockDownloadStarted = 400150;   // "Block download started"
inline constexpr EventCode kBlockUploadStarted = 400151;     // "Block upload started"
inline constexpr EventCode kBlockDownloadFinished = 400152;  // "Block download successfully finished"
inline constexpr EventCode kBlockUploadFinished = 400153;    // "Block upload successfully finished"
inline constexpr EventCode kRestartDevice = 400195;       // "Restart device"

// Every name above, for the test that finds each in the event table.
inline constexpr EventCode kAll[] = {
    kUnsupportedType,       kUnsupportedTarget,    kDownloadPending,       kMonitoringEnabled,
    kAcyclicRunning,        kPointersLocked,       kTestRunning,           kInvalidBlockSize,
    kDownloadToDeviceFailed, kUploadFromDeviceFailed, kDownloadStalled,    kUploadStalled,
    kDownloadSerious,       kUploadSerious,        kDownloadRequested,     kUploadRequested,
    kTargetFound,           kStepFinished,         kBlockDownloadStarted,  kBlockUploadStarted,
    kBlockDownloadFinished, kBlockUploadFinished,  kRestartDevice,
};

}  // namespace quorvel::download_codes
