/*
 * Models a bus adapter on a shared TlxBus: the host talks to it through the command, reply, status
 * and data pipes, the bus delivers frames through OnFrame, and AdvanceTo moves its clock. All of
 * it runs under the bus's recursive mutex, so the simulator's getters, bus callbacks and pipe
 * calls see one state. Commands change protocol state that BuildStatus reports; captured frames
 * are escaped into stream_ and handed out in data packets; block transfers advance with ticks and
 * end in ownMemory_ or a block target.
 */
#include "sim/SimAdapter.h"

#include <algorithm>
#include <cstring>

#include "telegram/Checksum.h"
#include "telegram/LittleEndian.h"
#include "telegram/TelegramDecoder.h"
#include "telegram/TelegramEncoder.h"

namespace quorvel {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// How many stream bytes one data packet carries after its header.
constexpr size_t kStreamBytesPerPacket = SimAdapter::kPacketSize - kDataPacketStreamOffset;
// The model's choice among the states that are neither running, done nor a
// failure between adapter and device.
constexpr uint8_t kStateBadRequest = 0x02;
// The pointers before any kCommandSetAddressAndDataPointer; ResetProtocolState restores them.
constexpr std::array<uint32_t, 4> kDefaultPointers = {0x7F00, 58, 0x7F00, 59};
// The broadcast with which a device announces its cold start (code 2).
constexpr int32_t kColdstartRunning = 2;

// These commands execute even while the firmware is stopped.
bool IsScanCommand(uint8_t code) {
  return code == kCommandReadHexAddress || code == kCommandStoreUsbNumber || code == kCommandReadUsbNumber;
}

}  // namespace

SimAdapter::SimAdapter(TlxBus& bus, SimAdapterSettings settings) : bus_(bus), settings_(settings) {
  // Login delays are counted from the bus's time at construction.
  nowTick_ = bus_.NowMs();
  ResetProtocolState();
  bus_.Attach(this);
}

SimAdapter::~SimAdapter() { bus_.Detach(this); }

// Puts back what a firmware restart forgets. firmwareRunning_, firmwareVersion_, settings_,
// faults_, the packet log, the read and rejection counters, nowTick_, ownMemory_ and the block
// target are left as they are.
void SimAdapter::ResetProtocolState() {
  token_ = 31;
  nextToken_ = 3;
  loggedIn_ = false;
  loginAt_.reset();
  rejoin_ = false;
  checksumCheck_ = true;
  crc16_ = true;
  checksumParameter_ = 0;
  logoutOnError_ = false;
  logoutThreshold_ = 0;
  timestampsOn_ = false;
  statusInputOn_ = false;
  capturing_ = true;
  customCyclic_[0] = {};
  customCyclic_[1] = {};
  pointers_ = kDefaultPointers;
  reply_.reset();
  armedStatus_.reset();
  acknowledged_ = false;
  readsUntilAck_ = 0;
  telegramBuffer_.fill(0);
  stream_.clear();
  sequence_ = 0;
  // blockBuffer_ always holds kMaxBlockSize bytes; the chunk bounds checks and UpdateBlock's
  // copies rely on that size.
  blockBuffer_.assign(kMaxBlockSize, 0);
  block_ = {};
}

// ---- pipes -----------------------------------------------------------------

UsbResult SimAdapter::CheckTransfer(AdapterPipe pipe, const uint8_t* packet) {
  Guard guard(bus_.Mutex());
  // A fault installed by a test can fail any pipe before anything else happens; `packet` is null
  // for the three read pipes.
  return faults_.transferFault ? faults_.transferFault(pipe, packet) : UsbResult::Ok;
}

void SimAdapter::LogPacket(SimPacket packet) {
  Guard guard(bus_.Mutex());
  packet.tickMs = nowTick_;
  log_.push_back(std::move(packet));
}

