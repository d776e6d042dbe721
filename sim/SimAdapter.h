// SimAdapter: the adapter firmware's side of the command protocol, shared by
// the FX2 and the EZ-USB adapter models, and the adapter's seat on the bus.
//
// The USB models route their pipes here: command packets in, reply, status
// and data packets out. The adapter keeps what the commands set (token and
// next token, checksum, logout, time-stamp and status-input settings, the
// custom cyclic telegrams, the address and data pointers, its stored USB
// number) and shows it in its status packets. It behaves the way the library
// relies on:
// - the status pipe is double-buffered: a read returns the packet prepared at
//   the previous read (or at the last acknowledged command), so only the
//   second of two reads shows the present state;
// - the reply is one slot: each command with a reply overwrites it, a read
//   empties it, and reading an empty slot times out;
// - the acknowledged commands (telegram parts and block chunks) clear status
//   byte 22, which turns non-zero after a configurable number of status reads;
// - the three telegram parts assemble a 136-byte buffer; with a valid
//   checksum (16-bit sum or CRC-16 by the adapter's setting) the adapter puts
//   the frame on the bus while it is logged in, and captures it as the echo;
// - every frame seen on the bus is captured while the circular buffer runs,
//   time-stamped when stamps are on, escaped into a bounded byte stream and
//   handed out in 64-byte data packets: byte 1 carries the 3-bit sequence
//   number (data packets only) or the end flag, bytes 2-63 the stream, padded
//   with zeros outside frames;
// - a token write or a cold start logs the adapter out until the bus accepts
//   it again (after `loginDelayMs`), and so does a device on the bus that
//   announces its own cold start ("coldstart is running"), since the ring
//   forms anew; off the bus it is logged out;
// - block transfers run over simulated time against the device memory of the
//   block target, with position and state as the poll commands report them.
// Fault switches reproduce every failure the library handles.
//
// All state is guarded by the bus's mutex, which callers may hold already.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/DeviceMemory.h"
#include "sim/TlxBus.h"
#include "usb/AdapterCommands.h"
#include "usb/UsbBus.h"

namespace quorvel {

// The adapter's logical pipes.
enum class AdapterPipe { Command, Reply, Status, Data, Firmware };

// One packet the adapter received, as tests assert on it.
struct SimPacket {
  enum class Kind { Command, VendorRequest, FirmwarePipe };
  Kind kind = Kind::Command;
  uint32_t tickMs = 0;
  uint8_t request = 0;  // vendor requests
  uint16_t value = 0;
  uint16_t index = 0;
  std::vector<uint8_t> bytes;  // a command packet has 64 bytes

  uint8_t Code() const { return bytes.empty() ? 0 : bytes[0]; }
};

// Where block transfers read and write device memory: the device that the
// adapter reaches through its address and data pointer objects.
class SimBlockTarget {
 public:
  virtual ~SimBlockTarget() = default;
  // True when the device answers on these pointer objects ({address pointer
  // objectNo, subNo, data pointer objectNo, subNo}, as the adapter keeps
  // them); the adapter cannot move a byte otherwise.
  virtual bool Reachable(const std::array<uint32_t, 4>& pointers) = 0;
  virtual void WriteBlock(uint32_t address, const std::vector<uint8_t>& bytes) = 0;
  virtual std::vector<uint8_t> ReadBlock(uint32_t address, size_t count) = 0;
};

struct SimAdapterFaults {
  static constexpr int32_t kNever = -1;

  // Status reads that still show byte 22 as 0 after an acknowledged command;
  // kNever: the acknowledgement never comes.
  int32_t ackAfterReads = 1;
  // The adapter does not capture its own telegrams (no echo).
  bool lostEcho = false;
  // Captured frames carry a wrong checksum.
  bool badChecksum = false;
  // The next `sequenceGaps` data packets each skip one sequence number.
  int32_t sequenceGaps = 0;
  // Data reads never end: packets of padding without the end flag.
  bool endlessData = false;
  // The adapter is off the bus (status byte 14 = 1, nothing seen or sent).
  bool offBus = false;
  // Frozen position: block transfers stop moving after this many bytes
  // (the state stays running).
  std::optional<uint32_t> stallAfterBytes;
  // Failed copy: block transfers end with `failState` after this many bytes.
  std::optional<uint32_t> failAfterBytes;
  uint8_t failState = 0x04;  // bit 2: the transfer between adapter and device failed
  // Refused range: a block that overlaps [first, last] is refused at its
  // start (state 0x02, neither running nor a device failure).
  std::optional<std::pair<uint32_t, uint32_t>> refusedRange;
  // Failed write: the write of a command packet with this code fails on the
  // USB once `failWriteAfter` such writes have gone through; the switch then
  // clears itself.
  std::optional<uint8_t> failWriteOf;
  int32_t failWriteAfter = 0;
  // Called for every transfer on a pipe (the packet for writes, null for
  // reads); a result other than Ok makes that transfer fail with it.
  std::function<UsbResult(AdapterPipe pipe, const uint8_t* packet)> transferFault;
};

struct SimAdapterSettings {
  uint8_t hexAddress = 1;
  // The stored USB number plus 1; 0 and 0xFF: none stored.
  uint8_t storedUsbNumber = 0xFF;
  bool supportsTimestamps = true;  // the FX2 adapter; the EZ-USB adapter ignores kCommandSetTimestamp
  uint32_t loginDelayMs = 250;
  // Bytes the block transfer moves per millisecond of simulated time.
  uint32_t blockBytesPerMs = 16;
  // Adapter time stamps: units per millisecond and the counter's start value.
  uint32_t timestampUnitsPerMs = 1000;
  uint32_t timestampOffset = 0;
  // Size of the circular telegram buffer (stream bytes); the oldest go first.
  size_t circularBufferBytes = 32768;
};

class SimAdapter final : public TlxBusNode {
 public:
  static constexpr size_t kPacketSize = kAdapterPacketSize;
  // The adapter's time-stamp counter runs modulo this value.
  static constexpr uint32_t kTimestampModulus = 0x3FFFFFFF;

