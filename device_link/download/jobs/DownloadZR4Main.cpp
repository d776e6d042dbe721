/*
 * Runs the main processor's firmware download as a thirteen-row step table, each handler a small
 * state machine on stepCounter_ that the acyclic requests, waiters and buffers move on. Before the
 * bootloader starts, the WORK data, the device values and the database region the image will cover
 * are read into backup_ and written to files. After the image is transferred and flashed, they are
 * written back. A failed transfer or flash switches Step and Progress to StepRestore, which runs
 * only the two restore rows and then fails with the saved code, while the status word stays a mask
 * of the steps done before the failure.
 */
#include "device_link/download/jobs/DownloadZR4Main.h"

#include <cstdio>
#include <iterator>

#include "device_link/adapters/TlxDevice.h"
#include "device_link/core/AdapterFolder.h"
#include "device_link/core/EventCodes.h"
#include "device_link/download/files/DbHeader.h"
#include "telegram/Checksum.h"
#include "telegram/LittleEndian.h"

namespace quorvel {
namespace {

constexpr int32_t kDeviceStatusObjectNo = 0x7E01;
constexpr int32_t kDeviceStatusSubNo = 0x19;
constexpr int32_t kSoftwareIdentObjectNo = 0x3B80;
constexpr int32_t kSoftwareIdentSubNo = 0x1D;
constexpr int32_t kStorageObjectNo = 0x7FF7;
constexpr int32_t kStorageSubNo = 0x1D;
constexpr size_t kStorageSize = 12;
constexpr uint8_t kFramNotInUse = 0x96;
constexpr int32_t kStartVectorObjectNo = 0x2324;
constexpr int32_t kStartVectorSubNo = 0x1D;
constexpr int32_t kHeaderSize = 256;
constexpr int32_t kRegionUnit = 256;
constexpr int32_t kBootloaderWaitSeconds = 15;
constexpr int32_t kFlashWaitSeconds = 60;

// Four bytes, lowest first; a negative offset keeps its two's-complement bits, so -1 is written as
// FF FF FF FF.
std::vector<uint8_t> Int32Bytes(int32_t value) {
  std::vector<uint8_t> bytes(4);
  WriteLe32(bytes.data(), static_cast<uint32_t>(value));
  return bytes;
}

}  // namespace

DownloadZR4Main::DownloadZR4Main(JobSetup setup, const FirmwareLinks& links)
    : SoftwareDownloadHex(std::move(setup), links),
      uploadBuffer_(Reporter(), device_, &stepCounter_, status_),
      startVectorWrite_(kSourceName, links.acyclic, stepCounter_, nullptr) {
  // A job the base did not accept gets no step table and logs no creation.
  if (Status() != 1) return;
  // Rows 10 and 11 are the restore's (kRestoreEntries): after a failure once
  // the image is staged, StepRestore runs them on their own.
  SetSteps({
      {"Download initialised"},
      {"HEX file analysed", [this](int32_t entry) { return AnalyseFile(entry); }},
      {"Bootloader checked", [this](int32_t entry) { return CheckBootloader(entry); }},
      {"Download prepared", [this](int32_t entry) { return PrepareDownload(entry); }},
      {"Data backup finished", [this](int32_t entry) { return BackupData(entry); }, &uploadBuffer_},
      {"Database backup finished", [this](int32_t entry) { return BackupDatabase(entry); }, &uploadBuffer_},
      {"Bootloader prepared", [this](int32_t entry) { return PrepareBootloader(entry); }, &downloadBuffer_},
      {"Bootloader started", [this](int32_t entry) { return StartBootloader(entry); }},
      {"Software downloaded", [this](int32_t entry) { return TransferData(entry); }, &downloadBuffer_},
      {"ROM flash finished", [this](int32_t entry) { return FlashRom(entry); }},
      {"Database backup restored", [this](int32_t entry) { return RestoreDatabase(entry); }, &downloadBuffer_},
      {"Data backup restored", [this](int32_t entry) { return RestoreData(entry); }, &downloadBuffer_},
      {"Download finished", [this](int32_t entry) { return Finish(entry); }},
  });
  ReportCreation(kDownloadRequested, true);
}

// After a failure the word stays at the mask before the failed step, so the table path would run
// that step again; StepRestore takes over instead.
EventCode DownloadZR4Main::Step() { return restoringAfterFailure_ ? StepRestore() : SoftwareDownload::Step(); }

int32_t DownloadZR4Main::Progress() const {
  // The restore after a failure writes through the download buffer only.
  return restoringAfterFailure_ ? downloadBuffer_.Percent() : SoftwareDownload::Progress();
}

std::vector<KeyRange> DownloadZR4Main::RequiredKeys() const {
  std::vector<KeyRange> keys = FirmwareKeys();
  keys.push_back(ObjectKey("BLStopObjectNo"));
  // The image and the region it moves into both stay inside 0 .. 0x7FFFFFFF.
  keys.push_back({"AddressOffset", -hexImage_.BaseAddress(), INT32_MAX - hexImage_.MaxAddress()});
  return keys;
}

std::vector<uint8_t> DownloadZR4Main::CommandStructure(const HexImage& image, int32_t addressOffset) {
  // Bytes 22 to 127 stay zero; the checksum at 20 covers bytes 0 to 19, so it is written last.
  std::vector<uint8_t> bytes(kCommandStructureSize, 0);
  WriteLe16(&bytes[0], image.SoftwareType());
  WriteLe16(&bytes[2], 0x0016);
  WriteLe16(&bytes[4], 0x0003);
  WriteLe16(&bytes[6], image.Crc());
  WriteLe32(&bytes[8], static_cast<uint32_t>(addressOffset));
  // One past the image's last address: a max of 0x3FFFF is written as 0x40000.
  WriteLe32(&bytes[12], static_cast<uint32_t>(image.MaxAddress()) + 1);
  WriteLe32(&bytes[16], static_cast<uint32_t>(image.BaseAddress()));
  WriteLe16(&bytes[20], Crc16Xmodem(20, bytes.data()));
  return bytes;
}

uint32_t DownloadZR4Main::WorkAddress(const std::vector<uint8_t>& storage) {
  // Needs at least six bytes (callers check for twelve). With the FRAM marker in byte 5, the
  // address comes from byte 4: 0x02 gives (0x02 + 0x42) * 0x1000 = 0x44000; otherwise bytes 0 to 3
  // hold it, lowest first.
  if (storage[5] == kFramNotInUse) return (storage[4] + 0x42u) * 0x1000u;
  return ReadLe32(storage.data());
}

uint32_t DownloadZR4Main::TakeWorkAddress(const std::vector<uint8_t>& storage) {
  char text[48];
  if (storage[5] == kFramNotInUse) {
    std::snprintf(text, sizeof text, "'bId' = 0x96 => FRAM not in use");
  } else {
    std::snprintf(text, sizeof text, "'bId' = 0x%02X => FRAM in use", storage[5]);
  }
  Reporter().Log(Device(), kFramInfoFound, text);
  return WorkAddress(storage);
}

EventCode DownloadZR4Main::StartStorageRead(bool tolerant) {
  // Strict for the backup, so a failed read ends the job; tolerant for the restore, where
  // RestoreWork then skips the WORK data.
  return StartRead(tolerant, "Storage information structure", kStorageObjectNo, kStorageSubNo);
}

void DownloadZR4Main::RestartDevice(int32_t objectNo) {
  Reporter().Log(Device(), kRestartDevice);
  broadcastWaiter_.Start(kMeasuringModeOn, kRestartWaitSeconds);
  SendBroadcast(objectNo);
}

// ---- PrepareDownload ---------------------------------------------------------

EventCode DownloadZR4Main::PrepareDownload(int32_t entry) {
  // Phases: 0 sends the pointers and reads the device status tolerantly; 1 and 2 wait for that
  // read; 3 on wait for the identity read that JudgeDeviceStatus starts.
  if (stepCounter_ == 0) {
    SendPointers();
    return StartRead(true, "Device status", kDeviceStatusObjectNo, kDeviceStatusSubNo);
  }
  if (stepCounter_ <= 2) {
    if (RequestRunning(1)) return 0;
    return JudgeDeviceStatus(entry);
  }
  if (RequestRunning(3)) return 0;
  return JudgeIdentity(entry);
}

EventCode DownloadZR4Main::JudgeDeviceStatus(int32_t entry) {
  // A nonzero control byte is taken as an answer from the running software, whose identity is read
  // next.
  if (acyclicJob_.ResponseControlByte() != 0) {
    return StartRead(true, "SW IdentStructure", kSoftwareIdentObjectNo, kSoftwareIdentSubNo);
  }
  Reporter().Log(Device(), kBootloaderAlreadyRunning,
                 "Device data request failed => bootloader already running, data backup skipped, comparison of "
                 "current and target software version skipped");
  // Completing this row and the data backup row turns the word from 7 into 31, so the database
  // backup runs next; PrepareBootloader later skips the start broadcast.
  bootloaderRunning_ = true;
  CompleteStep(entry);
  CompleteStep(entry + 1, "Data backup skipped");
  return 0;
}

EventCode DownloadZR4Main::JudgeIdentity(int32_t entry) {
  if (AnswersImageBuild(acyclicJob_.ResponseData())) return EndUpToDate(entry);
  LogDownloadAccepted();
  CompleteStep(entry);
  return 0;
}

// ---- BackupData --------------------------------------------------------------

EventCode DownloadZR4Main::BackupData(int32_t entry) {
  // A strict read: if it fails, the job ends there, which the Status() check below picks up.
  if (stepCounter_ == 0) return StartStorageRead(false);
  if (stepCounter_ <= 2) {
    if (RequestRunning(1) || Status() == 0) return 0;
    const std::vector<uint8_t>& storage = acyclicJob_.ResponseData();
    if (storage.size() != kStorageSize) return FailLogged(kUnexpectedSize, {}, kInvalidStorageInformation);
    uploadBuffer_.Start(DeviceBackup::kWorkSize, "WORK data", static_cast<int32_t>(TakeWorkAddress(storage)));
    return 0;
  }
  if (stepCounter_ <= 4) {
    uploadBuffer_.Step();
    // Counter 3 is the upload still running; at 4 it has ended, and its data is kept before the
    // first value read starts.
    if (stepCounter_ == 3) return 0;
    if (!uploadBuffer_.Ok()) return uploadBuffer_.LastError();
    backup_.work = uploadBuffer_.Data();
    valueIndex_ = 0;
    const DeviceValue& first = DeviceBackup::Values()[0];
    return StartRead(!first.strictBackup, first.name, first.objectNo, DeviceBackup::kValueSubNo);
  }
  return SaveValue(entry);
}

// One device value after the other; the read of value i runs at 5 + 2i.
EventCode DownloadZR4Main::SaveValue(int32_t entry) {
  if (stepCounter_ % 2 == 1 && RequestRunning(stepCounter_)) return 0;
  if (Status() == 0) return 0;  // a strict read failed
  const DeviceValue& value = DeviceBackup::Values()[valueIndex_];
  // A tolerant read that failed leaves Ok() false but the job running.
  if (acyclicJob_.Ok()) {
    backup_.values[valueIndex_] = acyclicJob_.ResponseData();
  } else {
    // Left empty: a value that could not be read is never written back.
    Reporter().Log(Device(), kDataRestorationFailed, std::string("Backup of ") + value.restoreName + " failed");
  }
  if (++valueIndex_ < DeviceBackup::kValueCount) {
    const DeviceValue& next = DeviceBackup::Values()[valueIndex_];
    return StartRead(!next.strictBackup, next.name, next.objectNo, DeviceBackup::kValueSubNo);
  }
  // Set even when some values failed: WriteNextValue passes over each one left empty.
  backup_.dataValid = true;
  CompleteStep(entry);
  return 0;
}

// ---- BackupDatabase ----------------------------------------------------------

EventCode DownloadZR4Main::BackupDatabase(int32_t entry) {
  // No return after Start: if it moved the counter to 1, the header's first upload step runs in
  // this same call.
  if (stepCounter_ == 0) uploadBuffer_.Start(kHeaderSize, "Data header", 0);
  if (stepCounter_ == 1) {
    uploadBuffer_.Step();
    if (stepCounter_ == 1) return 0;
    if (!uploadBuffer_.Ok()) return uploadBuffer_.LastError();
    // Returns unless SaveDatabase has started the database upload at counter 3; a skipped backup
    // has already completed the row and reset the counter to 0.
    if (EventCode rc = SaveDatabase(uploadBuffer_.Data(), entry); rc != 0 || stepCounter_ != 3) return rc;
  }
  if (stepCounter_ != 3) return 0;
  uploadBuffer_.Step();
  if (stepCounter_ == 3) return 0;
  if (!uploadBuffer_.Ok()) return uploadBuffer_.LastError();
  backup_.database = uploadBuffer_.Data();
  backup_.databaseValid = true;
  return CompleteBackup(entry, {});
}

EventCode DownloadZR4Main::SaveDatabase(const std::vector<uint8_t>& header, int32_t entry) {
  DbHeader parsed;
  parsed.Parse(header.data(), header.size());
  if (!parsed.valid) return Fail(kInvalidDataHeader);
  // Widened to 64 bits so the rounding below cannot overflow, whatever end the header gives.
  const int64_t start = int64_t{hexImage_.BaseAddress()} + Key("AddressOffset");
  const int64_t end = parsed.blocks[kTextEnd];
  // The saved region runs from where the image starts to the database's text end, so an image
  // starting past that end leaves the database untouched.
  if (end < start) {
    Reporter().Log(Device(), kRestorationInfoFound,
                   "Database (BIN) will not be touched by current download => No database backup & restore");
    return CompleteBackup(entry, "Database backup skipped");
  }
  // Rounded up to whole 256-byte units: start 0x40000 and end 0x40100 span 0x101 bytes, saved as
  // 0x200.
  const int64_t length = (end - start + 1 + kRegionUnit - 1) / kRegionUnit * kRegionUnit;
  // A header from the device that claims more than a database can hold is
  // not believed: it would have the job read (and later write) memory that
  // is no database.
  if (length > kMaxDatabaseRegion) return Fail(kInvalidDataHeader);
  backup_.databaseStart = static_cast<int32_t>(start);
  uploadBuffer_.Start(static_cast<int32_t>(length), "Database", backup_.databaseStart);
  return 0;
}

EventCode DownloadZR4Main::CompleteBackup(int32_t entry, const std::string& overrideText) {
  // Files are written only when something was saved; when no folder path was made, the default
  // problem text is reported.
  if (backup_.Any()) {
    const AdapterDescriptor adapter = Device().Descriptor();
    const std::string folder = MakeAdapterFolder(driverIndex_, adapter.hexAddress, adapter.usbNumber, "Backup");
    std::string problem = "no folder for them";
    if (folder.empty() || !backup_.WriteFiles(folder, problem)) {
      return FailLogged(
          kDataRestorationFailed,
          "Backup files cannot be written (" + problem + ") => download stopped before the bootloader starts",
          kDownloadSeriousError);
    }
  }
  CompleteStep(entry, overrideText);
  return 0;
}

// ---- PrepareBootloader, StartBootloader, TransferData ------------------------

EventCode DownloadZR4Main::PrepareBootloader(int32_t entry) {
  if (stepCounter_ == 0) {
    // The start broadcast's keys are checked before anything is written to
    // the device.
    if (!bootloaderRunning_) {
      // Skipped when the bootloader already runs, as no start broadcast will be sent; otherwise a
      // missing key or start text fails the job before the command structure is written.
      if (EventCode rc = TakeKey(kBootloaderStartKey); rc != 0) return rc;
      const TextKey text = settings_.Text("BLStartText");
      if (text.code != QVL_OK) return FailLogged(text.code, {}, kInvalidBootloaderStartText);
      startText_ = text.text;
    }
    downloadBuffer_.Start(CommandStructure(hexImage_, Key("AddressOffset")), "Command structure",
                          kCommandStructureAddress);
  }
  if (stepCounter_ == 1) {
    downloadBuffer_.Step();
    if (stepCounter_ == 1) return 0;
    if (!downloadBuffer_.Ok()) return downloadBuffer_.LastError();
    // Strict: a failed write ends the job with Status() 0, which the check at counter 3 picks up.
    return StartWrite(false, "Set start address of current download", Key("AddressPointerObjectNo"),
                      Key("AddressPointerSubNo"), Int32Bytes(Key("AddressOffset")));
  }
  if (RequestRunning(3) || Status() == 0) return 0;
  // Both rows at once: the word goes from 63 to 255, so the transfer in row 8 runs next.
  if (bootloaderRunning_) {
    CompleteStep(entry);
    CompleteStep(entry + 1);
    return 0;
  }
  Reporter().Log(Device(), kStartingBootloader);
  broadcastWaiter_.Start("BOOTLDR", kBootloaderWaitSeconds);
  SendBroadcast(Key("BLStartObjectNo"), startText_);
  // The waiter keeps its start time; StartBootloader polls it from 0.
  CompleteStep(entry);
  return 0;
}

EventCode DownloadZR4Main::StartBootloader(int32_t entry) {
  broadcastWaiter_.Poll();
  // Poll moves the counter off 0 once the broadcast has come or the wait has run out; TimedOut
  // tells the two apart.
  if (stepCounter_ == 0) return 0;
  if (broadcastWaiter_.TimedOut()) return Fail(kMissingBootloaderBroadcast);
  CompleteStep(entry);
  return 0;
}

EventCode DownloadZR4Main::TransferData(int32_t entry) {
  EventCode rc = TransferImage(entry, Key("AddressOffset"));
  // The image may have overwritten part of the database region already.
  if (rc != 0 && Status() == 0) return RestoreAfter(rc, entry);
  return rc;
}

// ---- FlashRom ----------------------------------------------------------------

EventCode DownloadZR4Main::FlashRom(int32_t entry) {
  if (stepCounter_ == 0) {
    const EventCode rc = startVectorWrite_.Start(false, "Set start vector to bootloader", true, kStartVectorObjectNo,
                                                 kStartVectorSubNo, {});
    // A start that is refused also goes through the restore, with the refusal code as the job's
    // final failure.
    return rc != 0 ? RestoreAfter(rc, entry) : 0;
  }
  if (stepCounter_ <= 2) {
    if (stepCounter_ == 1) {
      startVectorWrite_.Poll();
      if (stepCounter_ == 1) return 0;
    }
    // A write that ran and failed is handed to the restore with code 0.
    if (!startVectorWrite_.Ok()) return RestoreAfter(0, entry);
    Reporter().Log(Device(), kRestartDevice, "Restart device in order to start ROM flashing");
    broadcastWaiter_.Start("Flashing done", kFlashWaitSeconds);
    SendRestart();
    Reporter().Log(Device(), kFlashingRom);
    return 0;
  }
  // Phase 3 waits out the restart and for the adapter to log in again; only then is the
  // broadcast's timeout judged.
  if (WaitRunning(3) || !LoggedIn()) return 0;
  if (broadcastWaiter_.TimedOut()) {
    Reporter().Log(Device(), kMissingFlashingDoneBroadcast);
    return RestoreAfter(kBootloaderStillRunning, entry);
  }
  CompleteStep(entry);
  return 0;
}

EventCode DownloadZR4Main::RestoreAfter(EventCode failure, int32_t failedEntry) {
  // The database region and the device data are still to be put back; the
  // job reports the failure when that is done (or has failed in turn).
  // Meanwhile the word holds the steps done before the failure.
  failure_ = failure;
  restoringAfterFailure_ = true;
  restoreStepsDone_ = 0;
  // The first restore row then starts from its phase 0.
  stepCounter_ = 0;
  // Only the bits below the failed row: a failed transfer (row 8) leaves 255, a failed flash (row
  // 9) leaves 511.
  status_->store((int32_t{1} << failedEntry) - 1);
  return 0;
}

EventCode DownloadZR4Main::StepRestore() {
  // Out of the mask's order, so counted here, not in the word.
  if (restoreStepsDone_ < std::size(kRestoreEntries)) return RunStep(kRestoreEntries[restoreStepsDone_]);
  return Fail(failure_);
}

void DownloadZR4Main::CompleteRestoreStep(int32_t entry, const std::string& overrideText) {
  if (!restoringAfterFailure_) {
    CompleteStep(entry, overrideText);
    return;
  }
  ReportStep(overrideText, entry);
  stepCounter_ = 0;
  ++restoreStepsDone_;
}

// ---- RestoreDatabase, RestoreData --------------------------------------------

EventCode DownloadZR4Main::RestoreDatabase(int32_t entry) {
  if (stepCounter_ == 0) {
    // Left unset when SaveDatabase found the image clear of the database.
    if (!backup_.databaseValid) {
      CompleteRestoreStep(entry, "Database restoration skipped");
      return 0;
    }
    // The region goes back to the address it was read from, the image's start.
    downloadBuffer_.Start(backup_.database, "Database", backup_.databaseStart);
  }
  if (stepCounter_ != 1) return 0;
  downloadBuffer_.Step();
  if (stepCounter_ == 1) return 0;
  if (!downloadBuffer_.Ok()) return downloadBuffer_.LastError();
  CompleteRestoreStep(entry);
  return 0;
}

EventCode DownloadZR4Main::RestoreData(int32_t entry) {
  if (stepCounter_ == 0) {
    // Phase 0 restarts through BLStopObjectNo and waits for the measuring-mode broadcast; phase 2
    // needs a login and no timeout.
    RestartDevice(Key("BLStopObjectNo"));
    return 0;
  }
  if (WaitRunning(1)) return 0;
  if (stepCounter_ == 2) {
    if (!LoggedIn()) return 0;
    if (broadcastWaiter_.TimedOut()) return Fail(kMissingMeasuringModeBroadcast);
    if (!backup_.dataValid) {
      CompleteRestoreStep(entry, "Data restoration skipped");
      return 0;
    }
    // Tolerant: the WORK address is read again from the software now running.
    return StartStorageRead(true);
  }
  if (stepCounter_ <= 4) {
    if (RequestRunning(3)) return 0;
    return RestoreWork(entry);
  }
  // Phase 5 writes the WORK data; once it is through, the device is restarted through the restart
  // object, and phases 7 and 8 wait for it as after the first restart.
  if (stepCounter_ == 5) {
    downloadBuffer_.Step();
    if (stepCounter_ == 5) return 0;
    if (!downloadBuffer_.Ok()) return downloadBuffer_.LastError();
    RestartDevice(kRestartObjectNo);
    return 0;
  }
  if (WaitRunning(7)) return 0;
  if (stepCounter_ == 8) {
    if (!LoggedIn()) return 0;
    if (broadcastWaiter_.TimedOut()) return Fail(kMissingMeasuringModeBroadcast);
    valueIndex_ = 0;
    return WriteNextValue(entry);
  }
  if (RequestRunning(9)) return 0;
  if (!acyclicJob_.Ok()) {
    Reporter().Log(Device(), kDataRestorationFailed,
                   std::string("Restoration of ") + DeviceBackup::Values()[valueIndex_].restoreName + " failed");
  }
  ++valueIndex_;
  return WriteNextValue(entry);
}

EventCode DownloadZR4Main::RestoreWork(int32_t entry) {
  if (!acyclicJob_.Ok()) {
    // Without the WORK data's address only the device values go back.
    Reporter().Log(Device(), kWorkDataRestorationFailed);
    // Counter 8 skips the WORK write and the second restart: the values are written on the device
    // as the first restart left it.
    stepCounter_ = 8;
    return 0;
  }
  const std::vector<uint8_t>& storage = acyclicJob_.ResponseData();
  // A wrong-sized answer here ends the job as failed, without the value writes.
  if (storage.size() != kStorageSize) return FailLogged(kUnexpectedSize, {}, kInvalidStorageInformation);
  downloadBuffer_.Start(backup_.work, "WORK data", static_cast<int32_t>(TakeWorkAddress(storage)));
  // Re-entered at once, so the phase that the buffer's Start moved the counter to runs in this
  // call.
  return RestoreData(entry);
}

EventCode DownloadZR4Main::WriteNextValue(int32_t entry) {
  // Values whose backup read failed hold nothing; they are logged and passed over.
  while (valueIndex_ < DeviceBackup::kValueCount && !backup_.values[valueIndex_]) {
    Reporter().Log(
        Device(), kDataRestorationFailed,
        std::string(DeviceBackup::Values()[valueIndex_].name) + " not restored: its backup could not be read");
    ++valueIndex_;
  }
  if (valueIndex_ == DeviceBackup::kValueCount) {
    backup_.dataValid = false;
    CompleteRestoreStep(entry);
    return 0;
  }
  const DeviceValue& value = DeviceBackup::Values()[valueIndex_];
  // Set back to 8 before each write, so each is polled at counter 9 like the first.
  stepCounter_ = 8;
  // Tolerant: a refused value does not end the restore.
  return StartWrite(true, value.name, value.objectNo, DeviceBackup::kValueSubNo, *backup_.values[valueIndex_]);
}

}  // namespace quorvel