UsbResult SimAdapter::WriteCommand(const uint8_t* packet, size_t length) {
  Guard guard(bus_.Mutex());
  std::array<uint8_t, kPacketSize> p{};
  std::memcpy(p.data(), packet, std::min(length, kPacketSize));
  // Order matters: a transfer fault or an injected write failure returns before logging, so a
  // failed write is neither logged nor executed.
  if (UsbResult fault = CheckTransfer(AdapterPipe::Command, p.data()); fault != UsbResult::Ok) {
    return fault;
  }
  if (FailWrite(p[0])) return UsbResult::Pipe;
  SimPacket logged;
  logged.kind = SimPacket::Kind::Command;
  logged.bytes.assign(p.begin(), p.end());
  LogPacket(std::move(logged));
  // With the firmware stopped other commands are still logged and accepted, but change nothing.
  if (firmwareRunning_ || IsScanCommand(p[0])) Execute(p);
  return UsbResult::Ok;
}

UsbResult SimAdapter::ReadReply(uint8_t* packet) {
  Guard guard(bus_.Mutex());
  if (UsbResult fault = CheckTransfer(AdapterPipe::Reply, nullptr); fault != UsbResult::Ok) {
    return fault;
  }
  // A reply is handed out once; a read with none pending times out.
  if (!reply_) return UsbResult::Timeout;
  std::memcpy(packet, reply_->data(), kPacketSize);
  reply_.reset();
  return UsbResult::Ok;
}

// Hands out the packet armed earlier, counts the read toward acknowledgement, then arms a new one,
// so a change shows one read later. With ackAfterReads 2: read one shows 0 and counts down to 1,
// read two counts to 0 and sets acknowledged_ but still shows 0, read three shows 1.
UsbResult SimAdapter::ReadStatus(uint8_t* packet) {
  Guard guard(bus_.Mutex());
  if (UsbResult fault = CheckTransfer(AdapterPipe::Status, nullptr); fault != UsbResult::Ok) {
    return fault;
  }
  if (!firmwareRunning_) return UsbResult::Timeout;
  ++statusReads_;
  // After a reset nothing is armed, so the first read builds its packet now.
  if (!armedStatus_) ArmStatus();
  std::memcpy(packet, armedStatus_->data(), kPacketSize);
  if (!acknowledged_ && readsUntilAck_ > 0 && --readsUntilAck_ == 0) acknowledged_ = true;
  ArmStatus();
  return UsbResult::Ok;
}

UsbResult SimAdapter::ReadData(uint8_t* packet) {
  Guard guard(bus_.Mutex());
  if (UsbResult fault = CheckTransfer(AdapterPipe::Data, nullptr); fault != UsbResult::Ok) {
    return fault;
  }
  if (!firmwareRunning_) return UsbResult::Timeout;
  ++dataReads_;
  std::memset(packet, 0, kPacketSize);
  // With endlessData an empty stream gives packets of zero bytes with sequence numbers instead of
  // the end flag.
  if (stream_.empty() && !faults_.endlessData) {
    packet[1] = kDataPacketEndFlag;
    return UsbResult::Ok;
  }
  // Each pending gap skips one sequence number: after packets 0 and 1 the next carries 3.
  if (faults_.sequenceGaps > 0) {
    --faults_.sequenceGaps;
    sequence_ = (sequence_ + 1) & 7;
  }
  size_t n = std::min(kStreamBytesPerPacket, stream_.size());
  packet[0] = static_cast<uint8_t>(n);
  packet[1] = static_cast<uint8_t>(sequence_ << kDataPacketSequenceShift);
  // The sequence number has three bits and runs 0 to 7, then back to 0.
  sequence_ = (sequence_ + 1) & 7;
  std::copy_n(stream_.begin(), n, packet + kDataPacketStreamOffset);
  stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(n));
  return UsbResult::Ok;
}

// ---- firmware and time -----------------------------------------------------

void SimAdapter::StartFirmware(std::string version) {
  Guard guard(bus_.Mutex());
  // A start resets the protocol state like a restarted adapter; the version is what
  // kCommandReadFirmwareVersion reports, cut to six characters.
  ResetProtocolState();
  firmwareRunning_ = true;
  firmwareVersion_ = std::move(version);
}

void SimAdapter::StopFirmware() {
  Guard guard(bus_.Mutex());
  ResetProtocolState();
  firmwareRunning_ = false;
}