  struct CustomCyclic {
    uint8_t mode = 0;
    std::vector<uint8_t> data;
  };

  SimAdapter(TlxBus& bus, SimAdapterSettings settings);
  ~SimAdapter() override;
  SimAdapter(const SimAdapter&) = delete;
  SimAdapter& operator=(const SimAdapter&) = delete;

  // ---- pipes (called by the USB models) ----
  UsbResult WriteCommand(const uint8_t* packet, size_t length);
  UsbResult ReadReply(uint8_t* packet);
  UsbResult ReadStatus(uint8_t* packet);
  UsbResult ReadData(uint8_t* packet);
  // Applies the transfer fault switch; Ok when the transfer may go on.
  UsbResult CheckTransfer(AdapterPipe pipe, const uint8_t* packet);
  void LogPacket(SimPacket packet);

  // The firmware starts (fresh protocol state) or stops (power loss).
  void StartFirmware(std::string version);
  void StopFirmware();
  bool FirmwareRunning() const;

  // Brings timers (login, block transfers) to `tickMs`.
  void AdvanceTo(uint32_t tickMs);

  // ---- the bus ----
  void OnFrame(const std::vector<uint8_t>& frame, uint32_t tickMs) override;

  // ---- the simulator's C++ interface ----
  SimAdapterFaults& Faults() { return faults_; }  // change under the bus mutex or between calls
  const SimAdapterSettings& Settings() const { return settings_; }
  void SetBlockTarget(SimBlockTarget* target);
  std::vector<SimPacket> PacketLog() const;
  // Command packets only (a table of command bytes to assert on).
  std::vector<SimPacket> Commands() const;
  void ClearPacketLog();
  int64_t StatusReads() const;
  int64_t DataReads() const;

  uint8_t Token() const;
  uint8_t NextToken() const;
  bool OnBus() const;
  bool LoggedIn() const;
  bool ChecksumCheck() const;
  bool Crc16() const;
  uint8_t ChecksumParameter() const;
  bool LogoutOnError() const;
  uint16_t LogoutThreshold() const;
  bool TimestampsOn() const;
  bool StatusInputOn() const;
  bool Capturing() const;
  uint8_t StoredUsbNumber() const;
  CustomCyclic CustomCyclicTelegram(int slot) const;
  // {address pointer objectNo, subNo, data pointer objectNo, subNo}; the
  // firmware starts with the device's usual objects 0x7F00/58 and 0x7F00/59.
  std::array<uint32_t, 4> Pointers() const;
  // Stream bytes waiting to be read.
  size_t PendingStreamBytes() const;
  // Telegram buffers the adapter refused for their checksum or length.
  int32_t RejectedTelegrams() const;
  std::string FirmwareVersion() const;

 private:
  struct Block {
    bool active = false;
    bool upload = false;
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t startTick = 0;
    uint8_t state = 0;  // last state: 0 none, 0x80 running, 1 done, other failed
    uint32_t position = 0;
  };

  void ResetProtocolState();
  void Execute(const std::array<uint8_t, kPacketSize>& p);
  void SetReply(std::initializer_list<uint8_t> bytes);
  void SetReply(const uint8_t* bytes, size_t count);
  void BeginAcknowledge();
  void ArmStatus();
  std::array<uint8_t, kPacketSize> BuildStatus() const;
  void TransmitTelegramBuffer();
  void StartBlock(bool upload, const uint8_t* p);
  bool Refused(uint32_t start, uint32_t end) const;
  bool FailWrite(uint8_t code);
  void UpdateBlock();
  void ScheduleLogin();
  void FollowRingRestart(const std::vector<uint8_t>& frame);
  void Capture(std::vector<uint8_t> frame, uint32_t tickMs);
  uint32_t RawTimestamp(uint32_t tickMs) const;

  TlxBus& bus_;
  SimAdapterSettings settings_;
  SimAdapterFaults faults_;
  SimBlockTarget* blockTarget_ = nullptr;
  DeviceMemory ownMemory_;

  bool firmwareRunning_ = false;
  std::string firmwareVersion_;
  uint32_t nowTick_ = 0;

  uint8_t token_ = 31;
  uint8_t nextToken_ = 3;
  bool loggedIn_ = false;
  std::optional<uint32_t> loginAt_;
  bool rejoin_ = false;
  bool checksumCheck_ = true;
  bool crc16_ = true;
  uint8_t checksumParameter_ = 0;
  bool logoutOnError_ = false;
  uint16_t logoutThreshold_ = 0;
  bool timestampsOn_ = false;
  bool statusInputOn_ = false;
  bool capturing_ = true;
  CustomCyclic customCyclic_[2];
  std::array<uint32_t, 4> pointers_{};

  std::optional<std::array<uint8_t, kPacketSize>> reply_;
  std::optional<std::array<uint8_t, kPacketSize>> armedStatus_;
  bool acknowledged_ = false;
  int32_t readsUntilAck_ = 0;

  std::array<uint8_t, kTelegramBufferSize> telegramBuffer_{};
  int32_t rejectedTelegrams_ = 0;

  std::deque<uint8_t> stream_;
  uint8_t sequence_ = 0;

  std::vector<uint8_t> blockBuffer_;
  Block block_;

  std::vector<SimPacket> log_;
  int64_t statusReads_ = 0;
  int64_t dataReads_ = 0;
};

}  // namespace quorvel
