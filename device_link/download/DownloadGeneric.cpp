/*
 * Runs the generic HEX download as a chain of steps. The constructor names eight steps and reports
 * the job's creation. Step picks a stage from Status. Within a stage, stepCounter_ and
 * RequestRunning separate the first call, which starts a request, from the later calls that wait
 * for its answer. The identity read decides whether the bootloader already runs, and if it does,
 * preparing and starting it are skipped. Token handling in StartBootloader gives the bus a
 * bootloader token and can restore the adapter's saved token once.
 */
#include "device_link/download/DownloadGeneric.h"

#include "device_link/adapters/TlxDevice.h"
#include "device_link/core/EventCodes.h"
#include "platform/Clock.h"

namespace quorvel {

DownloadGeneric::DownloadGeneric(JobSetup setup, const FirmwareLinks& links)
    : SoftwareDownloadHex(std::move(setup), links) {
  // A job that the base constructor did not leave at status 1 gets no steps and no creation
  // report.
  if (Status() != 1) return;
  BuildSteps({"Download initialised", "HEX file analysed", "Bootloader checked", "Download prepared",
              "Bootloader prepared", "Bootloader started", "Software downloaded", "Download finished"});
  ReportCreation(kDownloadRequested, true);
}

EventCode DownloadGeneric::Step() {
  // CheckBootloader takes no entry, unlike the other stages. Any other status returns 0 with no
  // step run.
  switch (Status()) {
    case 1: return AnalyseFile(1);
    case 3: return CheckBootloader();
    case 7: return PrepareDownload(3);
    case 15: return PrepareBootloader(4);
    case 31: return StartBootloader(5);
    case 63: return TransferData(6);
    case 127: return Finish(7);
    default: return 0;
  }
}

// Progress is shown only while the software transfers, and is 0 at every other status.
int32_t DownloadGeneric::Progress() const { return Status() == 63 ? downloadBuffer_.Percent() : 0; }

std::vector<KeyRange> DownloadGeneric::RequiredKeys() const {
  std::vector<KeyRange> keys = FirmwareKeys();
  // The stop object is required only for software types that the bootloader broadcast stops.
  if (StoppedByBootloaderBroadcast(hexImage_.SoftwareType())) keys.push_back(ObjectKey("BLStopObjectNo"));
  return keys;
}

EventCode DownloadGeneric::PrepareDownload(int32_t entry) {
  // On the first call the pointers are sent and the identity read starts. Later calls wait for
  // that read.
  if (stepCounter_ == 0) {
    SendPointers();
    return StartRead(true, "SW IdentStructure", Key("SWIdentObjectNo"), Key("SWIdentSubNo"));
  }
  if (RequestRunning(1)) return 0;
  return JudgeIdentity(entry);
}

EventCode DownloadGeneric::JudgeIdentity(int32_t entry) {
  // A zero control byte counts as a failed identity read, which is taken to mean the bootloader is
  // already running.
  if (acyclicJob_.ResponseControlByte() == 0) {
    Reporter().Log(Device(), kBootloaderAlreadyRunning,
                   "SW IdentStructure request failed => bootloader already running, comparison of current and "
                   "target software version skipped");
    bootloaderRunning_ = true;
    CompleteStep(entry);
    return 0;
  }
  // When the device already runs this image's build, the job ends as up to date and nothing is
  // downloaded.
  if (AnswersImageBuild(acyclicJob_.ResponseData())) return EndUpToDate(entry);
  LogDownloadAccepted();
  CompleteStep(entry);
  return 0;
}

EventCode DownloadGeneric::PrepareBootloader(int32_t entry) {
  // A running bootloader needs neither preparing nor starting, so both steps are marked done at
  // once.
  if (bootloaderRunning_) {
    CompleteStep(entry);
    CompleteStep(entry + 1);
    return 0;
  }
  // Any nonzero code from TakeKey ends the step with that code.
  if (EventCode rc = TakeKey(kBootloaderStartKey); rc != 0) return rc;
  const TextKey text = settings_.Text("BLStartText");
  // A start text that is missing or too long fails with its own code and
  // kInvalidBootloaderStartText.
  if (text.code != QVL_OK) return FailLogged(text.code, {}, kInvalidBootloaderStartText);
  Reporter().Log(Device(), kStartingBootloader);
  SendBroadcast(Key("BLStartObjectNo"), text.text);
  CompleteStep(entry);
  return 0;
}

EventCode DownloadGeneric::StartBootloader(int32_t entry) {
  // On the first call, if logged in, the bootloader token is requested and the time noted for the
  // restore below. If not logged in, the wait stage starts at once.
  if (stepCounter_ == 0) {
    if (LoggedIn()) {
      RequestToken(kBootloaderToken, kBootloaderNextToken);
      tokenRequested_ = SystemClock().CalendarSeconds();
    } else {
      stepCounter_ = 1;
    }
    return 0;
  }
  // A login means the bootloader answers, so its identity read starts. Until then the token may be
  // restored.
  if (stepCounter_ == 1) {
    if (LoggedIn()) return StartRead(true, "SW IdentStructure", Key("SWIdentObjectNo"), Key("SWIdentSubNo"));
    // A bus that does not take token 31 in time gets the adapter's own back,
    // once; the login needs a while, so not at the first cycle without it.
    bool waitedLong = SystemClock().CalendarSeconds() - tokenRequested_ > kRestartWaitSeconds;
    if (device_->token == kBootloaderToken && waitedLong && !tokenRestored_) {
      RequestToken(savedToken_, savedNextToken_);
      tokenRestored_ = true;
    }
    return 0;
  }
  // Waits for that read to finish before judging it.
  if (RequestRunning(2)) return 0;
  // An identity read that succeeds means the old software still answers, so the bootloader did not
  // start.
  if (acyclicJob_.Ok()) return Fail(kBootloaderNotStarted);
  Reporter().Log(Device(), kBootloaderStarted);
  CompleteStep(entry);
  return 0;
}

}  // namespace quorvel
