// SimFlowmeter: the flowmeter on the simulated TLX bus, as the library and the
// operator program meet it.
//
// In application mode it
// - sends a flow-value telegram (type 0, its node, status 0, the volume flow
//   in m³/s, the device time stamp in ms since power-on) every cyclic period
//   (10 ms unless set otherwise), holding it back while a response of its own
//   is still due, as a device does while it owns the bus for an answer;
// - answers every acyclic request (type 5) it sees with a valid checksum by a
//   response (type 6, its node, the request's object and sub number): a read
//   (0xC0) with the object's value and 0x41, a write (0xC1) of the object's
//   exact size by storing it and 0x41 without data, anything else with one of
//   the error control bytes below and no data;
// - answers a read of the zero-calibration command 1102/13 with control byte 1
//   and the delay in units of 100 ms, calibrates, stores the result in 1080/13
//   and then broadcasts the delayed response (code 10, data 0x41 and one
//   unused byte);
// - follows the bus broadcasts: "request coldstart" (code 1) and "request
//   warmstart" (code 3) restart it ("coldstart is running" or "warmstart is
//   running", silence, then "switch measureing mode on"); codes 5 and 6 switch
//   the flow telegrams off and on; code 7 clears the status words.
// In bootloader mode it sends nothing cyclic and answers only the objects of
// its bootloader dictionary; a restart brings the application back.
// In both modes its memory is reached through two pointer objects (by default
// 0x7F00/58 and 0x7F00/59): the address pointer holds a 32-bit little-endian
// address; a write of n bytes (1 to 128) to the data pointer stores them there
// and a read returns the next 64 bytes, each moving the address on.
//
// Its own frames (the bus delivers them back) are never taken as requests.
// Tests shape its behaviour: a response delay in bus time, frames to put on
// the bus between the next request and its response, and device-side faults
// (responses withheld, responses with a wrong checksum).
//
// Thread-safe. Its lock is taken inside the bus's callbacks and never held
// while it transmits, so it does not deadlock with the bus or other nodes.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quorvel.h"
#include "sim/DeviceMemory.h"
#include "sim/ObjectDictionary.h"
#include "sim/TlxBus.h"

