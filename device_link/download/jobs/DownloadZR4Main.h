// DownloadZR4Main: the firmware download of the device's main processor
// (DownloadType 3), in thirteen steps: "01/13 Download initialised", "02/13
// HEX file analysed", "03/13 Bootloader checked", "04/13 Download prepared",
// "05/13 Data backup finished" (WORK data and five device values read),
// "06/13 Database backup finished" (the database region the image
// overlaps), "07/13 Bootloader prepared" (the command structure at 0x500,
// the start address, the start broadcast), "08/13 Bootloader started"
// ("BOOTLDR" within 15 s), "09/13 Software downloaded" (the image at its
// addresses plus the target's AddressOffset), "10/13 ROM flash finished"
// (start vector to the bootloader, restart, "Flashing done" within 60 s),
// "11/13 Database backup restored", "12/13 Data backup restored" (bootloader
// stopped, WORK data written, restart, values written), "13/13 Download
// finished" (restart and build check).
//
// Nothing the backup saved is lost with a failure after it: the backup is
// also written to files in the adapter's "Backup" folder before the
// bootloader starts (a folder that cannot be written stops the job there),
// and a transfer or flash that fails still goes through the database and
// data restore before the job ends as failed with the failure's code.
//
// That restore is needed once the image is being staged, since the staging
// area overlaps the database region: after a failed transfer, a failed write
// of the start vector or a missing "Flashing done". The status word then
// stays the step mask of the steps done before the failure (255 after the
// transfer, 511 after the flash) until the job ends: the restore's steps (11
// and 12) are reported, but their bits would make the word no step mask, so
// the job counts them itself. The job ends with 200425 after the transfer or
// the flash, and with the Acyclic machine's refusal code (else none) after
// the start vector, a strict request.
//
// A module whose software does not answer "Device status" runs its
// bootloader already: the data backup and the bootloader start are skipped.
// Threads as SoftwareDownloadHex.
#pragma once

#include <atomic>
#include <string>

#include "device_link/download/jobs/DeviceBackup.h"
#include "device_link/download/jobs/SoftwareDownloadHex.h"

namespace quorvel {

class DownloadZR4Main final : public SoftwareDownloadHex {
 public:
  static constexpr int32_t kCommandStructureAddress = 0x500;
  static constexpr size_t kCommandStructureSize = 128;
  // The largest database region the job saves.
  static constexpr int32_t kMaxDatabaseRegion = 0x80000;

  DownloadZR4Main(JobSetup setup, const FirmwareLinks& links);

  // Step and Progress of the table, or of the restore after a failure.
  EventCode Step() override;
  int32_t Progress() const override;

  // The 128 bytes the bootloader takes its orders from.
  static std::vector<uint8_t> CommandStructure(const HexImage& image, int32_t addressOffset);
  // The WORK data address of a storage information structure (12 bytes).
  static uint32_t WorkAddress(const std::vector<uint8_t>& storage);

 protected:
  std::vector<KeyRange> RequiredKeys() const override;

 private:
  // The rows of the restore steps ("Database backup restored", "Data backup
  // restored"), which after a failure run on their own.
  static constexpr int32_t kRestoreEntries[] = {10, 11};

  EventCode PrepareDownload(int32_t entry);
  EventCode JudgeDeviceStatus(int32_t entry);
  EventCode JudgeIdentity(int32_t entry);
  EventCode PrepareBootloader(int32_t entry);
  EventCode StartBootloader(int32_t entry);
  EventCode TransferData(int32_t entry);
  EventCode FlashRom(int32_t entry);
  EventCode BackupData(int32_t entry);
  EventCode SaveValue(int32_t entry);
  EventCode BackupDatabase(int32_t entry);
  EventCode SaveDatabase(const std::vector<uint8_t>& header, int32_t entry);
  EventCode CompleteBackup(int32_t entry, const std::string& overrideText);
  EventCode RestoreDatabase(int32_t entry);
  EventCode RestoreData(int32_t entry);
  EventCode RestoreWork(int32_t entry);
  EventCode WriteNextValue(int32_t entry);
  // Goes on with the restore after the transfer or flash of `failedEntry`
  // failed, with the status word of the steps before it; the job ends as
  // failed with `failure` once the restore is through.
  EventCode RestoreAfter(EventCode failure, int32_t failedEntry);
  EventCode StepRestore();
  // Ends a restore step: in the table's order it adds its bit to the word;
  // in the restore after a failure it is only reported and counted.
  void CompleteRestoreStep(int32_t entry, const std::string& overrideText = {});
  // Logs the FRAM line and gives the WORK data address.
  uint32_t TakeWorkAddress(const std::vector<uint8_t>& storage);
  EventCode StartStorageRead(bool tolerant);
  void RestartDevice(int32_t objectNo);

  UploadBuffer uploadBuffer_;
  DeviceBackup backup_;
  std::string startText_;
  size_t valueIndex_ = 0;
  // Strict, but its failure leaves the status word to the restore.
  AcyclicJob startVectorWrite_;
  std::atomic<bool> restoringAfterFailure_{false};
  // How many of kRestoreEntries, in their order, the restore after a failure
  // has done.
  size_t restoreStepsDone_ = 0;
  EventCode failure_ = 0;
};

}  // namespace quorvel