bool SimAdapter::FirmwareRunning() const {
  Guard guard(bus_.Mutex());
  return firmwareRunning_;
}

// Moves the clock to `tickMs`. Back on the bus a remembered rejoin schedules a fresh login;
// otherwise a pending login completes once its tick is reached. Running block transfers then
// advance to the new tick.
void SimAdapter::AdvanceTo(uint32_t tickMs) {
  Guard guard(bus_.Mutex());
  nowTick_ = tickMs;
  if (!OnBus()) {
    // Off the bus the adapter drops out of the ring; back on it, it rejoins.
    rejoin_ = rejoin_ || loggedIn_ || loginAt_.has_value();
    loggedIn_ = false;
    loginAt_.reset();
  } else if (rejoin_) {
    rejoin_ = false;
    ScheduleLogin();
  } else if (loginAt_ && static_cast<int32_t>(tickMs - *loginAt_) >= 0) {
    loggedIn_ = true;
    loginAt_.reset();
  }
  UpdateBlock();
}

// The login completes settings_.loginDelayMs later in AdvanceTo; until then LoggedIn is false and
// TransmitTelegramBuffer sends nothing.
void SimAdapter::ScheduleLogin() {
  loggedIn_ = false;
  loginAt_ = nowTick_ + settings_.loginDelayMs;
}

// ---- commands --------------------------------------------------------------

void SimAdapter::SetReply(std::initializer_list<uint8_t> bytes) { SetReply(std::data(bytes), bytes.size()); }

// Short replies are zero-padded to kPacketSize; a new reply replaces one not yet read.
void SimAdapter::SetReply(const uint8_t* bytes, size_t count) {
  std::array<uint8_t, kPacketSize> packet{};
  std::memcpy(packet.data(), bytes, std::min(count, kPacketSize));
  reply_ = packet;
}

// With ackAfterReads 0 the command counts as acknowledged at once; otherwise only after that many
// status reads.
void SimAdapter::BeginAcknowledge() {
  acknowledged_ = faults_.ackAfterReads == 0;
  readsUntilAck_ = faults_.ackAfterReads;
  ArmStatus();  // the packet prepared before the command is dropped
}

void SimAdapter::ArmStatus() { armedStatus_ = BuildStatus(); }

// LoggedIn and OnBus are read when the packet is built, so a status packet shows the state at the
// time it was armed, not when it is read.
std::array<uint8_t, SimAdapter::kPacketSize> SimAdapter::BuildStatus() const {
  std::array<uint8_t, kPacketSize> s{};
  s[kStatusOffBusByte] = OnBus() ? 0 : 1;
  s[15] = token_;  // bytes 15, 17, 21 and 26 are the model's own; the library does not read them
  s[kStatusLoggedInByte] = LoggedIn() ? 1 : 0;
  s[17] = nextToken_;
  s[kStatusChecksumCheckByte] = checksumCheck_ ? 1 : 0;
  s[kStatusCrc16Byte] = crc16_ ? 1 : 0;
  s[kStatusChecksumParameterByte] = checksumParameter_;
  s[21] = timestampsOn_ ? 1 : 0;
  s[kStatusAcknowledgeByte] = acknowledged_ ? 1 : 0;
  s[kStatusLogoutOnErrorByte] = logoutOnError_ ? 1 : 0;
  // The threshold goes out big-endian in two bytes.
  WriteBe16(s.data() + kStatusLogoutThresholdByte, logoutThreshold_);
  s[26] = statusInputOn_ ? 1 : 0;
  return s;
}