namespace quorvel {

// Control bytes of the device's responses.
inline constexpr uint8_t kControlRead = 0xC0;
inline constexpr uint8_t kControlWrite = 0xC1;
inline constexpr uint8_t kResponseOk = 0x41;
inline constexpr uint8_t kResponseDelayed = 0x01;
inline constexpr uint8_t kResponseReadOnly = 0x43;      // write to a read-only or command object
inline constexpr uint8_t kResponseWrongLength = 0x44;   // write with another size than the object's
inline constexpr uint8_t kResponseBadControl = 0x45;    // neither read nor write
inline constexpr uint8_t kResponseNotSupported = 0x88;  // no such object

// Broadcast codes the flowmeter sends or follows.
inline constexpr uint8_t kBroadcastText = 0;
inline constexpr uint8_t kBroadcastRequestColdstart = 1;
inline constexpr uint8_t kBroadcastColdstartRunning = 2;
inline constexpr uint8_t kBroadcastRequestWarmstart = 3;
inline constexpr uint8_t kBroadcastWarmstartRunning = 4;
inline constexpr uint8_t kBroadcastMeasuringOff = 5;
inline constexpr uint8_t kBroadcastMeasuringOn = 6;
inline constexpr uint8_t kBroadcastResetErrors = 7;
inline constexpr uint8_t kBroadcastDelayedResponse = 10;

// Objects with a behaviour of their own.
inline constexpr uint16_t kObjectCalibrationCommand = 1102;  // sub 13
inline constexpr uint16_t kObjectCalibrationResult = 1080;   // sub 13
inline constexpr uint16_t kObjectFlowVelocity = 1056;        // sub 13
inline constexpr uint16_t kObjectOperatingTime = 32259;      // sub 29
inline constexpr uint16_t kObjectStatusInput = 0x7E00;       // sub 255: "Son" / "Soff"
inline constexpr uint8_t kSubStatusInput = 255;
inline constexpr uint16_t kObjectMemoryPointers = 0x7F00;
inline constexpr uint8_t kSubAddressPointer = 58;
inline constexpr uint8_t kSubDataPointer = 59;
inline constexpr size_t kMemoryReadChunk = 64;

enum class FlowmeterMode { kApplication, kBootloader };

// The software the flowmeter runs and the bootloader that replaces it during
// a firmware download (SimFlowmeterFirmware.cpp).
struct SimFirmwareSettings {
  uint16_t softwareIdentObjectNo = 0x3B80;  // "SW IdentStructure", 32 bytes, the build at 22-29
  uint8_t softwareIdentSubNo = 0x1D;
  uint16_t bootloaderIdentObjectNo = 0x3B81;  // "BL IdentStructure", answered in both modes
  uint8_t bootloaderIdentSubNo = 0x1D;
  uint16_t bootloaderStartObjectNo = 0x3B90;  // the start broadcast, with the start text as data
  uint16_t bootloaderStopObjectNo = 0x3B91;
  std::string bootloaderStartText = "StartBootloader";
  std::string buildNumber = "B0010000";  // of the software in ROM at power-on
  uint16_t softwareType = 5;
  uint16_t acceptedSoftwareType = 5;  // the bootloader's, byte 19 of its identity
  uint8_t verificationMode = 0x53;    // 'S': additive checksums
  uint32_t bootloaderStartMs = 200;   // from the start broadcast to "BOOTLDR"
  uint32_t flashMs = 2000;            // from the restart to "Flashing done"
  uint32_t workAddress = 0x60000;     // of the 4096 bytes of WORK data (FRAM in use)
};

// Failure switches of the firmware download, off by default.
struct SimFirmwareFaults {
  using Object = std::pair<uint16_t, uint8_t>;
  bool ignoreBootloaderStart = false;  // the software keeps running and answering
  bool silentBootloaderStart = false;  // the bootloader starts without announcing "BOOTLDR"
  bool flashFails = false;             // no "Flashing done"; the ROM keeps its software
  bool softwareDoesNotStart = false;   // leaving the bootloader, nothing starts: no "switch measureing mode on"
  std::set<Object> silentObjects;      // requests for them get no response
  std::set<Object> refusedObjects;     // requests for them get control byte 0x88
};

class SimFlowmeter final : public TlxBusNode {
 public:
  static constexpr uint8_t kDefaultNode = 21;
  static constexpr uint32_t kDefaultCyclicPeriodMs = 10;
  static constexpr uint32_t kDefaultCalibrationDelayMs = 4500;
  static constexpr uint32_t kDefaultRestartMs = 500;
  // Fault counts: how many of the next responses are affected.
  static constexpr int32_t kAlways = -1;

  // Powers on at the bus's present time and attaches itself to `bus`.
  explicit SimFlowmeter(TlxBus& bus, uint8_t node = kDefaultNode);
  ~SimFlowmeter() override;
  SimFlowmeter(const SimFlowmeter&) = delete;
  SimFlowmeter& operator=(const SimFlowmeter&) = delete;

  void OnFrame(const std::vector<uint8_t>& frame, uint32_t tickMs) override;
  void Poll(uint32_t tickMs) override;

  uint8_t Node() const { return node_; }

  // The application's objects (every operator parameter and the identity
  // objects, see the source for the list and the values).
  ObjectDictionary Dictionary() const;
  void DefineObject(uint16_t objectNo, uint8_t subNo, ObjectAccess access, std::vector<uint8_t> value);
  void RemoveObject(uint16_t objectNo, uint8_t subNo);
  bool StoreObject(uint16_t objectNo, uint8_t subNo, const std::vector<uint8_t>& value);
  std::optional<std::vector<uint8_t>> ObjectValue(uint16_t objectNo, uint8_t subNo) const;
  // The objects answered in bootloader mode (empty until a download scenario fills them).
  void DefineBootloaderObject(uint16_t objectNo, uint8_t subNo, ObjectAccess access, std::vector<uint8_t> value);

  // 0 stops the flow telegrams.
  void SetCyclicPeriodMs(uint32_t periodMs);
  // The volume flow in m³/s that the telegram of `tickMs` carries: a slowly
  // varying velocity through the configured pipe size.
  float FlowValue(uint32_t tickMs) const;

