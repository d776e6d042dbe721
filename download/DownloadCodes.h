// DownloadCodes: the event codes of the software download by name, as the
// event table names them. Each one is an entry of the table (EventCodes.cpp);
// the comment gives its text.
#pragma once

#include "quorvel.h"

namespace quorvel {

// Refusals of the download exports.
// "Software download failed, unsupported download type" / "... target" / "Software download still pending"
inline constexpr EventCode kUnsupportedDownloadType = 100400;
inline constexpr EventCode kUnsupportedDownloadTarget = 100401;
inline constexpr EventCode kDownloadPending = 100402;
// "Cannot setup software up-/downloads while TLX bus monitoring is enabled" / "... executing acyclic
// requests" / "... sending cyclic telegrams or Son/Soff broadcasts"
inline constexpr EventCode kDownloadWhileMonitoring = 100410;
inline constexpr EventCode kDownloadWhileAcyclic = 100411;
inline constexpr EventCode kDownloadWhileCyclic = 100416;
// "Cannot change address or data pointer while executing software downloads"
inline constexpr EventCode kPointersWhileDownloading = 100415;

// Block transfers: "Download/Upload to/from adapter failed, invalid block size", "Data block download
// failed [Adapter --> TLX device]" and "[PC --> Adapter]", the upload's "[Adapter <-- TLX device]" and
// "[PC <-- Adapter]", "Software download failed, serious errror occured", "Software upload failed,
// serious error occured".
inline constexpr EventCode kInvalidBlockSize = 100420;
inline constexpr EventCode kBlockDownloadToDeviceFailed = 100426;
inline constexpr EventCode kBlockUploadFromDeviceFailed = 100427;
inline constexpr EventCode kBlockDownloadToAdapterFailed = 100440;
inline constexpr EventCode kBlockUploadFromAdapterFailed = 100441;
inline constexpr EventCode kDownloadSeriousError = 100498;
inline constexpr EventCode kUploadSeriousError = 100499;

// Events of the jobs and their buffers: "Software download requested", "Software upload requested",
// "Software download target found", "Software download step finished", "Block download started",
// "Block upload started", "Block download successfully finished", "Block upload successfully
// finished", "Restart device".
inline constexpr EventCode kDownloadRequested = 400100;
inline constexpr EventCode kUploadRequested = 400101;
inline constexpr EventCode kDownloadTargetFound = 400102;
inline constexpr EventCode kDownloadStepFinished = 400140;
inline constexpr EventCode kBlockDownloadStarted = 400150;
inline constexpr EventCode kBlockUploadStarted = 400151;
inline constexpr EventCode kBlockDownloadFinished = 400152;
inline constexpr EventCode kBlockUploadFinished = 400153;
inline constexpr EventCode kRestartDevice = 400195;

// Every name above, for the test that finds each in the event table.
inline constexpr EventCode kDownloadCodes[] = {
    kUnsupportedDownloadType,      kUnsupportedDownloadTarget,    kDownloadPending,
    kDownloadWhileMonitoring,      kDownloadWhileAcyclic,         kDownloadWhileCyclic,
    kPointersWhileDownloading,     kInvalidBlockSize,             kBlockDownloadToDeviceFailed,
    kBlockUploadFromDeviceFailed,  kBlockDownloadToAdapterFailed, kBlockUploadFromAdapterFailed,
    kDownloadSeriousError,         kUploadSeriousError,           kDownloadRequested,
    kUploadRequested,              kDownloadTargetFound,          kDownloadStepFinished,
    kBlockDownloadStarted,         kBlockUploadStarted,           kBlockDownloadFinished,
    kBlockUploadFinished,          kRestartDevice,
};

}  // namespace quorvel
