/*
 * Runs the generic HEX download as eight steps, most of them spread over cycles by stepCounter_.
 * The identity read decides among three cases: the device already runs the image, the device
 * already runs its bootloader, or the bootloader must first be started by broadcast and a token
 * change. Only then does the image go to its own addresses.
 */
#include "device_link/download/jobs/DownloadGeneric.h"

#include "device_link/adapters/TlxDevice.h"
#include "device_link/core/EventCodes.h"
#include "platform/Clock.h"

namespace quorvel {

DownloadGeneric::DownloadGeneric(JobSetup setup, const FirmwareLinks& links)
    : SoftwareDownloadHex(std::move(setup), links) {
  // The steps and the creation report are set only when the base constructor left status 1.
  if (Status() != 1) return;
  SetSteps({
      {"Download initialised"},
      {"HEX file analysed", [this](int32_t entry) { return AnalyseFile(entry); }},
      {"Bootloader checked", [this](int32_t entry) { return CheckBootloader(entry); }},
      {"Download prepared", [this](int32_t entry) { return PrepareDownload(entry); }},
      {"Bootloader prepared", [this](int32_t entry) { return PrepareBootloader(entry); }},
      {"Bootloader started", [this](int32_t entry) { return StartBootloader(entry); }},
      // The image goes to its own addresses.
      {"Software downloaded", [this](int32_t entry) { return TransferImage(entry, 0); }, &downloadBuffer_},
      {"Download finished", [this](int32_t entry) { return Finish(entry); }},
  });
  ReportCreation(kDownloadRequested, true);
}

std::vector<KeyRange> DownloadGeneric::RequiredKeys() const {
  std::vector<KeyRange> keys = FirmwareKeys();
  // BLStopObjectNo is required only for the software types that StoppedByBootloaderBroadcast picks
  // from the loaded image.
  if (StoppedByBootloaderBroadcast(hexImage_.SoftwareType())) keys.push_back(ObjectKey("BLStopObjectNo"));
  return keys;
}

EventCode DownloadGeneric::PrepareDownload(int32_t entry) {
  if (stepCounter_ == 0) {
    SendPointers();
    return StartRead(true, "SW IdentStructure", Key("SWIdentObjectNo"), Key("SWIdentSubNo"));
  }
  if (RequestRunning(1)) return 0;
  return JudgeIdentity(entry);
}

EventCode DownloadGeneric::JudgeIdentity(int32_t entry) {
  // A control byte of 0 is taken to mean the application did not answer, so the bootloader counts
  // as already running.
  if (acyclicJob_.ResponseControlByte() == 0) {
    Reporter().Log(Device(), kBootloaderAlreadyRunning,
                   "SW IdentStructure request failed => bootloader already running, comparison of current and "
                   "target software version skipped");
    bootloaderRunning_ = true;
    CompleteStep(entry);
    return 0;
  }
  if (AnswersImageBuild(acyclicJob_.ResponseData())) return EndUpToDate(entry);
  LogDownloadAccepted();
  CompleteStep(entry);
  return 0;
}

EventCode DownloadGeneric::PrepareBootloader(int32_t entry) {
  if (bootloaderRunning_) {
    CompleteStep(entry);
    // With the bootloader already running, this step and StartBootloader at entry + 1 are both
    // completed without sending anything.
    CompleteStep(entry + 1);
    return 0;
  }
  if (EventCode rc = TakeKey(kBootloaderStartKey); rc != 0) return rc;
  const TextKey text = settings_.Text("BLStartText");
  // A missing or unreadable BLStartText logs its read code and ends the step with
  // kInvalidBootloaderStartText.
  if (text.code != QVL_OK) return FailLogged(text.code, {}, kInvalidBootloaderStartText);
  Reporter().Log(Device(), kStartingBootloader);
  SendBroadcast(Key("BLStartObjectNo"), text.text);
  CompleteStep(entry);
  return 0;
}

EventCode DownloadGeneric::StartBootloader(int32_t entry) {
  if (stepCounter_ == 0) {
    if (LoggedIn()) {
      RequestToken(kBootloaderToken, kBootloaderNextToken);
      tokenRequested_ = SystemClock().CalendarSeconds();
    } else {
      // Without a login, the token request is skipped and the wait for the login starts at once.
      stepCounter_ = 1;
    }
    return 0;
  }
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
  if (RequestRunning(2)) return 0;
  // An ident read that succeeds is judged as the bootloader not having started; the step completes
  // only when the read fails.
  if (acyclicJob_.Ok()) return Fail(kBootloaderNotStarted);
  Reporter().Log(Device(), kBootloaderStarted);
  CompleteStep(entry);
  return 0;
}

}  // namespace quorvel