  void SetResponseDelayMs(uint32_t delayMs);
  void SetCalibrationDelayMs(uint32_t delayMs);
  void SetRestartMs(uint32_t restartMs);
  // Checksums of the frames it sends: CRC-16 instead of the additive sums.
  void SetUseCrc(bool useCrc);

  // Frames to put on the bus right after the next request is seen, before
  // its response; used once.
  void QueueAfterNextRequest(std::vector<uint8_t> frame);
  // The next `count` requests (kAlways: all, 0: none) get no response at all.
  void DropResponses(int32_t count);
  // The next `count` responses carry a checksum that is off by one.
  void CorruptResponses(int32_t count);

  // The status-input broadcast "Son" (on) or "Soff" (code 0, 0x7E00/255).
  void SendStatusInput(bool on);

  FlowmeterMode Mode() const;
  void SetMode(FlowmeterMode mode);
  bool Measuring() const;
  bool Restarting() const;
  // A zero calibration taken is still running (its result not yet stored).
  bool Calibrating() const;
  DeviceMemory Memory() const;
  void WriteMemory(uint32_t address, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> ReadMemory(uint32_t address, size_t count) const;
  // True when these are its address and data pointer objects.
  bool HasMemoryPointers(uint16_t addressObjectNo, uint8_t addressSubNo, uint16_t dataObjectNo,
                         uint8_t dataSubNo) const;
  void SetMemoryPointers(uint16_t addressObjectNo, uint8_t addressSubNo, uint16_t dataObjectNo, uint8_t dataSubNo);

  // ---- the database region (database and language-group downloads) ----
  // The device's database occupies addresses 0 to 0x7FFFF of its memory, its
  // 256-byte header first; the header tells where the blocks are. Outside it
  // lies the data flash. A restart request makes the device announce
  // "coldstart is running", which takes the ring down, and come back after
  // the restart time.
  static constexpr uint32_t kDatabaseAddress = 0;
  static constexpr size_t kDatabaseSize = 0x80000;
  static constexpr size_t kDatabaseHeaderSize = 256;
  // Puts a database image into the region (as the factory leaves it); an
  // image longer than the region is cut to it.
  void InstallDatabase(const std::vector<uint8_t>& image);
  std::vector<uint8_t> DatabaseHeader() const;
  // ---- firmware download (SimFlowmeterFirmware.cpp) ----
  // In application mode the software answers its identity, the bootloader's
  // identity, "Device status" (0x7E01/0x19), the storage information
  // (0x7FF7/0x1D: the WORK data address) and five device values (0x7E03,
  // 0x2803, 0x2903, 0x7F06, 0x7F04, sub 0x1D); a flash leaves them unset, and
  // an unset one takes one write of its size whatever its access. The start broadcast with the start text switches to
  // the bootloader, which announces "BOOTLDR" (a text broadcast) and answers its identity, the memory pointers and the
  // start vector 0x2324/0x1D (a write without data). In bootloader mode:
  // - a restart broadcast after a start-vector write flashes the ROM from the
  //   staging area that the command structure at 0x500 describes (its CRC, the
  //   accepted software type, the image's CRC and trailer are checked), wipes
  //   the device values and the WORK data the new software does not know,
  //   announces "Flashing done" and stays in the bootloader;
  // - any other restart broadcast or the stop broadcast starts the software:
  //   the image written since the bootloader started, when it is one (its
  //   trailer CRC holds), else the software in ROM.
  void SetFirmware(const SimFirmwareSettings& settings);
  SimFirmwareSettings Firmware() const;
  void SetFirmwareFaults(const SimFirmwareFaults& faults);
  // The build number of the software in ROM.
  std::string RunningBuild() const;
  // The image last flashed or taken over, and its device address.
  std::vector<uint8_t> RomImage() const;
  uint32_t RomBase() const;

 private:
  enum class FirmwareEvent { kBootloaderReady, kFlashDone };
  struct ScheduledFirmware {
    uint32_t dueTick = 0;
    FirmwareEvent event = FirmwareEvent::kBootloaderReady;
  };
  void DefineFirmwareObjects();
  void StoreSoftwareIdent(const std::string& build);
  bool HandleFirmwareRequest(const TelegramRecord& request, const std::vector<uint8_t>& data, uint32_t tickMs,
                             std::vector<std::vector<uint8_t>>& out);
  bool HandleFirmwareBroadcast(const TelegramRecord& broadcast, uint32_t tickMs,
                               std::vector<std::vector<uint8_t>>& out);
  void EnterBootloader(uint32_t tickMs);
  void LeaveBootloader(uint32_t tickMs, std::vector<std::vector<uint8_t>>& out);
  void PollFirmware(uint32_t tickMs, std::vector<std::vector<uint8_t>>& out);
  bool FlashFromStaging();
  bool TakeImage(uint32_t base, std::vector<uint8_t> image);
  void LoseDeviceData();
  void NoteProgramWrite(uint32_t address, size_t count);
  std::vector<uint8_t> TextBroadcast(const std::string& text) const;

  SimFirmwareSettings firmware_;
  SimFirmwareFaults firmwareFaults_;
  std::string runningBuild_;
  std::vector<uint8_t> rom_;
  uint32_t romBase_ = 0;
  bool startVectorSet_ = false;
  std::optional<std::pair<uint32_t, uint32_t>> writtenRange_;
  std::set<uint16_t> unsetValues_;  // device values wiped by a flash  // first, one past the last
  double operatingSecondsBefore_ = 8'640'000.0;
  std::deque<ScheduledFirmware> firmwareEvents_;

  // ---- the rest of the model ----
  enum class Action { kSend, kCalibrationDone, kRestartDone };
  struct Scheduled {
    uint32_t dueTick = 0;
    Action action = Action::kSend;
    std::vector<uint8_t> frame;  // for kSend
    bool isResponse = false;     // holds the flow telegrams back while due
  };

  void DefineDefaultObjects();
  void HandleRequest(const TelegramRecord& request, uint32_t tickMs, std::vector<std::vector<uint8_t>>& out);
  void HandleBroadcast(const TelegramRecord& broadcast, uint32_t tickMs, std::vector<std::vector<uint8_t>>& out);
  bool HandleMemoryRequest(const TelegramRecord& request, const std::vector<uint8_t>& data, uint32_t tickMs,
                           std::vector<std::vector<uint8_t>>& out);
  void Respond(uint16_t objectNo, uint8_t subNo, uint8_t control, const std::vector<uint8_t>& data, uint32_t tickMs,
               std::vector<std::vector<uint8_t>>& out);
  void StartRestart(uint8_t runningCode, uint32_t tickMs, std::vector<std::vector<uint8_t>>& out);
  void RefreshLiveObjects(uint32_t tickMs);
  float ModelFlow(uint32_t tickMs) const;
  std::vector<uint8_t> Broadcast(uint8_t code, uint16_t objectNo, uint8_t subNo,
                                 const std::vector<uint8_t>& data) const;
  void Schedule(Scheduled entry);
  bool ResponseDue() const;
  void Transmit(const std::vector<std::vector<uint8_t>>& frames);

  TlxBus& bus_;
  const uint8_t node_;
  mutable std::mutex mutex_;
  uint32_t powerOnTick_;
  ObjectDictionary application_;
  ObjectDictionary bootloader_;
  DeviceMemory memory_;
  uint16_t addressPointerObjectNo_ = kObjectMemoryPointers;
  uint8_t addressPointerSubNo_ = kSubAddressPointer;
  uint16_t dataPointerObjectNo_ = kObjectMemoryPointers;
  uint8_t dataPointerSubNo_ = kSubDataPointer;
  uint32_t memoryAddress_ = 0;
  FlowmeterMode mode_ = FlowmeterMode::kApplication;
  bool measuring_ = true;
  bool restarting_ = false;
  uint32_t cyclicPeriodMs_ = kDefaultCyclicPeriodMs;
  uint32_t nextCyclicTick_;
  uint32_t responseDelayMs_ = 0;
  uint32_t calibrationDelayMs_ = kDefaultCalibrationDelayMs;
  uint32_t restartMs_ = kDefaultRestartMs;
  bool useCrc_ = false;
  int32_t dropResponses_ = 0;
  int32_t corruptResponses_ = 0;
  std::vector<std::vector<uint8_t>> afterNextRequest_;
  std::deque<Scheduled> scheduled_;  // in due order, equal ticks in insertion order
};

}  // namespace quorvel
