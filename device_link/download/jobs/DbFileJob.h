// DbFileJob: what the database and language-group jobs
// (SoftwareDownloadDatabase, SoftwareDownloadLanguageGroup) share: a
// database BIN file, the target section that configures them, blocks of the
// file downloaded to the device address equal to their offset, and the end
// of the job, which restarts the device and waits for the adapter's login.
//
// The target is accepted when it is one of the configuration's section
// names. Its keys are read once, when the job is created, and kept: an INI
// file edited while the job runs cannot change it half way through. Before
// anything is written to the device the job checks
// - the file's base ID against `ExpectedID` (no check for the target
//   "DB Generic", the value "UNKNOWN" or a missing key; a value too long to
//   be any base ID is a mismatch): 100478 logged, step result 100422;
// - the pointer keys `AddressPointerObjectNo`, `AddressPointerSubNo`,
//   `DataPointerObjectNo`, `DataPointerSubNo`: each must be present, and the
//   number read from it as every INI read does (TargetSettings) must lie
//   below 65536 (object numbers) or 256 (sub numbers), else the job fails
//   with 100520 naming the key and its value as written, rather than point
//   the adapter at objects nobody configured.
// A block whose range the header puts outside the file fails the job with
// 100422 before its transfer begins.
//
// The login wait: the restart broadcast goes out in one cycle and the
// adapter's login is judged from the next cycle on, since the connection
// state of the sending cycle was read before the device restarted. The job
// has no time-out of its own; a teardown ends it.
//
// Threads as SoftwareDownload; `connect` (the slot's Connect machine) is
// read without a lock and outlives the job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "device_link/download/AddressDataPointers.h"
#include "device_link/download/LoadBuffer.h"
#include "device_link/download/TargetSettings.h"
#include "device_link/download/files/DbImage.h"
#include "device_link/download/jobs/SoftwareDownload.h"

namespace quorvel {

class DownloadConfig;
class StateMachineConnect;

class DbFileJob : public SoftwareDownload {
 public:
  static constexpr const char* kGenericTarget = "DB Generic";
  static constexpr const char* kHeaderBlockName = "DB header";
  static constexpr int32_t kHeaderSize = static_cast<int32_t>(DbHeader::kSize);

 protected:
  DbFileJob(const JobSetup& setup, StateMachineConnect& connect, const DownloadConfig& config);

  EventCode AnalyseFile(int32_t entry);
  EventCode PrepareDownload(int32_t entry);
  EventCode TransferData(int32_t entry);
  EventCode Finish(int32_t entry);

  // Steps that download a part of the file: they name the range when the
  // step begins and then run TransferData.
  EventCode DownloadBlock(const char* name, DbBlock first, DbBlock last, int32_t entry);
  EventCode DownloadRange(const char* name, int32_t start, int32_t length, int32_t entry);
  // Their rows: the header (the first kHeaderSize bytes, "DB header") and
  // the block table entries `first` to `last`; the download buffer's
  // percentage is the job's progress meanwhile.
  JobStep HeaderStep(const char* text);
  JobStep BlockStep(const char* text, const char* name, DbBlock first, DbBlock last);

  // Clears the status word and logs `logged` with `text`; returns `result`.
  EventCode Fail(EventCode logged, const std::string& text, EventCode result);

  StateMachineConnect& connect_;
  const TargetSettings settings_;
  DbImage dbImage_;
  DownloadBuffer downloadBuffer_;
  std::string transferName_;
  int32_t transferStart_ = 0;
  int32_t transferLength_ = 0;

 private:
  // 0, or the step result of a base ID that the target does not expect.
  EventCode CheckBaseId();
  // The four pointer keys; nullopt (and the failure logged) when one is
  // missing or out of range.
  std::optional<AddressDataPointers> ConfiguredPointers();
};

}  // namespace quorvel
