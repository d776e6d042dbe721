// EzUsbInterface: the adapter on an EZ-USB (AN21xx) controller, reached
// through the EZ-USB driver's device files (usb/EzUsbDevice.h).
//
// The adapter's USB number is the number N of its device file "\\.\ezusb-N";
// its HEX address comes from the hex switch, wired inverted to the upper four
// bits of the controller's first port register. The pipes are driver pipe
// numbers: 1 data, 2 command, 3 status, 5 reply, and 4 the firmware pipe of
// the second load stage.
//
// An adapter without firmware does not take the version request; the
// firmware is then loaded over the open file in two stages: stage 1 (image
// bytes 0x0000-0x1B3F) into the controller's RAM through the anchor download
// while the processor is held, stage 2 (the 365 packets from 0x2000) on the
// firmware pipe to the running stage 1. The adapter does not re-enumerate,
// and no process-wide lock is taken: each adapter has its own device file.
// The image file is always taken as 0x7C00 bytes, cut or padded with zeros.
#pragma once

#include <memory>
#include <vector>

#include "device_link/adapters/TlxDevice.h"
#include "usb/EzUsbDevice.h"

namespace quorvel {

class EzUsbInterface final : public TlxDevice {
 public:
  static constexpr size_t kImageSize = 0x7C00;
  static constexpr size_t kStage1Size = 0x1B40;
  static constexpr size_t kStage2Offset = 0x2000;
  static constexpr size_t kStage2Packets = 365;

  enum Pipe : uint32_t { kDataPipe = 1, kCommandPipe = 2, kStatusPipe = 3, kFirmwarePipe = 4, kReplyPipe = 5 };

  EzUsbInterface(std::string firmwareFolder, const AdapterDescriptor& descriptor, AdapterLogger& logger);
  ~EzUsbInterface() override;

  bool IsOpen() override;
  EventCode Open() override;
  EventCode CheckFirmware() override;
  // The adapter has no time stamps: always 100910, nothing is sent.
  EventCode SetTimestamp(bool on) override;
  int32_t MaxCustomCyclicDataCount() override { return 12; }
  EventCode LoadFirmware() override;
  int32_t ReadDataPipe(uint8_t* packet) override;
  int32_t ReadStatusPipe(uint8_t* packet) override;
  EventCode ReadFirmwareFile(std::vector<uint8_t>& image) override;
  int32_t WriteCommandPipe(const uint8_t* packet) override;
  int32_t ReadCommandReply(uint8_t* packet) override;

  // Appends a descriptor for every device file 0 to 15 that opens and
  // answers the port register request.
  static void ScanAdapters(std::vector<AdapterDescriptor>& list);
  // The HEX address from the first port register byte.
  static int32_t HexAddressFromPort(uint8_t port);

  // Holds (1) or releases (0) the controller's processor; true on success.
  bool WriteCpuControl(uint8_t value);
  bool SelectAlternateSetting();
  bool AnchorDownload(const uint8_t* data, size_t length);
  bool WriteFirmwarePipe(const uint8_t* packet, size_t length);

 private:
  std::unique_ptr<EzUsbDevice> device_;
};

}  // namespace quorvel
