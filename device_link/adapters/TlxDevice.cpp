/*
 * Builds the adapter protocol on top of the transport pipes that each subclass supplies. A setting
 * is one command packet, a query adds a 50 ms pause and a reply read, and telegrams and block
 * chunks go part by part with an acknowledge poll on the status pipe after each part. A block
 * transfer starts with DownloadBlock or RequestUploadBlock and is then driven by repeated poll
 * calls. Those calls share blockPosition and lastProgressTime to spot a stall, and an upload's
 * bytes are read into uploadedBytes only once the done state is seen. The firmware version and the
 * descriptor share one mutex for client-thread readers.
 */
#include "device_link/adapters/TlxDevice.h"
#include "device_link/core/ClientCall.h"
#include "device_link/core/EventCodes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/Clock.h"
#include "telegram/Checksum.h"
#include "telegram/LittleEndian.h"

namespace quorvel {
namespace {

constexpr uint32_t kCommandWaitMs = 50;
constexpr int64_t kStallSeconds = 3;

// The acknowledge poll reads without a pause at first (the adapter usually
// acknowledges within a few reads) and then once a millisecond, until about
// a second has passed without the acknowledgement.
constexpr uint32_t kAcknowledgeBoundMs = 1000;
constexpr int kFastAcknowledgeReads = 100;

constexpr uint8_t kSonSoffSubNo = 255;
constexpr int32_t kSonSoffObjectNo = 0x7E00;

int LeadingNumber(const std::string& text, size_t& i) {
  int value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000) value = value * 10 + (text[i++] - '0');
  return value;
}

}  // namespace

TlxDevice::TlxDevice(std::string folder, const AdapterDescriptor& adapter, AdapterLogger& slotLogger)
    : logger(slotLogger), descriptor(adapter), firmwareFolder(std::move(folder)) {
  // The file is named from the hex address and USB number the descriptor holds at construction.
  if (logger.logToFile) logger.logFile.Open(descriptor.hexAddress, descriptor.usbNumber);
}

TlxDevice::~TlxDevice() {
  // The report comes before Close so that the release message still reaches the per-adapter file.
  Report(kAdapterReleased);
  logger.logFile.Close();
}

EventCode TlxDevice::Report(EventCode code, std::string_view text) {
  LogMessage(logger, code, text, kSource);
  return code;
}

std::string TlxDevice::FirmwareVersion() const {
  std::lock_guard<std::mutex> guard(firmwareVersionLock_);
  // The caller gets a copy made under the lock, never a reference that a concurrent
  // SetFirmwareVersion could change.
  return firmwareVersion_;
}

void TlxDevice::SetFirmwareVersion(std::string version) {
  std::lock_guard<std::mutex> guard(firmwareVersionLock_);
  firmwareVersion_ = std::move(version);
}

AdapterDescriptor TlxDevice::Descriptor() const {
  std::lock_guard<std::mutex> guard(firmwareVersionLock_);
  // The copy is made under the same lock as SetDescriptor, so a client thread never sees a
  // half-rewritten descriptor.
  return descriptor;
}

void TlxDevice::SetDescriptor(const AdapterDescriptor& adapter) {
  std::lock_guard<std::mutex> guard(firmwareVersionLock_);
  descriptor = adapter;
}

bool TlxDevice::ReadAdapterStatus(AdapterStatus& status) {
  uint8_t packet[kPacketSize] = {};
  ReadStatusPipe(packet);  // the packet prepared at the previous read
  // Only the second read decides the result, and on failure `status` is left untouched.
  if (ReadStatusPipe(packet) != 0) return false;
  status = AdapterStatus::Decode(packet);
  return true;
}

// ---- command helpers ---------------------------------------------------------

EventCode TlxDevice::Command(const uint8_t* packet) {
  // Every non-zero transport value becomes 100907. The reply pipe is not read.
  return WriteCommandPipe(packet) == 0 ? 0 : kUsbCommunicationError;
}

EventCode TlxDevice::CommandWithReply(uint8_t* packet) {
  if (WriteCommandPipe(packet) != 0) return kUsbCommunicationError;
  // The reply overwrites the caller's command packet.
  SystemClock().SleepMs(kCommandWaitMs);
  return ReadCommandReply(packet) == 0 ? 0 : kUsbCommunicationError;
}