// Byte 0 is the command code; arguments start at byte 1. Commands that answer call SetReply, which
// ReadReply then hands out; telegram buffer and block chunk commands also begin an
// acknowledgement.
void SimAdapter::Execute(const std::array<uint8_t, kPacketSize>& p) {
  switch (p[0]) {
    case kCommandWriteToken:  // token write: out of the ring until the bus takes the new token
      nextToken_ = p[1];
      token_ = p[2];
      ScheduleLogin();
      break;
    case kCommandFlushDataPipe:
      stream_.clear();
      break;
    case kCommandCustomCyclicTelegramA:
    case kCommandCustomCyclicTelegramB: {
      CustomCyclic& telegram = customCyclic_[p[0] == kCommandCustomCyclicTelegramA ? 0 : 1];
      telegram.mode = p[1];
      // Byte 2 gives the data length, at most 60, and the data starts at byte 3.
      telegram.data.assign(p.begin() + 3, p.begin() + 3 + std::min<size_t>(p[2], 60));
      break;
    }
    case kCommandTelegramBuffer1:
    case kCommandTelegramBuffer2:
    case kCommandTelegramBuffer3:
      // kTelegramBufferParts says which bytes of the command each buffer command puts where in
      // telegramBuffer_.
      for (const TelegramBufferPart& part : kTelegramBufferParts) {
        if (part.command == p[0]) std::copy_n(p.begin() + 1, part.count, telegramBuffer_.begin() + part.offset);
      }
      if (p[0] == kCommandTelegramBuffer3) TransmitTelegramBuffer();  // the last part sends it
      BeginAcknowledge();
      break;
    case kCommandCircularBuffer:
      capturing_ = p[1] != 0;
      break;
    case kCommandSetLogoutThreshold:
      logoutThreshold_ = ReadBe16(p.data() + 1);
      break;
    case kCommandDownloadBlockChunk: {
      size_t offset = ReadBe16(p.data() + 1);
      size_t count = p[3];
      // A chunk with count 0, over kDownloadChunkSize or past the buffer's end is dropped, yet
      // still acknowledged.
      if (count >= 1 && count <= kDownloadChunkSize && offset + count <= kMaxBlockSize) {
        std::copy_n(p.begin() + 4, count, blockBuffer_.begin() + static_cast<std::ptrdiff_t>(offset));
      }
      BeginAcknowledge();
      break;
    }
    case kCommandStartDownloadBlock:
    case kCommandRequestUploadBlock:
      StartBlock(p[0] == kCommandRequestUploadBlock, p.data());
      break;
    case kCommandPollDownloadBlock:
    case kCommandPollUploadBlock: {
      UpdateBlock();
      // The poll reply is the state byte, then the position big-endian: position 0x1000 gives
      // {state, 0, 0, 0x10, 0}.
      uint8_t reply[5] = {block_.state};
      WriteBe32(reply + 1, block_.position);
      SetReply(reply, sizeof reply);
      break;
    }
    case kCommandUploadBlockChunk: {
      size_t offset = ReadBe16(p.data() + 1);
      uint8_t chunk[kPacketSize] = {};
      // Copying stops at the buffer's end; the rest of the reply stays zero.
      for (size_t i = 0; i < kPacketSize && offset + i < kMaxBlockSize; ++i) {
        chunk[i] = blockBuffer_[offset + i];
      }
      BeginAcknowledge();
      SetReply(chunk, kPacketSize);
      break;
    }
    case kCommandSetAddressAndDataPointer:
      // Stored in the order: bytes 2 and 3 big-endian, byte 1, bytes 5 and 6 big-endian, byte 4.
      pointers_ = {ReadBe16(p.data() + 2), p[1], ReadBe16(p.data() + 5), p[4]};
      break;
    case kCommandReadToken:
      SetReply({token_, nextToken_});
      break;
    case kCommandReadHexAddress:
      SetReply({settings_.hexAddress});
      break;
    case kCommandForceColdstart:  // cold start: the ring forms anew and the adapter rejoins it
      ScheduleLogin();
      break;
    case kCommandStoreUsbNumber:
      settings_.storedUsbNumber = p[1];
      break;
    case kCommandReadUsbNumber:
      SetReply({settings_.storedUsbNumber});
      break;
    case kCommandSetChecksumCheck:
      checksumCheck_ = p[1] != 0;
      break;
    case kCommandSetChecksumAlgorithm:
      crc16_ = p[1] != 0;
      break;
    case kCommandSetChecksumParameter:
      checksumParameter_ = p[1];
      break;
    case kCommandSetStatusInput:
      statusInputOn_ = p[1] != 0;
      break;
    case kCommandSetTimestamp:
      if (settings_.supportsTimestamps) timestampsOn_ = p[1] != 0;
      break;
    case kCommandSetLogoutOnTelegramError:
      logoutOnError_ = p[1] != 0;
      break;
    case kCommandReadFirmwareVersion: {
      uint8_t text[6] = {};
      // Versions shorter than six characters are zero-padded, longer ones cut.
      std::memcpy(text, firmwareVersion_.data(), std::min<size_t>(firmwareVersion_.size(), 6));
      SetReply(text, sizeof text);
      break;
    }
    default:  // kCommandWriteTokenConfirm and unknown codes: taken without effect
      break;
  }
}

