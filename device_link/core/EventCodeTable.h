// EventCodeTable: every result and event code of the library, with its name
// and its fixed text, sorted by code. The code uses the names, never the
// numbers; the texts keep their spelling as the system reports them.
//
// X(name, code, text) is applied to each entry: EventCodes.h declares the
// names, EventCodes.cpp builds the text lookup from the same list.
#pragma once

// clang-format off
#define QUORVEL_EVENT_CODES(X) \
  X(kAcyclicOperationPending, -1, "Acyclic operation pending") \
  X(kOk, 0, "OK") \
  X(kUnknownHexAddress, 100100, "Unknown HEX address") \
  X(kUnknownUsbAddress, 100101, "Unknown USB address") \
  X(kAdapterInUse, 100102, "Adapter already in use") \
  X(kAmbiguousHexAddress, 100103, "Ambiguous HEX address") \
  X(kAdapterNotLoggedIn, 100108, "Adapter not logged in") \
  X(kAdapterNotReady, 100109, "Adapter not ready for use") \
  X(kCannotSwitchWhileRecording, 100112, "Cannot switch adapter while monitoring or recording to file") \
  X(kCannotSwitchWhileDownloading, 100113, "Cannot switch adapter while executing software downloads") \
  X(kEzUsbFirmwareTooOld, 100114, "Invalid USB/TLX Adapter firmware, must be >= 2.67, please unplug adapter and plug again") \
  X(kCyUsbFirmwareTooOld, 100115, "Invalid USB/TLX Adapter Redi firmware, must be >= 3.24, please unplug adapter and plug again") \
  X(kInvalidChecksumType, 100116, "Invalid checksum type, allowed types: ADDITIVE and CRC_16") \
  X(kStatusInputWhileCyclic, 100118, "Cannot enable feature 'adapter status input' while sending custom cyclic telegrams") \
  X(kAcyclicRequestsPending, 100201, "Cannot setup acyclic requests while other acyclic requests are pending") \
  X(kAcyclicResponseFailed, 100208, "Acyclic response failed") \
  X(kDelayedResponseFailed, 100209, "Acyclic delayed response failed") \
  X(kAcyclicWhileDownloading, 100211, "Cannot setup acyclic requests while executing software downloads") \
  X(kAcyclicWhileWritingHeader, 100216, "Cannot setup acyclic requests while writing TTS header") \
  X(kSequenceFailed, 100218, "Acyclic sequence failed") \
  X(kBroadcastFailed, 100220, "Broadcast failed") \
  X(kCannotCreateStreamFile, 100301, "Cannot create TTS path and/or file") \
  X(kTtsError, 100302, "TTS error occured") \
  X(kMonitoringCanceledOnError, 100303, "Monitoring canceled on error") \
  X(kMonitoringWhileDownloading, 100309, "Cannot enable monitoring while executing software downloads") \
  X(kMonitoringAlreadyEnabled, 100310, "Monitoring already enabled") \
  X(kUnsupportedDownloadType, 100400, "Software download failed, unsupported download type") \
  X(kUnsupportedDownloadTarget, 100401, "Software download failed, unsupported download target") \
  X(kDownloadPending, 100402, "Software download still pending") \
  X(kSoftwareTypeMismatch, 100404, "Software download failed, software type mismatch") \
  X(kInvalidBootloaderInfo, 100405, "Software download failed, invalid bootloader info") \
  X(kDownloadWhileMonitoring, 100410, "Cannot setup software up-/downloads while TLX bus monitoring is enabled") \
  X(kDownloadWhileAcyclic, 100411, "Cannot setup software up-/downloads while executing acyclic requests") \
  X(kInvalidStorageInformation, 100413, "Software download failed, invalid StorageInformationStructure") \
  X(kInvalidBootloaderStartText, 100414, "Software download failed, invalid bootloader start text") \
  X(kPointersWhileDownloading, 100415, "Cannot change address or data pointer while executing software downloads") \
  X(kDownloadWhileCyclic, 100416, "Cannot setup software up-/downloads while sending cyclic telegrams or Son/Soff broadcasts") \
  X(kInvalidBlockSize, 100420, "Download/Upload to/from adapter failed, invalid block size") \
  X(kInvalidDataHeader, 100422, "Software download failed, invalid data header") \
  X(kMissingBootloaderBroadcast, 100423, "Software download failed, bootloader error, missing broadcast 'BOOTLDR'") \
  X(kMissingFlashingDoneBroadcast, 100424, "Software download failed, bootloader error, missing broadcast 'Flashing done'") \
  X(kBlockDownloadToDeviceFailed, 100426, "Data block download failed [Adapter --> TLX device]") \
  X(kBlockUploadFromDeviceFailed, 100427, "Data block upload failed [Adapter <-- TLX device]") \
  X(kMissingMeasuringModeBroadcast, 100429, "Device restart failed, missing broadcast 'switch measureing mode on'") \
  X(kBootloaderNotStarted, 100430, "Software download failed, bootloader error, SW IdentStructure still requestable => bootloader not started") \
  X(kBlockDownloadToAdapterFailed, 100440, "Data block download failed [PC --> Adapter]") \
  X(kBlockUploadFromAdapterFailed, 100441, "Data block upload failed [PC <-- Adapter]") \
  X(kIncompatibleSoftwareType, 100450, "Incompatible software type") \
  X(kBinFileDenied, 100470, "BIN file access denied") \
  X(kBinFileWrongSize, 100471, "BIN file corrupt, wrong file size") \
  X(kBinHeaderCrc, 100472, "BIN file error, invalid CRC, block 'HEADER'") \
  X(kBinConstCrc, 100473, "BIN file error, invalid CRC, block 'CONST'") \
  X(kBinDescriptionCrc, 100474, "BIN file error, invalid CRC, block 'DESCRIPTION'") \
  X(kBinMenuCrc, 100475, "BIN file error, invalid CRC, block 'MENU'") \
  X(kBinTextCrc, 100476, "BIN file error, invalid CRC, block 'TEXT'") \
  X(kBinGlobalCrc, 100477, "BIN file error, invalid CRC, block 'GLOBAL'") \
  X(kBinInvalidBaseId, 100478, "BIN file error, invalid base ID") \
  X(kLanguageGroupIncompatible, 100479, "Language group denied, incompatible header") \
  X(kBinFileError, 100480, "Software download failed, BIN file errror") \
  X(kHexFileDenied, 100482, "HEX file access denied") \
  X(kHexIncompatibleLine, 100483, "HEX file error, incompatible line found, line must comply the INTEL HEX format") \
  X(kHexLineChecksum, 100484, "HEX file error, invalid line checksum") \
  X(kHexUnsupportedRecord, 100485, "HEX file error, unsupported record found") \
  X(kHexLineError, 100486, "HEX file error, line error found (line longer than 521 characters or line END_OF_FILE_RECORD not found)") \
  X(kHexFirstAddressNotSmallest, 100487, "HEX file error, first address must be the smallest one") \
  X(kHexDataDoesNotFit, 100488, "HEX file error, data does not fit into preallocated memory map") \
  X(kHexInvalidCrc, 100489, "HEX file error, invalid CRC") \
  X(kHexAddressOutOfRange, 100490, "HEX file error, address out of range, supported range: [0x00000000..0x7FFFFFFF]") \
  X(kHexFileError, 100494, "Software download failed, HEX file error") \
  X(kBuildNumberMismatch, 100495, "Download verification failed, current software build number != target software build number") \
  X(kDownloadSeriousError, 100498, "Software download failed, serious errror occured") \
  X(kUploadSeriousError, 100499, "Software upload failed, serious error occured") \
  X(kInvalidAdapterThreadIndex, 100500, "Invalid adapter thread index") \
  X(kInvalidArraySize, 100502, "Invalid array size") \
  X(kNullPointer, 100503, "NULL pointer found") \
  X(kSetupWhileDownloading, 100511, "Cannot change adapter setup while executing software downloads") \
  X(kSetupWhileAcyclic, 100512, "Cannot change adapter setup while executing acyclic requests") \
  X(kSetupWhileMonitoring, 100513, "Cannot change adapter setup while monitoring") \
  X(kOutOfRange, 100520, "Out of range error found") \
  X(kCyclicWhileStatusInput, 100622, "Cannot send cyclic telegrams while feature 'adapter status input' is enabled") \
  X(kIniParameterNotFound, 100701, "Parameter not found in INI file") \
  X(kInvalidUsbHandle, 100900, "Invalid USB handle found") \
  X(kDriverMissing, 100901, "Cypress driver missing, please (re-)install driver") \
  X(kFirmwareFileDenied, 100902, "Adapter firmware file access denied") \
  X(kUsbDataLoss, 100906, "USB data loss occured") \
  X(kUsbCommunicationError, 100907, "USB communication error") \
  X(kNotSupportedByAdapter, 100910, "Not supported by adapter") \
  X(kCyApiError, 100920, "Fatal error in CyAPI library") \
  X(kCannotReadAppData, 100930, "Cannot read environment variable %APPDATA%") \
  X(kAdapterLockingDisabled, 200100, "Adapter locking disabled") \
  X(kAdapterLocked, 200101, "Adapter seems to be locked by another application") \
  X(kUnexpectedCyclic, 200203, "Acyclic timeout occured, unexpected cyclic communication") \
  X(kUnexpectedAcyclic, 200204, "Acyclic timeout occured, unexpected acyclic communication") \
  X(kWrongObject, 200206, "Acyclic timeout occured, unexpected response (wrong objectNo/subNo)") \
  X(kRequestNotSent, 200207, "Acyclic timeout occured, acyclic request not sent") \
  X(kErrorInResponse, 200212, "Acyclic response received, error code in response") \
  X(kErrorInDelayedResponse, 200213, "Acyclic delayed response received, error code in response") \
  X(kUnexpectedSize, 200214, "Acyclic response with unexpected size") \
  X(kSequenceRetry, 200217, "Acyclic sequence failed") \
  X(kBroadcastNotSent, 200219, "Acyclic timeout occured, broadcast not sent") \
  X(kBlockDownloadToAdapterWarning, 200240, "Data block download failed [PC --> Adapter]") \
  X(kBlockUploadFromAdapterWarning, 200241, "Data block upload failed [PC <-- Adapter]") \
  X(kTtsTelegramsDropped, 200302, "TTS file in use by another application, telegrams dropped") \
  X(kBootloaderStillRunning, 200425, "Bootloader still running") \
  X(kWorkDataRestorationFailed, 200427, "WORK data restoration failed") \
  X(kDeviceRestartFailed, 200430, "Device restart failed") \
  X(kBuildNumberNotComparable, 200431, "Download verification failed, cannot compare current and target software build number") \
  X(kDataRestorationFailed, 200440, "Data restoration failed") \
  X(kAdapterSelected, 300000, "Adapter selected") \
  X(kAdapterReleased, 300001, "Adapter released") \
  X(kAdapterFirmwareLoading, 300002, "Adapter firmware loading...") \
  X(kAdapterFirmwareReady, 300003, "Adapter firmware ready") \
  X(kCyclicAddressSet, 300005, "Adapter's cyclic address set") \
  X(kConnectedToTlx, 300008, "Adapter connected to TLX") \
  X(kDisconnectedFromTlx, 300009, "Adapter disconnected from TLX") \
  X(kAdapterLoggedIn, 300010, "Adapter logged in") \
  X(kAdapterLoggedOut, 300011, "Adapter logged out") \
  X(kTimestampEnabled, 300015, "Adapter timestamp enabled") \
  X(kTimestampDisabled, 300016, "Adapter timestamp disabled") \
  X(kAdapterMissing, 300020, "Adapter missing") \
  X(kAdapterDisconnectedFromUsb, 300021, "Adapter disconnected from USB") \
  X(kLogoutOnErrorEnabled, 300025, "Adapter logout on telegram error enabled") \
  X(kLogoutOnErrorDisabled, 300026, "Adapter logout on telegram error disabled") \
  X(kLogoutThresholdChanged, 300027, "Adapter logout threshold changed") \
  X(kStatusInputEnabled, 300030, "Adapter status input enabled") \
  X(kStatusInputDisabled, 300031, "Adapter status input disabled") \
  X(kStatusInputOn, 300035, "Son") \
  X(kStatusInputOff, 300036, "Soff") \
  X(kMonitoringStarted, 300045, "Monitoring: Started") \
  X(kMonitoringStopped, 300049, "Monitoring: Stopped") \
  X(kCircularBufferStarted, 300052, "Circular adapter buffer: Started") \
  X(kCircularBufferStopped, 300053, "Circular adapter buffer: Stopped") \
  X(kPointersSet, 300055, "Address and data pointers set") \
  X(kChecksumSettingsChanged, 300060, "Adapter checksum algorithm settings changed") \
  X(kCatalogCreated, 300070, "TTS catalog created") \
  X(kNewStreamFileCreated, 300071, "Max. TTS file size reached, new TTS file created") \
  X(kCatalogExhausted, 300072, "Max. TTS catalog size reached") \
  X(kRequestDescription, 400000, "Additional acyclic request decription") \
  X(kResponseDescription, 400001, "Additional acyclic response description") \
  X(kCustomTelegramPrepared, 400010, "Custom acyclic telegram prepared") \
  X(kBroadcastPrepared, 400011, "Broadcast prepared") \
  X(kRequestPrepared, 400012, "Acyclic request prepared") \
  X(kBroadcastSent, 400020, "Broadcast sent") \
  X(kRequestSent, 400021, "Acyclic request sent") \
  X(kResponseReceived, 400025, "Acyclic response received") \
  X(kDelayedResponseReceived, 400026, "Acyclic delayed response received") \
  X(kWritingStreamHeader, 400042, "Writing TTS header...") \
  X(kMonitoringStartRequest, 400050, "Monitoring: Start request") \
  X(kMonitoringStopRequest, 400059, "Monitoring: Stop request") \
  X(kDownloadRequested, 400100, "Software download requested") \
  X(kUploadRequested, 400101, "Software upload requested") \
  X(kDownloadTargetFound, 400102, "Software download target found") \
  X(kAnalysingHexFile, 400105, "Analysing HEX file...") \
  X(kHexFileValid, 400106, "HEX file valid") \
  X(kBuildNumberFound, 400107, "Software build number found") \
  X(kBuildNumberVerifiedHexIni, 400108, "Software build number verified [HEX <--> INI]") \
  X(kBuildNumberVerifiedBootloader, 400109, "Software build number verified [BOOTLOADER <--> HEX <--> INI]") \
  X(kHexFileAccepted, 400110, "HEX file accepted") \
  X(kBinFileAccepted, 400120, "BIN file accepted") \
  X(kVerificationModeFound, 400130, "Data verification mode found") \
  X(kStartingBootloader, 400132, "Starting bootloader...") \
  X(kBootloaderStarted, 400133, "Bootloader successfully started") \
  X(kBootloaderAlreadyRunning, 400135, "Bootloader already running") \
  X(kDownloadRequestAccepted, 400137, "Software download request accepted") \
  X(kDownloadStepFinished, 400140, "Software download step finished") \
  X(kBlockDownloadStarted, 400150, "Block download started") \
  X(kBlockUploadStarted, 400151, "Block upload started") \
  X(kBlockDownloadFinished, 400152, "Block download successfully finished") \
  X(kBlockUploadFinished, 400153, "Block upload successfully finished") \
  X(kBootloaderVersionFound, 400160, "Bootloader version found") \
  X(kFramInfoFound, 400171, "FRAM info found") \
  X(kRestorationInfoFound, 400172, "Database restoration info found") \
  X(kFlashingRom, 400175, "Flashing ROM...") \
  X(kRestartDevice, 400195, "Restart device") \
  X(kDownloadSuccessful, 400199, "Software download successful, current software build number = target software build")
// clang-format on

// Codes that have a name but no entry (and so no text) in the table: the
// download configuration's answer to a target section that is too long.
#define QUORVEL_UNTEXTED_EVENT_CODES(X) X(kTargetSectionTooLong, 100700)
