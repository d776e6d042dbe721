// EzUsbInterface: the older adapter on an EZ-USB (AN21xx) controller,
// reached through the EZ-USB-style device files (usb/EzUsbDevice.h).
//
// Pipes: 1 data (read), 2 command (write), 3 status (read), 4 firmware
// (write, the second load stage), 5 reply (read). The adapter's hex switch is
// read from the controller's port pins (0x7F99, upper four bits inverted);
// the device number is the adapter's USB number. An adapter without firmware
// does not take the version request: the firmware is then loaded over the
// open handle (stage 1 into RAM by anchor download with the CPU held, then
// stage 2 on the firmware pipe to the running stage 1) and the adapter does
// not re-enumerate. It has no adapter time stamps and takes custom cyclic
// telegrams of up to 12 data bytes.
#pragma once

#include <memory>
#include <vector>

#include "device_link/TlxDevice.h"
#include "usb/EzUsbDevice.h"

namespace quorvel {

class EzUsbInterface final : public TlxDevice {
 public:
  EzUsbInterface(std::string firmwareFolder, const AdapterDescriptor& descriptor, AdapterLogger& logger);
  ~EzUsbInterface() override;

  bool IsOpen() override;
  EventCode Open() override;
  EventCode CheckFirmware() override;
  EventCode SetTimestamp(bool on) override;
  int32_t MaxCustomCyclicDataCount() override { return 12; }
  EventCode LoadFirmware() override;
  int32_t ReadDataPipe(uint8_t* packet) override;
  int32_t ReadStatusPipe(uint8_t* packet) override;
  EventCode ReadFirmwareFile(std::vector<uint8_t>& image) override;
  int32_t WriteCommandPipe(const uint8_t* packet) override;
  int32_t ReadCommandReply(uint8_t* packet) override;

  // Appends a descriptor for every device file that opens and answers.
  static void ScanAdapters(std::vector<AdapterDescriptor>& list);

  bool WriteCpuControl(uint8_t value);
  bool SelectAlternateSetting();
  bool AnchorDownload(const std::vector<uint8_t>& bytes);
  bool WriteFirmwarePipe(const uint8_t* packet);

 private:
  std::unique_ptr<EzUsbDevice> device_;
};

}  // namespace quorvel
