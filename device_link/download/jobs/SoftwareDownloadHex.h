// SoftwareDownloadHex: what the two firmware jobs (DownloadGeneric,
// DownloadZR4Main) share: an Intel HEX image checked against the target
// section and the module's bootloader, sent in 64 KiB blocks, then the
// device restarted and the build number the new software reports compared
// with the image's.
//
// Settings: the target section is read once, when the job is created, and
// kept. Integer keys are read as every INI read does (TargetSettings).
// AnalyseFile checks every integer key the job will use in any case (the keys
// of RequiredKeys) before anything is written to the device; the bootloader's
// start object is checked only when the bootloader is to be started, before
// its start broadcast. A key that is missing or out of its range fails the job
// with 100520, logged with the key's name and its value as written. The
// SoftwareType key is compared as read (-1 when missing), so a missing one
// fails as a software type mismatch.
//
// Sub-steps: a handler keeps its place in `stepCounter_`, which the object
// it runs (the block buffer, the acyclic job, the broadcast waiter) raises by
// one when it starts and by one more when it ends. Acyclic requests are
// strict (a failed request or an error answer ends the job) or tolerant (the
// handler judges the answer); broadcasts go straight to the bus and are not
// answered.
//
// Finish reports success only when the restarted software reports the
// image's build number; a device that does not answer or reports another
// build ends the job as failed. A "switch measureing mode on" that was not
// seen is logged (200430), but the build the module reports decides: the
// broadcast may be lost on the bus while the new software runs.
//
// Threads as SoftwareDownload: created on the export's thread, stepped on
// the slot's worker. The slot's machines and adapter pointer outlive the job.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_link/download/LoadBuffer.h"
#include "device_link/download/TargetSettings.h"
#include "device_link/download/files/HexImage.h"
#include "device_link/download/jobs/SoftwareDownload.h"
#include "device_link/machines/AcyclicJob.h"
#include "device_link/machines/BroadcastWaiter.h"

namespace quorvel {

class DownloadConfig;

class StateMachineAcyclic;
class StateMachineConnect;

// The slot's parts a file job works with besides its adapter, and the
// configuration its target is read from.
struct FirmwareLinks {
  StateMachineConnect& connect;
  StateMachineAcyclic& acyclic;
  std::unique_ptr<TlxDevice>& slotDevice;  // what the broadcast waiter reads from
  const DownloadConfig& config;            // where the target's section is read, once
};

// An integer key of the target section and the values it may take.
struct KeyRange {
  const char* key;
  int32_t min;
  int32_t max;
};

class SoftwareDownloadHex : public SoftwareDownload {
 public:
  // The build number's place in an identity structure.
  static constexpr size_t kIdentSize = 32;
  static constexpr size_t kBuildOffset = 22;
  static constexpr size_t kBuildSize = 8;

  ~SoftwareDownloadHex() override;

 protected:
  SoftwareDownloadHex(JobSetup setup, const FirmwareLinks& links);

  // The integer keys the job reads, besides SoftwareType; checked by
  // AnalyseFile once the image is known.
  virtual std::vector<KeyRange> RequiredKeys() const = 0;

  EventCode AnalyseFile(int32_t entry);
  EventCode CheckBootloader(int32_t entry);
  EventCode TransferImage(int32_t entry, int32_t addressOffset);
  EventCode Finish(int32_t entry);

  // A key checked by AnalyseFile or taken by TakeKey; -1 before.
  int32_t Key(const char* key) const;
  // Checks the key against its range and keeps it for Key; 0, or the
  // failure's code (the job has ended).
  EventCode TakeKey(const KeyRange& range);
  // The keys of both jobs: the four pointer keys and the two identity
  // objects. The bootloader's start object (kBootloaderStartKey) is taken
  // when the bootloader is to be started.
  static std::vector<KeyRange> FirmwareKeys();
  static KeyRange ObjectKey(const char* key) { return {key, 0, 0xFFFF}; }
  static KeyRange SubKey(const char* key) { return {key, 0, 0xFF}; }
  // Tells the adapter the target's address and data pointer objects.
  void SendPointers();
  // The module runs the image's build already: the job ends as up to date.
  EventCode EndUpToDate(int32_t entry);
  void LogDownloadAccepted();
  // ConnectionStatus: logged in, no token change pending.
  bool LoggedIn() const;
  void RequestToken(int32_t token, int32_t nextToken);
  // A broadcast {type 7, objectNo, subNo 0, controlByte 1, the text's bytes}.
  void SendBroadcast(int32_t objectNo, const std::string& text = {});
  void SendRestart() { SendBroadcast(kRestartObjectNo); }
  EventCode StartRead(bool tolerant, const char* description, int32_t objectNo, int32_t subNo);
  EventCode StartWrite(bool tolerant, const char* description, int32_t objectNo, int32_t subNo,
                       const std::vector<uint8_t>& data);
  // Polls the acyclic job (or the broadcast waiter) while the counter shows
  // it running; true while it still runs.
  bool RequestRunning(int32_t runningAt);
  bool WaitRunning(int32_t runningAt);
  // A successful answer of 30 or 32 bytes whose build number is the image's.
  bool AnswersImageBuild(const std::vector<uint8_t>& answer) const;
  // Clears the status word: the job ends as failed.
  EventCode Fail(EventCode returned);
  EventCode FailLogged(EventCode logged, const std::string& text, EventCode returned);
  // The software types restarted by the restart broadcast, and those whose
  // bootloader must be stopped by its own broadcast.
  static bool RestartedByBroadcast(uint16_t softwareType);
  static bool StoppedByBootloaderBroadcast(uint16_t softwareType);

  static constexpr KeyRange kBootloaderStartKey{"BLStartObjectNo", 0, 0xFFFF};
  static constexpr int32_t kRestartObjectNo = 1;
  static constexpr const char* kMeasuringModeOn = "switch measureing mode on";
  static constexpr int32_t kRestartWaitSeconds = 15;

  const TargetSettings settings_;
  StateMachineConnect& connect_;
  HexImage hexImage_;
  DownloadBuffer downloadBuffer_;
  AcyclicJob acyclicJob_;
  BroadcastWaiter broadcastWaiter_;
  bool bootloaderRunning_ = false;

 private:
  EventCode CheckKeys();
  EventCode JudgeBootloader(const std::vector<uint8_t>& answer, int32_t entry);
  EventCode VerifyBuild();

  std::map<std::string, int32_t> keys_;
};

}  // namespace quorvel