EventCode TlxDevice::SimpleCommand(uint8_t code, uint8_t parameter) {
  // Aggregate initialisation zeroes the packet's remaining bytes.
  uint8_t packet[kPacketSize] = {code, parameter};
  return Command(packet);
}

// ---- settings and login ----------------------------------------------------

EventCode TlxDevice::ReadToken() {
  uint8_t packet[kPacketSize] = {kCommandReadToken};
  if (EventCode code = CommandWithReply(packet); code != 0) return code;
  // Reply byte 0 is the token and byte 1 the next token. Both are stored only after a successful
  // exchange.
  token = packet[0];
  nextToken = packet[1];
  return 0;
}

EventCode TlxDevice::WriteToken() {
  // The packet carries the next token before the token, the reverse of the reply's order.
  uint8_t packet[kPacketSize] = {kCommandWriteToken, static_cast<uint8_t>(nextToken.load()),
                                 static_cast<uint8_t>(token.load())};
  if (EventCode code = Command(packet); code != 0) return code;
  SystemClock().SleepMs(kCommandWaitMs);
  uint8_t confirm[kPacketSize] = {kCommandWriteTokenConfirm, 0, 0};
  if (EventCode code = Command(confirm); code != 0) return code;
  SystemClock().SleepMs(kCommandWaitMs);
  // The read-back replaces both fields with what the adapter now holds.
  return ReadToken();
}

EventCode TlxDevice::SetStatusInput(bool on) {
  if (EventCode code = SimpleCommand(kCommandSetStatusInput, on ? 1 : 0); code != 0) return code;
  // The report is made only when the command went out.
  Report(on ? kStatusInputEnabled : kStatusInputDisabled);
  return 0;
}

EventCode TlxDevice::SetChecksumCheck(bool on) { return SimpleCommand(kCommandSetChecksumCheck, on ? 1 : 0); }

EventCode TlxDevice::SetChecksumParameter(int32_t parameter) {
  return SimpleCommand(kCommandSetChecksumParameter, static_cast<uint8_t>(parameter));
}

EventCode TlxDevice::SetChecksumAlgorithm(int32_t algorithm) {
  // A value of 0 also selects CRC, so every algorithm other than CRC_16 and 0 sends parameter 0.
  bool crc = algorithm == QVL_CHECKSUM_CRC_16 || algorithm == 0;
  return SimpleCommand(kCommandSetChecksumAlgorithm, crc ? 1 : 0);
}

EventCode TlxDevice::SetLogoutOnTelegramError(bool on) {
  return SimpleCommand(kCommandSetLogoutOnTelegramError, on ? 1 : 0);
}

EventCode TlxDevice::SetLogoutThreshold(int32_t threshold) {
  uint8_t packet[kPacketSize] = {kCommandSetLogoutThreshold};
  // The threshold is cut to 16 bits, big-endian; for example, 70000 is sent as 4464.
  WriteBe16(packet + 1, static_cast<uint16_t>(threshold));
  return Command(packet);
}

EventCode TlxDevice::ForceColdstart() { return SimpleCommand(kCommandForceColdstart, 0); }

EventCode TlxDevice::FlushDataPipe() {
  if (EventCode code = SimpleCommand(kCommandFlushDataPipe, 0); code != 0) return code;
  // Three reads 50 ms apart drain packets the adapter had already queued, and their outcomes are
  // ignored.
  for (int i = 0; i < 3; ++i) {
    SystemClock().SleepMs(kCommandWaitMs);
    uint8_t discarded[kPacketSize];
    ReadDataPipe(discarded);
  }
  // After a flush the sequence restarts, and -1 makes the next read accept any sequence number.
  expectedSequence = -1;
  return 0;
}

EventCode TlxDevice::StopCircularBuffer() {
  if (EventCode code = SimpleCommand(kCommandCircularBuffer, 0); code != 0) return code;
  // The flag is set only after the command succeeded, and it makes ReceiveTelegrams return at
  // once. Clearing the list keeps DetectSonSoff and the broadcast searches from seeing old
  // telegrams.
  receptionStopped = 1;
  SystemClock().SleepMs(kCommandWaitMs);
  Report(kCircularBufferStopped);
  telegrams.clear();
  return 0;
}