// Byte 1 holds the length; the checksum over the first length + 2 bytes, CRC16 or additive as
// crc16_ says, must equal the little-endian value at kTelegramBufferChecksumOffset. Length 10
// covers bytes 0 to 11. A rejected telegram only raises the count; a valid one is dropped while
// logged out.
void SimAdapter::TransmitTelegramBuffer() {
  size_t length = telegramBuffer_[1];
  // The first test runs first so `length - 4` cannot wrap: lengths 4 to 132 pass.
  if (length < 4 || length - 4 > 128) {
    ++rejectedTelegrams_;
    return;
  }
  size_t covered = length + 2;  // bytes 0 .. 5 + data count
  uint16_t carried = ReadLe16(telegramBuffer_.data() + kTelegramBufferChecksumOffset);
  uint16_t computed =
      crc16_ ? Crc16Xmodem(covered, telegramBuffer_.data()) : Additive16(covered, telegramBuffer_.data());
  if (carried != computed) {
    ++rejectedTelegrams_;
    return;
  }
  if (!LoggedIn()) return;  // only the token holder may send
  FrameOptions options;
  options.crc = crc16_;
  bus_.Transmit(this, TelegramEncoder::FromTelegramBuffer(
                          std::span<const uint8_t, kTelegramBufferSize>(telegramBuffer_), options));
}

// ---- block transfers -------------------------------------------------------

void SimAdapter::StartBlock(bool upload, const uint8_t* p) {
  // Start and end are big-endian from bytes 1 and 5, and the size is end - start. A bad size or a
  // refused range gives kStateBadRequest, no bus or an unreachable target gives
  // kBlockStateDeviceFailed; otherwise the transfer runs from the current tick.
  block_ = {};
  block_.upload = upload;
  block_.start = ReadBe32(p + 1);
  block_.end = ReadBe32(p + 5);
  block_.position = block_.start;
  uint32_t size = block_.end - block_.start;
  if (size == 0 || size > kMaxBlockSize) {
    block_.state = kStateBadRequest;
    return;
  }
  if (Refused(block_.start, block_.end)) {
    block_.state = kStateBadRequest;
    return;
  }
  bool reachable = blockTarget_ == nullptr || blockTarget_->Reachable(pointers_);
  if (!OnBus() || !reachable) {
    block_.state = kBlockStateDeviceFailed;
    return;
  }
  block_.active = true;
  block_.state = kBlockStateRunning;
  block_.startTick = nowTick_;
}

// The inclusive refused range [first, last] must overlap [start, end - 1]: refused 0x100 to 0x1FF
// and a block 0x1F0 to 0x200 overlap.
bool SimAdapter::Refused(uint32_t start, uint32_t end) const {
  if (!faults_.refusedRange) return false;
  auto [first, last] = *faults_.refusedRange;
  return start <= last && end - 1 >= first;
}

// Lets failWriteAfter writes of that code pass, fails the next, then disarms. With failWriteAfter
// 1: the first write passes, the second fails, the third passes.
bool SimAdapter::FailWrite(uint8_t code) {
  if (!faults_.failWriteOf || *faults_.failWriteOf != code) return false;
  if (faults_.failWriteAfter-- > 0) return false;
  faults_.failWriteOf.reset();
  faults_.failWriteAfter = 0;
  return true;
}

