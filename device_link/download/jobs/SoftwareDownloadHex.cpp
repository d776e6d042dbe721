/*
 * Implements the handlers the firmware jobs share. AnalyseFile loads the HEX image and checks its
 * software type and every required key against the target section. CheckBootloader reads the
 * bootloader's identity and checks the software type it accepts. TransferImage sends the image
 * through the download buffer, and Finish restarts the device, waits for login and compares the
 * build it reports with the image's. Handlers that span cycles branch on stepCounter_, which the
 * buffer, acyclic job and broadcast waiter advance, and return 0 while waiting; every failure goes
 * through Fail, which clears the status word so the machine ends the job.
 */
#include "device_link/download/jobs/SoftwareDownloadHex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device_link/adapters/TlxDevice.h"
#include "device_link/core/AdapterLogger.h"
#include "device_link/core/EventCodes.h"
#include "device_link/download/DownloadConfig.h"
#include "device_link/machines/StateMachineConnect.h"

namespace quorvel {
namespace {

// The control byte of every broadcast SendBroadcast builds.
constexpr int32_t kBroadcastRestartCode = 1;
constexpr uint8_t kAdditiveChecksums = 0x53;  // 'S'
// VerifyBuild accepts only an answer whose control byte lies in this inclusive range.
constexpr int32_t kAnswerFirst = 0x40;
constexpr int32_t kAnswerLast = 0x7F;

// Formats one int into at most 159 characters; snprintf truncates longer output.
std::string Format(const char* format, int value) {
  char text[160];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The part of a path behind its last '/' or '\'.
std::string BaseName(const std::string& path) {
  // Example: "C:\fw\app.hex" gives "app.hex"; a path with no separator is returned unchanged.
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Bytes 22-29 of an identity structure as a C string.
std::string IdentText(const std::vector<uint8_t>& answer) {
  // strnlen stops at the first NUL or after 8 bytes, so an unterminated build field yields all 8
  // bytes.
  const char* first = reinterpret_cast<const char*>(answer.data() + SoftwareDownloadHex::kBuildOffset);
  return std::string(first, strnlen(first, SoftwareDownloadHex::kBuildSize));
}

}  // namespace

// The job is accepted only when the configuration has a section for the target. The base gets a
// copy of setup, so its target and file names are still there for settings_ and hexImage_. The
// buffer, acyclic job and waiter share stepCounter_ (and the first two status_) with the job, so
// they advance its sub-steps and can end it.
SoftwareDownloadHex::SoftwareDownloadHex(JobSetup setup, const FirmwareLinks& links)
    : SoftwareDownload(JobSetup(setup), links.config.SectionExists(setup.targetName)),
      settings_(links.config.Target(setup.targetName)),
      connect_(links.connect),
      hexImage_(setup.fileName),
      downloadBuffer_(Reporter(), device_, &stepCounter_, status_),
      acyclicJob_(kSourceName, links.acyclic, stepCounter_, status_),
      broadcastWaiter_(links.slotDevice, stepCounter_) {}

SoftwareDownloadHex::~SoftwareDownloadHex() = default;

// ---- AnalyseFile -------------------------------------------------------------

EventCode SoftwareDownloadHex::AnalyseFile(int32_t entry) {
  Reporter().Log(Device(), kAnalysingHexFile);
  // A load failure is logged with the image's own failure text, and the job ends returning
  // kHexFileError.
  if (EventCode rc = hexImage_.Load(); rc != 0) return FailLogged(rc, hexImage_.FailureText(), kHexFileError);
  Reporter().Log(Device(), kHexFileValid, "HEX file \"" + BaseName(fileName_) + "\" seems to be valid");
  Reporter().Log(Device(), kBuildNumberFound, "HEX file with build number \"" + hexImage_.BuildNumber() + "\" found");
  // Read without a range, so a missing key fails below as a software type mismatch.
  const int32_t configured = settings_.Int("SoftwareType");
  const int32_t type = hexImage_.SoftwareType();
  // Example: config 3 and file 4 log "SoftwareType "04" of HEX file != SoftwareType "03" of config
  // (INI) file".
  if (configured != type) {
    return FailLogged(kIncompatibleSoftwareType,
                      Format("SoftwareType \"%02d\" of HEX file != ", type) +
                          Format("SoftwareType \"%02d\" of config (INI) file", configured),
                      kSoftwareTypeMismatch);
  }
  Reporter().Log(Device(), kBuildNumberVerifiedHexIni,
                 Format("SoftwareType \"%02d\" of HEX file = SoftwareType of config (INI) file", type));
  // The step completes only when every required key is in range, before anything is written to the
  // device.
  if (EventCode rc = CheckKeys(); rc != 0) return rc;
  CompleteStep(entry);
  return 0;
}

EventCode SoftwareDownloadHex::CheckKeys() {
  // Stops at the first key that fails; keys taken before it stay in keys_.
  for (const KeyRange& range : RequiredKeys()) {
    if (EventCode rc = TakeKey(range); rc != 0) return rc;
  }
  return 0;
}

EventCode SoftwareDownloadHex::TakeKey(const KeyRange& range) {
  // The ranged read gives nullopt when the key is missing or out of range; the log then shows the
  // key and its value as written.
  const std::optional<int32_t> value = settings_.Int(range.key, range.min, range.max);
  if (!value) {
    return FailLogged(QVL_OUT_OF_RANGE, FormatOutOfRange(range.key, settings_.Written(range.key)), QVL_OUT_OF_RANGE);
  }
  // Taking a key twice overwrites its value.
  keys_[range.key] = *value;
  return 0;
}

int32_t SoftwareDownloadHex::Key(const char* key) const {
  auto found = keys_.find(key);
  // An untaken key gives kMissing and is not inserted.
  return found == keys_.end() ? TargetSettings::kMissing : found->second;
}

std::vector<KeyRange> SoftwareDownloadHex::FirmwareKeys() {
  // Eight keys, alternating object numbers (0 to 0xFFFF) and sub-numbers (0 to 0xFF).
  return {ObjectKey("AddressPointerObjectNo"), SubKey("AddressPointerSubNo"), ObjectKey("DataPointerObjectNo"),
          SubKey("DataPointerSubNo"),          ObjectKey("SWIdentObjectNo"),  SubKey("SWIdentSubNo"),
          ObjectKey("BLIdentObjectNo"),        SubKey("BLIdentSubNo")};
}

void SoftwareDownloadHex::SendPointers() {
  // A command the adapter did not take shows in the transfers that follow.
  Device().SetAddressAndDataPointer(Key("AddressPointerObjectNo"), Key("DataPointerObjectNo"),
                                    Key("AddressPointerSubNo"), Key("DataPointerSubNo"));
}

// The step is reported but its bit is not added. result_ 1 selects the up-to-date final report,
// and clearing the word lets the machine delete the job.
EventCode SoftwareDownloadHex::EndUpToDate(int32_t entry) {
  Reporter().Log(Device(), kDownloadSuccessful, "Actual build number == target build number => no update required");
  ReportStep({}, entry);
  result_ = 1;
  stepCounter_ = 0;
  status_->store(0);
  return 0;
}

void SoftwareDownloadHex::LogDownloadAccepted() {
  Reporter().Log(Device(), kDownloadRequestAccepted,
                 "Actual build number != target build number or check failed => software download accepted");
}

// ---- CheckBootloader ---------------------------------------------------------

EventCode SoftwareDownloadHex::CheckBootloader(int32_t entry) {
  // The first call starts a strict read; a nonzero code from StartRead ends the step's work.
  if (stepCounter_ == 0) {
    return StartRead(false, "BL IdentStructure", Key("BLIdentObjectNo"), Key("BLIdentSubNo"));
  }
  // While the read runs it is polled. A word cleared by a failed strict request means the job has
  // ended and there is nothing to judge.
  if (RequestRunning(1) || Status() == 0) return 0;
  return JudgeBootloader(acyclicJob_.ResponseData(), entry);
}

EventCode SoftwareDownloadHex::JudgeBootloader(const std::vector<uint8_t>& answer, int32_t entry) {
  // Only a 32-byte identity is judged; any other size logs kUnexpectedSize and returns
  // kInvalidBootloaderInfo.
  if (answer.size() != kIdentSize) return FailLogged(kUnexpectedSize, {}, kInvalidBootloaderInfo);
  char text[96];
  std::snprintf(text, sizeof text, "Bootloader %d.%d.%d %s found", answer[6], answer[7], answer[8],
                IdentText(answer).c_str());
  Reporter().Log(Device(), kBootloaderVersionFound, text);
  // Byte 19 is the software type the bootloader accepts, and it must equal the image's.
  const int accepted = answer[19];
  if (accepted != hexImage_.SoftwareType()) {
    return FailLogged(kIncompatibleSoftwareType,
                      Format("Bootloader accepts SoftwareType \"%02d\", incompatible with ", accepted) +
                          Format("HEX file SoftwareType \"%02d\"", hexImage_.SoftwareType()),
                      kSoftwareTypeMismatch);
  }
  Reporter().Log(Device(), kBuildNumberVerifiedBootloader,
                 Format("Bootloader accepts requested SoftwareType \"%02d\"", accepted));
  Reporter().Log(Device(), kHexFileAccepted, "HEX file finally accepted");
  Reporter().Log(Device(), kVerificationModeFound,
                 answer[9] == kAdditiveChecksums ? "TLX data verification mode is ADDITIVE CHECKSUM (8/16)"
                                                 : "TLX data verification mode is CRC16");
  CompleteStep(entry);
  return 0;
}

// ---- TransferImage -----------------------------------------------------------

EventCode SoftwareDownloadHex::TransferImage(int32_t entry, int32_t addressOffset) {
  // The first cycle copies the image's first Length() bytes and starts them at BaseAddress() plus
  // the offset. Example: base 0x10000 with offset 0x8000 sends to 0x18000.
  if (stepCounter_ == 0) {
    const std::vector<uint8_t>& image = hexImage_.Image();
    std::vector<uint8_t> bytes(image.begin(), image.begin() + hexImage_.Length());
    downloadBuffer_.Start(std::move(bytes), targetName_, hexImage_.BaseAddress() + addressOffset);
  }
  // Only a running transfer (counter 1) is stepped, one block per call.
  if (stepCounter_ != 1) return 0;
  downloadBuffer_.Step();
  // A counter still at 1 means blocks remain.
  if (stepCounter_ == 1) return 0;
  if (!downloadBuffer_.Ok()) {
    // The buffer has logged its failure and ended the job; the module's
    // bootloader is left running.
    if (downloadBuffer_.LastError() != 0) Reporter().Log(Device(), downloadBuffer_.LastError());
    // Whatever the buffer's error, the step returns kBootloaderStillRunning.
    return Fail(kBootloaderStillRunning);
  }
  CompleteStep(entry);
  return 0;
}

// ---- Finish ------------------------------------------------------------------

EventCode SoftwareDownloadHex::Finish(int32_t entry) {
  // The waiter is started, for the measuring-mode text and 15 seconds, before any broadcast is
  // sent. Types 1, 4 and 8 get the restart broadcast; the listed types get the bootloader stop
  // broadcast.
  if (stepCounter_ == 0) {
    Reporter().Log(Device(), kRestartDevice);
    broadcastWaiter_.Start(kMeasuringModeOn, kRestartWaitSeconds);
    const uint16_t type = hexImage_.SoftwareType();
    if (RestartedByBroadcast(type)) {
      SendRestart();
      return 0;
    }
    if (StoppedByBootloaderBroadcast(type)) {
      SendBroadcast(Key("BLStopObjectNo"));
      return 0;
    }
    // Any other module restarts on its own once it has its image.
  }
  // At counter 1 the waiter is polled until it sees the text or times out, which raises the
  // counter to 2.
  if (WaitRunning(1)) return 0;
  if (stepCounter_ == 2) {
    // The counter stays at 2, checked each cycle, until the connection reports a login.
    if (!LoggedIn()) return 0;
    // The step is reported without adding its bit, so Finish keeps being called until VerifyBuild
    // ends the job.
    ReportStep({}, entry);
    // The broadcast may have been lost while the new software runs: the
    // build the module reports decides.
    if (broadcastWaiter_.TimedOut()) Reporter().Log(Device(), kDeviceRestartFailed);
    // A tolerant read, so an error answer does not end the job and VerifyBuild judges it instead;
    // its start raises the counter to 3.
    return StartRead(true, "SW IdentStructure", Key("SWIdentObjectNo"), Key("SWIdentSubNo"));
  }
  // At 3 the read is polled; once it ends (4) the build is verified.
  if (RequestRunning(3)) return 0;
  return VerifyBuild();
}

EventCode SoftwareDownloadHex::VerifyBuild() {
  stepCounter_ = 0;
  const int32_t control = acyclicJob_.ResponseControlByte();
  // A control byte outside 0x40 to 0x7F fails without a log entry.
  if (control < kAnswerFirst || control > kAnswerLast) return Fail(kBuildNumberNotComparable);
  const std::vector<uint8_t>& answer = acyclicJob_.ResponseData();
  if (answer.size() != kIdentSize) return FailLogged(kUnexpectedSize, {}, kBuildNumberNotComparable);
  // Compares the 8 bytes at offset 22 with the start of the image's build number.
  if (!std::equal(answer.begin() + kBuildOffset, answer.begin() + kBuildOffset + kBuildSize,
                  hexImage_.BuildNumber().begin())) {
    return Fail(kBuildNumberMismatch);
  }
  Reporter().Log(Device(), kDownloadSuccessful);
  // Only a verified build is a success: a restart or a check that failed
  // must not reach the client as one.
  result_ = 0;
  // result_ 0 with a cleared word gives the successful final report.
  status_->store(0);
  return 0;
}

// ---- shared helpers ----------------------------------------------------------

bool SoftwareDownloadHex::LoggedIn() const { return connect_.IsLoggedIn(); }

// The token values are stored before the flag is set, so the connection machine sees both.
void SoftwareDownloadHex::RequestToken(int32_t token, int32_t nextToken) {
  device_->token = token;
  device_->nextToken = nextToken;
  connect_.SetFlags(QVL_CONNECTION_TOKEN_REQUEST);
}

void SoftwareDownloadHex::SendBroadcast(int32_t objectNo, const std::string& text) {
  AcyclicRequest broadcast{};
  broadcast.type = QVL_TELEGRAM_BROADCAST;
  broadcast.objectNo = objectNo;
  broadcast.subNo = 0;
  broadcast.controlByte = kBroadcastRestartCode;
  // The text is cut to the data array's size; an empty text sends no data bytes.
  broadcast.dataCount = static_cast<int32_t>(std::min(text.size(), sizeof broadcast.data));
  std::memcpy(broadcast.data, text.data(), static_cast<size_t>(broadcast.dataCount));
  Device().SendAcyclicTelegram(broadcast);  // not answered; what follows shows whether it was heard
}

EventCode SoftwareDownloadHex::StartRead(bool tolerant, const char* description, int32_t objectNo, int32_t subNo) {
  return acyclicJob_.Start(tolerant, description, false, objectNo, subNo, {});
}

EventCode SoftwareDownloadHex::StartWrite(bool tolerant, const char* description, int32_t objectNo, int32_t subNo,
                                          const std::vector<uint8_t>& data) {
  return acyclicJob_.Start(tolerant, description, true, objectNo, subNo, data);
}

// Example: at counter 3 the job is polled. If the poll ends the request (counter 4), this returns
// false; any other counter returns false without polling.
bool SoftwareDownloadHex::RequestRunning(int32_t runningAt) {
  if (stepCounter_ != runningAt) return false;
  acyclicJob_.Poll();
  return stepCounter_ == runningAt;
}

bool SoftwareDownloadHex::WaitRunning(int32_t runningAt) {
  if (stepCounter_ != runningAt) return false;
  broadcastWaiter_.Poll();
  return stepCounter_ == runningAt;
}

bool SoftwareDownloadHex::AnswersImageBuild(const std::vector<uint8_t>& answer) const {
  // Fails when the acyclic job reports failure or the answer is neither 32 nor 30 bytes long.
  if (!acyclicJob_.Ok() || (answer.size() != kIdentSize && answer.size() != kIdentSize - 2)) return false;
  const std::string build = hexImage_.BuildNumber();
  return std::equal(build.begin(), build.end(), answer.begin() + kBuildOffset);
}

// result_ stays kNotFinished, so the destructor's final report is kind 5.
EventCode SoftwareDownloadHex::Fail(EventCode returned) {
  status_->store(0);
  return returned;
}

EventCode SoftwareDownloadHex::FailLogged(EventCode logged, const std::string& text, EventCode returned) {
  Reporter().Log(Device(), logged, text);
  return Fail(returned);
}

bool SoftwareDownloadHex::RestartedByBroadcast(uint16_t softwareType) {
  return softwareType == 1 || softwareType == 4 || softwareType == 8;
}

bool SoftwareDownloadHex::StoppedByBootloaderBroadcast(uint16_t softwareType) {
  // Linear search over eleven types.
  static constexpr uint16_t kTypes[] = {5, 6, 7, 11, 12, 13, 14, 17, 24, 25, 33};
  return std::find(std::begin(kTypes), std::end(kTypes), softwareType) != std::end(kTypes);
}

}  // namespace quorvel