EventCode TlxDevice::StartCircularBuffer() {
  if (EventCode code = SimpleCommand(kCommandCircularBuffer, 1); code != 0) return code;
  receptionStopped = 0;
  SystemClock().SleepMs(kCommandWaitMs);
  // The flush drops stale packets and resets the sequence check. The started report depends on the
  // flush succeeding.
  EventCode code = FlushDataPipe();
  if (code == 0) Report(kCircularBufferStarted);
  return code;
}

EventCode TlxDevice::SetAddressAndDataPointer(int32_t objectNoAddressPointer, int32_t objectNoDataPointer,
                                              int32_t subNoAddressPointer, int32_t subNoDataPointer) {
  // Packet layout: byte 1 is the address sub number, bytes 2–3 the address object number, byte 4
  // the data sub number and bytes 5–6 the data object number. Object numbers are big-endian.
  uint8_t packet[kPacketSize] = {kCommandSetAddressAndDataPointer, static_cast<uint8_t>(subNoAddressPointer)};
  WriteBe16(packet + 2, static_cast<uint16_t>(objectNoAddressPointer));
  packet[4] = static_cast<uint8_t>(subNoDataPointer);
  WriteBe16(packet + 5, static_cast<uint16_t>(objectNoDataPointer));
  if (EventCode code = Command(packet); code != 0) return code;
  char text[128];
  std::snprintf(text, sizeof text, "Address pointer %d.%d and data pointer %d.%d set", objectNoAddressPointer,
                subNoAddressPointer, objectNoDataPointer, subNoDataPointer);
  Report(kPointersSet, text);
  return 0;
}

void TlxDevice::DetectSonSoff(StatusInputCallback callback, intptr_t context, int32_t driverIndex) {
  for (const TelegramRecord& record : telegrams) {
    if (record.objectNo != kSonSoffObjectNo || record.subNo != kSonSoffSubNo || record.description == nullptr) {
      continue;
    }
    int32_t on;
    if (std::strcmp(record.description, "Son") == 0) {
      on = 1;
    } else if (std::strcmp(record.description, "Soff") == 0) {
      on = 0;
    } else {
      continue;
    }
    // The callback runs once per matching record, so two "Son" broadcasts in one cycle give two
    // calls.
    if (callback != nullptr) ClientCall::Invoke(callback, context, driverIndex, on);
    Report(on ? kStatusInputOn : kStatusInputOff);
  }
}

// ---- telegrams -------------------------------------------------------------

EventCode TlxDevice::AcknowledgePoll(uint8_t* packet) {
  Clock& clock = SystemClock();
  uint32_t start = clock.TickMs();
  // The first 99 reads follow each other without a pause; from read 100 on, each unacknowledged
  // read is followed by a 1 ms sleep.
  for (int reads = 1;; ++reads) {
    if (ReadStatusPipe(packet) != 0) return kUsbCommunicationError;
    // On success `packet` holds the acknowledging status packet.
    if (packet[kStatusAcknowledgeByte] != 0) return 0;
    // The time check comes after the read, so at least one read is always made. Unsigned tick
    // subtraction stays correct when the tick counter wraps.
    if (clock.TickMs() - start >= kAcknowledgeBoundMs) return kUsbCommunicationError;
    if (reads >= kFastAcknowledgeReads) clock.SleepMs(1);
  }
}

EventCode TlxDevice::SendAcyclicTelegram(const AcyclicRequest& request) {
  uint8_t buffer[kTelegramBufferSize] = {};
  // The clamp keeps the copy within the 128 data bytes that follow the 6-byte header.
  int32_t dataCount = std::clamp<int32_t>(request.dataCount, 0, 128);
  // Example: with the default token 31, a non-broadcast header byte is 0xA0 + 31 = 0xBF.
  int32_t base = request.type == QVL_TELEGRAM_BROADCAST ? 0xE0 : 0xA0;
  buffer[0] = static_cast<uint8_t>(base + token.load());
  buffer[1] = static_cast<uint8_t>(dataCount + 4);
  buffer[2] = static_cast<uint8_t>(request.subNo);
  WriteLe16(buffer + 3, static_cast<uint16_t>(request.objectNo));
  buffer[5] = static_cast<uint8_t>(request.controlByte);
  std::memcpy(buffer + 6, request.data, static_cast<size_t>(dataCount));
  // The checksum covers the header and the data; for example, 10 data bytes give 16 covered bytes.
  size_t covered = static_cast<size_t>(dataCount) + 6;
  uint16_t checksum =
      checksumAlgorithm.load() == QVL_CHECKSUM_ADDITIVE ? Additive16(covered, buffer) : Crc16Xmodem(covered, buffer);
  WriteLe16(buffer + kTelegramBufferChecksumOffset, checksum);
  return TransmitTelegramBuffer(buffer);
}