// Progress is elapsed ticks times blockBytesPerMs, capped at the size and at stallAfterBytes. At 3
// bytes per ms, 200 ms into a 1000-byte block the position is start + 600 and the block still
// runs. On completion an upload fills blockBuffer_ from the target or ownMemory_ (zero after the
// data), and a download writes the first `size` bytes of blockBuffer_ there.
void SimAdapter::UpdateBlock() {
  if (!block_.active) return;
  uint32_t size = block_.end - block_.start;
  // The unsigned tick difference survives the 32-bit wrap, and the 64-bit product cannot overflow.
  uint64_t moved = uint64_t{nowTick_ - block_.startTick} * settings_.blockBytesPerMs;
  moved = std::min<uint64_t>(moved, size);
  if (faults_.stallAfterBytes) moved = std::min<uint64_t>(moved, *faults_.stallAfterBytes);
  if (faults_.failAfterBytes && moved >= *faults_.failAfterBytes) {
    block_.active = false;
    block_.state = faults_.failState;
    // The position stops at failAfterBytes, even when more would have been moved by now.
    block_.position = block_.start + std::min(*faults_.failAfterBytes, size);
    return;
  }
  block_.position = block_.start + static_cast<uint32_t>(moved);
  if (moved < size) return;
  block_.active = false;
  block_.state = kBlockStateDone;
  if (block_.upload) {
    std::vector<uint8_t> bytes =
        blockTarget_ != nullptr ? blockTarget_->ReadBlock(block_.start, size) : ownMemory_.Read(block_.start, size);
    std::fill(blockBuffer_.begin(), blockBuffer_.end(), 0);
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), size), blockBuffer_.begin());
  } else {
    std::vector<uint8_t> bytes(blockBuffer_.begin(), blockBuffer_.begin() + size);
    if (blockTarget_ != nullptr) {
      blockTarget_->WriteBlock(block_.start, bytes);
    } else {
      ownMemory_.Write(block_.start, bytes);
    }
  }
}

// ---- the bus ---------------------------------------------------------------

void SimAdapter::OnFrame(const std::vector<uint8_t>& frame, uint32_t tickMs) {
  Guard guard(bus_.Mutex());
  // Frames from other senders may announce a cold start; the adapter's own frames come back as an
  // echo unless lostEcho drops them. Nothing is captured off the bus, with the firmware stopped or
  // with capturing off.
  bool own = bus_.CurrentSender() == this;
  if (!own) FollowRingRestart(frame);
  if (!firmwareRunning_ || !OnBus() || !capturing_) return;
  if (own && faults_.lostEcho) return;
  Capture(frame, tickMs);
}

// A device that cold-starts takes the ring down with it: a member of the
// ring drops out and logs in again once the ring has formed anew.
void SimAdapter::FollowRingRestart(const std::vector<uint8_t>& frame) {
  // Only a ring member, or one waiting to log in, follows a cold start.
  if (!firmwareRunning_ || !OnBus() || (!loggedIn_ && !loginAt_)) return;
  TelegramRecord record;
  DecodeTelegram(frame.data(), frame.size(), record);
  if (record.valid != 0 && record.type == kTelegramBroadcast && record.controlByte == kColdstartRunning) {
    ScheduleLogin();
  }
}

// Frames under five bytes are dropped. badChecksum flips the low bit of the second-to-last byte;
// timestamps set bit 0x40 of byte 2 and put four little-endian bytes before the last byte. When
// the stream passes circularBufferBytes its oldest bytes go, even in the middle of a frame.
void SimAdapter::Capture(std::vector<uint8_t> frame, uint32_t tickMs) {
  if (frame.size() < 5) return;
  if (faults_.badChecksum && frame.size() > 5) frame[frame.size() - 2] ^= 0x01;
  if (timestampsOn_) {
    frame[2] |= 0x40;
    uint8_t bytes[4];
    WriteLe32(bytes, RawTimestamp(tickMs));
    frame.insert(frame.end() - 1, bytes, bytes + 4);
  }
  std::vector<uint8_t> escaped = TelegramEncoder::Escape(frame);
  stream_.insert(stream_.end(), escaped.begin(), escaped.end());
  while (stream_.size() > settings_.circularBufferBytes) stream_.pop_front();
}

