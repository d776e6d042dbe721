// TlxDevice: the adapter of one driver slot and its command protocol.
//
// The adapter is reached through four pipes of 64-byte packets: the library
// writes command packets (byte 0 the command code, multi-byte parameters
// big-endian) and reads reply, status and data packets. The virtual
// operations are the transport and the adapter-specific steps that each
// adapter class implements (CyUsbInterface, EzUsbInterface); the plain
// operations build the protocol's commands on top of them. Transport
// operations give 0 or a non-zero failure value; command operations give an
// EventCode, and every failed packet transfer ends them at once with 100907
// "USB communication error", leaving the adapter as far as it got.
//
// The acknowledge poll (after telegram parts and block chunks) waits for
// status byte 22 at most about a second and then gives 100907, so a stuck
// adapter cannot hold the worker.
//
// Used by the slot's worker thread only, except construction and deletion
// (client thread or worker, see AdapterDriver) and the fields that exports
// read from client threads, which are atomic (token, nextToken,
// checksumAlgorithm, timestampEnabled, receptionStopped) or guarded
// (FirmwareVersion). Every report goes through the slot's logger with the
// source "Quorvel". The object's life is the life of the per-adapter log
// file: the constructor opens it when the slot asks for log files, the
// destructor reports "Adapter released" and closes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "device_link/adapters/AdapterStatus.h"
#include "device_link/core/AdapterLogger.h"
#include "quorvel.h"
#include "usb/AdapterCommands.h"

namespace quorvel {

inline constexpr int64_t kNoRawTimestamp = 0x00000000FFFFFFFFLL;

class TlxDevice {
 public:
  static constexpr size_t kPacketSize = kAdapterPacketSize;
  static constexpr const char* kSource = "Quorvel";

  TlxDevice(std::string firmwareFolder, const AdapterDescriptor& descriptor, AdapterLogger& logger);
  virtual ~TlxDevice();
  TlxDevice(const TlxDevice&) = delete;
  TlxDevice& operator=(const TlxDevice&) = delete;

  // ---- virtual operations (the transport of each adapter class) ----
  virtual bool IsOpen() = 0;
  // Reads two status packets and decodes the second; the first read's
  // outcome is ignored (the adapter hands out the packet it prepared at the
  // previous read), a failed second read gives false.
  virtual bool ReadAdapterStatus(AdapterStatus& status);
  virtual EventCode Open() = 0;
  virtual EventCode CheckFirmware() = 0;
  virtual EventCode SetTimestamp(bool on) = 0;
  virtual int32_t MaxCustomCyclicDataCount() { return 60; }
  virtual EventCode LoadFirmware() = 0;
  virtual int32_t ReadDataPipe(uint8_t* packet) = 0;
  virtual int32_t ReadStatusPipe(uint8_t* packet) = 0;
  virtual EventCode ReadFirmwareFile(std::vector<uint8_t>& image) = 0;
  virtual int32_t WriteCommandPipe(const uint8_t* packet) = 0;
  virtual int32_t ReadCommandReply(uint8_t* packet) = 0;

  // ---- adapter settings and bus login ----
  EventCode ReadToken();
  EventCode WriteToken();
  EventCode SetStatusInput(bool on);
  EventCode SetChecksumCheck(bool on);
  EventCode SetChecksumParameter(int32_t parameter);
  EventCode SetChecksumAlgorithm(int32_t algorithm);
  EventCode SetLogoutOnTelegramError(bool on);
  EventCode SetLogoutThreshold(int32_t threshold);
  EventCode ForceColdstart();
  EventCode FlushDataPipe();
  EventCode StopCircularBuffer();
  EventCode StartCircularBuffer();
  EventCode SetAddressAndDataPointer(int32_t objectNoAddressPointer, int32_t objectNoDataPointer,
                                     int32_t subNoAddressPointer, int32_t subNoDataPointer);
  // Calls `callback` (when set) for each "Son" (1) and "Soff" (0) broadcast
  // of object 0x7E00/255 among this cycle's telegrams and reports it.
  void DetectSonSoff(StatusInputCallback callback, intptr_t context, int32_t driverIndex);

  // ---- telegrams and block transfers ----
  EventCode SendAcyclicTelegram(const AcyclicRequest& request);
  EventCode TransmitTelegramBuffer(const uint8_t* buffer);  // 136 bytes
  void SetCustomCyclicTelegram(const CustomCyclicTelegram& telegram);
  EventCode DownloadBlock(uint32_t startAddress, const std::vector<uint8_t>& block);
  EventCode PollDownloadBlock(int32_t& position);
  EventCode RequestUploadBlock(uint32_t startAddress, int32_t size);
  EventCode PollUploadBlock(int32_t& position);

  // Reads status packets into `packet` until byte 22 is set: 0, or 100907
  // for a failed read or when no acknowledgement came within the bound.
  EventCode AcknowledgePoll(uint8_t* packet);

  std::string FirmwareVersion() const;
  void SetFirmwareVersion(std::string version);
  // The descriptor for client threads. The worker rewrites it (CyUSB open
  // and firmware load) only through SetDescriptor and may read the field
  // itself directly.
  AdapterDescriptor Descriptor() const;
  void SetDescriptor(const AdapterDescriptor& adapter);

  // ---- fields ----
  AdapterLogger& logger;
  AdapterDescriptor descriptor;
  int64_t timestampTotal = 0;
  int64_t lastRawTimestamp = kNoRawTimestamp;
  std::atomic<int32_t> token{31};
  std::atomic<int32_t> nextToken{3};
  int32_t expectedSequence = -1;
  int32_t blockPosition = 0;
  std::atomic<uint8_t> receptionStopped{0};
  std::atomic<uint8_t> timestampEnabled{0};
  uint8_t receivedThisCycle = 0;
  std::atomic<int32_t> checksumAlgorithm{0};
  std::string firmwareFolder;
  int64_t lastProgressTime = 0;
  std::vector<TelegramRecord> telegrams;
  std::vector<uint8_t> uploadedBytes;

 protected:
  EventCode Report(EventCode code, std::string_view text = {});
  // Writes one command packet; 0 or 100907.
  EventCode Command(const uint8_t* packet);
  // Writes the command, waits 50 ms and reads the reply into `packet`.
  EventCode CommandWithReply(uint8_t* packet);
  // Takes the version text of a version reply (at most 6 characters) as the
  // adapter's firmware version: 0 when it is at least major.minor ("3.24":
  // the number at the start, then the number after the character that ends
  // it), else `tooOld`.
  EventCode TakeFirmwareVersion(const uint8_t* reply, int major, int minor, EventCode tooOld);

 private:
  EventCode SimpleCommand(uint8_t code, uint8_t parameter);
  EventCode PollBlock(uint8_t command, EventCode stallCode, EventCode transferCode, EventCode failCode,
                      int32_t& position, bool upload);
  EventCode ReadUploadedBlock();

  mutable std::mutex firmwareVersionLock_;  // also guards writes of `descriptor`
  std::string firmwareVersion_ = "unknown";
};

}  // namespace quorvel