EventCode TlxDevice::TransmitTelegramBuffer(const uint8_t* buffer) {
  // A part is sent only after the previous part was acknowledged, and the first failure stops the
  // rest.
  for (const TelegramBufferPart& part : kTelegramBufferParts) {
    uint8_t packet[kPacketSize] = {part.command};
    std::memcpy(packet + 1, buffer + part.offset, part.count);
    if (EventCode code = Command(packet); code != 0) return code;
    if (EventCode code = AcknowledgePoll(packet); code != 0) return code;
  }
  return 0;
}

void TlxDevice::SetCustomCyclicTelegram(const CustomCyclicTelegram& telegram) {
  // The clamp is a fixed 60, whatever MaxCustomCyclicDataCount gives. Slot 0 selects A and any
  // other value selects B.
  int32_t dataCount = std::clamp<int32_t>(telegram.dataCount, 0, 60);
  uint8_t command = telegram.slot == 0 ? kCommandCustomCyclicTelegramA : kCommandCustomCyclicTelegramB;
  uint8_t packet[kPacketSize] = {command, static_cast<uint8_t>(telegram.mode), static_cast<uint8_t>(dataCount)};
  std::memcpy(packet + 3, telegram.data, static_cast<size_t>(dataCount));
  // The write's outcome is not passed on.
  Command(packet);
}

// ---- block transfers -------------------------------------------------------

EventCode TlxDevice::DownloadBlock(uint32_t startAddress, const std::vector<uint8_t>& block) {
  // blockPosition is set before the size check, so a refused block still moves the stall
  // reference.
  blockPosition = static_cast<int32_t>(startAddress);
  if (block.empty() || block.size() > kMaxBlockSize) return kInvalidBlockSize;
  for (size_t offset = 0; offset < block.size(); offset += kDownloadChunkSize) {
    size_t count = std::min(kDownloadChunkSize, block.size() - offset);
    uint8_t packet[kPacketSize] = {kCommandDownloadBlockChunk};
    // Chunk offsets are block-relative and 16-bit. Example: a block of 2·kDownloadChunkSize+5
    // bytes goes as three chunks, and the last carries 5 bytes.
    WriteBe16(packet + 1, static_cast<uint16_t>(offset));
    packet[3] = static_cast<uint8_t>(count);
    std::memcpy(packet + 4, block.data() + offset, count);
    if (EventCode code = Command(packet); code != 0) return code;
    if (EventCode code = AcknowledgePoll(packet); code != 0) return code;
  }
  uint8_t start[kPacketSize] = {kCommandStartDownloadBlock};
  WriteBe32(start + 1, startAddress);
  // The end address is start plus size. The start command goes out only after every chunk was
  // acknowledged.
  WriteBe32(start + 5, startAddress + static_cast<uint32_t>(block.size()));
  if (EventCode code = Command(start); code != 0) return code;
  // This starts the stall clock that PollDownloadBlock checks.
  lastProgressTime = SystemClock().CalendarSeconds();
  return 0;
}

EventCode TlxDevice::RequestUploadBlock(uint32_t startAddress, int32_t size) {
  if (size < 1 || static_cast<size_t>(size) > kMaxBlockSize) return kInvalidBlockSize;
  blockPosition = static_cast<int32_t>(startAddress);
  uint8_t packet[kPacketSize] = {kCommandRequestUploadBlock};
  WriteBe32(packet + 1, startAddress);
  WriteBe32(packet + 5, startAddress + static_cast<uint32_t>(size));
  if (EventCode code = Command(packet); code != 0) return code;
  // The buffer is sized only after the request went out; ReadUploadedBlock fills it when the poll
  // sees the done state.
  uploadedBytes.resize(static_cast<size_t>(size));
  lastProgressTime = SystemClock().CalendarSeconds();
  return 0;
}

