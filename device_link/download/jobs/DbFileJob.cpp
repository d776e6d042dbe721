/*
 * Runs the database job steps one cycle at a time on stepCounter_: at 0 a step sets up its work,
 * and later cycles continue it. The file load, base ID check, pointer check and pointer command
 * all come before any block is sent. Each range is copied into a padded buffer and handed to
 * downloadBuffer_, which StepTransfer polls. Finish sends the restart and then waits for the
 * login.
 */
#include "device_link/download/jobs/DbFileJob.h"

#include <algorithm>

#include "device_link/adapters/TlxDevice.h"
#include "device_link/core/AdapterLogger.h"
#include "device_link/core/EventCodes.h"
#include "device_link/download/DownloadConfig.h"
#include "device_link/machines/StateMachineConnect.h"

namespace quorvel {
namespace {

constexpr const char* kExpectedIdKey = "ExpectedID";
constexpr const char* kUnknownId = "UNKNOWN";

// A key's name, its largest allowed value and the AddressDataPointers member it fills, so all four
// keys are read in one loop.
struct PointerKey {
  const char* name;
  int32_t max;
  int32_t AddressDataPointers::*field;
};

// In the order the configuration lists them.
constexpr PointerKey kPointerKeys[] = {
    {"AddressPointerObjectNo", 0xFFFF, &AddressDataPointers::objectNoAddressPointer},
    {"AddressPointerSubNo", 0xFF, &AddressDataPointers::subNoAddressPointer},
    {"DataPointerObjectNo", 0xFFFF, &AddressDataPointers::objectNoDataPointer},
    {"DataPointerSubNo", 0xFF, &AddressDataPointers::subNoDataPointer},
};

}  // namespace

// The target counts as accepted only when the configuration has a section of that name;
// downloadBuffer_ shares the job's step counter and status word.
DbFileJob::DbFileJob(const JobSetup& setup, StateMachineConnect& connect, const DownloadConfig& config)
    : SoftwareDownload(setup, config.SectionExists(setup.targetName)),
      connect_(connect),
      settings_(config.Target(setup.targetName)),
      dbImage_(setup.fileName),
      downloadBuffer_(Reporter(), device_, &stepCounter_, status_) {}

EventCode DbFileJob::Fail(EventCode logged, const std::string& text, EventCode result) {
  status_->store(0);
  Reporter().Log(Device(), logged, text);
  return result;
}

EventCode DbFileJob::AnalyseFile(int32_t entry) {
  // A failed load logs the load's own code and failure text, but the step ends with kBinFileError.
  if (EventCode rc = dbImage_.Load(); rc != QVL_OK) return Fail(rc, dbImage_.FailureText(), kBinFileError);
  Reporter().Log(Device(), kBinFileAccepted);
  CompleteStep(entry);
  return 0;
}

EventCode DbFileJob::PrepareDownload(int32_t entry) {
  // Both checks run before SetAddressAndDataPointer, so a wrong file or a bad pointer key leaves
  // the device untouched.
  if (EventCode rc = CheckBaseId(); rc != 0) return rc;
  const std::optional<AddressDataPointers> pointers = ConfiguredPointers();
  if (!pointers) return kOutOfRange;
  // A pointer the adapter did not take shows in the first block transfer.
  Device().SetAddressAndDataPointer(pointers->objectNoAddressPointer, pointers->objectNoDataPointer,
                                    pointers->subNoAddressPointer, pointers->subNoDataPointer);
  CompleteStep(entry);
  return 0;
}

EventCode DbFileJob::CheckBaseId() {
  const TextKey expected = settings_.Text(kExpectedIdKey);
  if (expected.code == kIniParameterNotFound || targetName_ == kGenericTarget || expected.text == kUnknownId) return 0;
  const std::string& baseId = dbImage_.Header().baseId;
  // A key read that did not return QVL_OK counts as a mismatch.
  if (expected.code == QVL_OK && expected.text == baseId) return 0;
  return Fail(kBinInvalidBaseId, "Base ID '" + baseId + "' != expected ID '" + expected.text + "'", kInvalidDataHeader);
}

std::optional<AddressDataPointers> DbFileJob::ConfiguredPointers() {
  AddressDataPointers pointers;
  for (const PointerKey& key : kPointerKeys) {
    const std::optional<int32_t> value = settings_.Int(key.name, 0, key.max);
    if (!value) {
      Fail(kOutOfRange, FormatOutOfRange(key.name, settings_.Written(key.name)), kOutOfRange);
      return std::nullopt;
    }
    // Writes through the member pointer: for example, the second key's value goes to
    // subNoAddressPointer.
    pointers.*key.field = *value;
  }
  return pointers;
}

EventCode DbFileJob::DownloadBlock(const char* name, DbBlock first, DbBlock last, int32_t entry) {
  if (stepCounter_ == 0) {
    const DbBlockTable& blocks = dbImage_.Header().blocks;
    // An empty span is treated as a range outside the file. blocks[first] is both the file offset
    // and the device address.
    const std::span<const uint8_t> bytes = dbImage_.Block(first, last);
    if (bytes.empty()) {
      return Fail(kInvalidDataHeader,
                  std::string(name) + ": range " + std::to_string(blocks[first]) + " to " +
                      std::to_string(blocks[last]) + " lies outside the BIN file",
                  kInvalidDataHeader);
    }
    return DownloadRange(name, blocks[first], static_cast<int32_t>(bytes.size()), entry);
  }
  return TransferData(entry);
}

JobStep DbFileJob::HeaderStep(const char* text) {
  return {text, [this](int32_t entry) { return DownloadRange(kHeaderBlockName, 0, kHeaderSize, entry); },
          &downloadBuffer_};
}

JobStep DbFileJob::BlockStep(const char* text, const char* name, DbBlock first, DbBlock last) {
  return {text, [=, this](int32_t entry) { return DownloadBlock(name, first, last, entry); }, &downloadBuffer_};
}

EventCode DbFileJob::DownloadRange(const char* name, int32_t start, int32_t length, int32_t entry) {
  if (stepCounter_ == 0) {
    // Stored only at the first cycle of the step; TransferData reads them on every cycle.
    transferName_ = name;
    transferStart_ = start;
    transferLength_ = length;
  }
  return TransferData(entry);
}

EventCode DbFileJob::TransferData(int32_t entry) {
  if (stepCounter_ == 0) {
    std::vector<uint8_t> bytes(DownloadBuffer::PaddedSize(static_cast<size_t>(transferLength_)), 0xFF);
    std::copy_n(dbImage_.Data().begin() + transferStart_, transferLength_, bytes.begin());
    downloadBuffer_.Start(std::move(bytes), transferName_, transferStart_);
  }
  const std::optional<EventCode> outcome = StepTransfer(downloadBuffer_);
  // nullopt means the transfer is still running and the step stays open; a non-zero code ends the
  // step with that result.
  if (!outcome || *outcome != 0) return outcome.value_or(0);
  CompleteStep(entry);
  return 0;
}

EventCode DbFileJob::Finish(int32_t entry) {
  if (stepCounter_ == 0) {
    ReportStep({}, entry);
    result_ = 0;
    SendRestartBroadcast();
    // Set to 1 so that later cycles only check for the login.
    stepCounter_ = 1;
    return 0;
  }
  // Clearing the status word, as Fail does, ends the wait; until the login, each cycle returns 0
  // and changes nothing.
  if (connect_.IsLoggedIn()) status_->store(0);
  return 0;
}

}  // namespace quorvel