uint32_t SimAdapter::RawTimestamp(uint32_t tickMs) const {
  // Ticks times timestampUnitsPerMs plus the offset, in 64 bits, then wrapped at
  // kTimestampModulus.
  uint64_t units = uint64_t{tickMs} * settings_.timestampUnitsPerMs + settings_.timestampOffset;
  return static_cast<uint32_t>(units % kTimestampModulus);
}

// ---- the simulator's interface --------------------------------------------

void SimAdapter::SetBlockTarget(SimBlockTarget* target) {
  Guard guard(bus_.Mutex());
  blockTarget_ = target;
}

std::vector<SimPacket> SimAdapter::PacketLog() const {
  Guard guard(bus_.Mutex());
  return log_;
}

std::vector<SimPacket> SimAdapter::Commands() const {
  Guard guard(bus_.Mutex());
  std::vector<SimPacket> commands;
  for (const SimPacket& packet : log_) {
    if (packet.kind == SimPacket::Kind::Command) commands.push_back(packet);
  }
  return commands;
}

// rejectedTelegrams_ is not cleared here.
void SimAdapter::ClearPacketLog() {
  Guard guard(bus_.Mutex());
  log_.clear();
  statusReads_ = 0;
  dataReads_ = 0;
}

int64_t SimAdapter::StatusReads() const {
  Guard guard(bus_.Mutex());
  return statusReads_;
}

int64_t SimAdapter::DataReads() const {
  Guard guard(bus_.Mutex());
  return dataReads_;
}

uint8_t SimAdapter::Token() const {
  Guard g(bus_.Mutex());
  return token_;
}
uint8_t SimAdapter::NextToken() const {
  Guard g(bus_.Mutex());
  return nextToken_;
}
// LoggedIn also goes through this check, so an offBus fault logs the adapter out at once.
bool SimAdapter::OnBus() const {
  Guard g(bus_.Mutex());
  return firmwareRunning_ && !faults_.offBus;
}
bool SimAdapter::LoggedIn() const {
  Guard g(bus_.Mutex());
  return loggedIn_ && OnBus();
}
bool SimAdapter::ChecksumCheck() const {
  Guard g(bus_.Mutex());
  return checksumCheck_;
}
bool SimAdapter::Crc16() const {
  Guard g(bus_.Mutex());
  return crc16_;
}
uint8_t SimAdapter::ChecksumParameter() const {
  Guard g(bus_.Mutex());
  return checksumParameter_;
}
bool SimAdapter::LogoutOnError() const {
  Guard g(bus_.Mutex());
  return logoutOnError_;
}
uint16_t SimAdapter::LogoutThreshold() const {
  Guard g(bus_.Mutex());
  return logoutThreshold_;
}
bool SimAdapter::TimestampsOn() const {
  Guard g(bus_.Mutex());
  return timestampsOn_;
}
bool SimAdapter::StatusInputOn() const {
  Guard g(bus_.Mutex());
  return statusInputOn_;
}
bool SimAdapter::Capturing() const {
  Guard g(bus_.Mutex());
  return capturing_;
}
uint8_t SimAdapter::StoredUsbNumber() const {
  Guard g(bus_.Mutex());
  return settings_.storedUsbNumber;
}
size_t SimAdapter::PendingStreamBytes() const {
  Guard g(bus_.Mutex());
  return stream_.size();
}
int32_t SimAdapter::RejectedTelegrams() const {
  Guard g(bus_.Mutex());
  return rejectedTelegrams_;
}
std::string SimAdapter::FirmwareVersion() const {
  Guard g(bus_.Mutex());
  return firmwareVersion_;
}

SimAdapter::CustomCyclic SimAdapter::CustomCyclicTelegram(int slot) const {
  Guard guard(bus_.Mutex());
  // Any slot other than 0 reads slot 1.
  return customCyclic_[slot == 0 ? 0 : 1];
}

std::array<uint32_t, 4> SimAdapter::Pointers() const {
  Guard guard(bus_.Mutex());
  return pointers_;
}

}  // namespace quorvel