EventCode TlxDevice::PollDownloadBlock(int32_t& position) {
  return PollBlock(kCommandPollDownloadBlock, kBlockDownloadToAdapterFailed, kBlockDownloadToDeviceFailed,
                   kDownloadSeriousError, position, false);
}

EventCode TlxDevice::PollUploadBlock(int32_t& position) {
  return PollBlock(kCommandPollUploadBlock, kBlockUploadFromAdapterFailed, kBlockUploadFromDeviceFailed,
                   kUploadSeriousError, position, true);
}

EventCode TlxDevice::PollBlock(uint8_t command, EventCode stallCode, EventCode transferCode, EventCode failCode,
                               int32_t& position, bool upload) {
  uint8_t packet[kPacketSize] = {command};
  if (WriteCommandPipe(packet) != 0) return kUsbCommunicationError;
  if (ReadCommandReply(packet) != 0) return kUsbCommunicationError;
  uint8_t state = packet[0];
  int32_t reported = static_cast<int32_t>(ReadBe32(packet + 1));
  // The position reaches the caller whatever the state turns out to be.
  position = reported;
  if ((state & kBlockStateRunning) != 0) {
    int64_t now = SystemClock().CalendarSeconds();
    // A clock that went backwards counts as no time passed from here on.
    if (now < lastProgressTime) lastProgressTime = now;
    if (reported == blockPosition) {
      if (now - lastProgressTime > kStallSeconds) return stallCode;
    } else {
      lastProgressTime = now;
    }
    blockPosition = reported;
    // A return of 1 means "still running, poll again", and it is distinct from 0 for done.
    // Example: if the position is unchanged with lastProgressTime 100, a poll at second 103 still
    // gives 1, and one at 104 gives stallCode, since 4 > 3.
    return 1;
  }
  // A download that is done gives 0, and an upload that is done reads its chunks out first. Any
  // other state gives transferCode when the device-failed bit is set, else failCode.
  if (state == kBlockStateDone) return upload ? ReadUploadedBlock() : 0;
  return (state & kBlockStateDeviceFailed) != 0 ? transferCode : failCode;
}

EventCode TlxDevice::ReadUploadedBlock() {
  for (size_t offset = 0; offset < uploadedBytes.size(); offset += kUploadChunkSize) {
    uint8_t packet[kPacketSize] = {kCommandUploadBlockChunk};
    WriteBe16(packet + 1, static_cast<uint16_t>(offset));
    // Each request asks for a full chunk, and the copy below keeps only the bytes the block still
    // needs. Example: with a remainder of 5, 5 bytes are kept.
    packet[3] = static_cast<uint8_t>(kUploadChunkSize);
    if (EventCode code = Command(packet); code != 0) return code;
    if (EventCode code = AcknowledgePoll(packet); code != 0) return code;
    if (ReadCommandReply(packet) != 0) return kUsbCommunicationError;
    size_t count = std::min(kUploadChunkSize, uploadedBytes.size() - offset);
    std::memcpy(uploadedBytes.data() + offset, packet, count);
  }
  return 0;
}

EventCode TlxDevice::TakeFirmwareVersion(const uint8_t* reply, int major, int minor, EventCode tooOld) {
  // strnlen stops at the first zero byte or after 6 bytes, so the reply needs no terminator.
  std::string version(reinterpret_cast<const char*>(reply), strnlen(reinterpret_cast<const char*>(reply), 6));
  SetFirmwareVersion(version);
  size_t i = 0;
  int foundMajor = LeadingNumber(version, i);
  // This skips the one character after the major number, whatever it is.
  ++i;
  int foundMinor = LeadingNumber(version, i);
  // Example: against 3.24, "3.24" and "4.0" give 0, while "3.9" gives `tooOld` since 9 < 24. Text
  // without digits reads as 0.0.
  if (foundMajor < major || (foundMajor == major && foundMinor < minor)) return tooOld;
  return 0;
}

}  // namespace quorvel
