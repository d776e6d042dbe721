// EzUsbDevice: the EZ-USB general-purpose driver's device files on a UsbBus.
//
// Device file "\\.\ezusb-N" (N from 0 to 15) is the N-th attached EZ-USB
// adapter (the maker's vendor ID with the EZ-USB product ID) in bus and port
// order at the moment it is opened; a device claimed elsewhere does not open.
// An open device file takes the driver's requests: vendor requests described
// by the driver's 10-byte record, interface selection, anchor download (the
// controller's built-in RAM load, vendor request 0xA0 from a RAM offset) and
// bulk reads and writes on a pipe, the pipe number being the index of the
// endpoint in the current alternate setting of interface 0. Results are
// UsbResult values; Ok is success.
#pragma once

#include <memory>
#include <string>

#include "usb/UsbBus.h"

namespace quorvel {

// The driver's vendor request record.
struct EzUsbVendorRequest {
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
  uint8_t direction = 0;  // 0 host to device, 1 device to host
  uint8_t data = 0;       // the byte of a one-byte write
};

class EzUsbDevice {
 public:
  explicit EzUsbDevice(UsbBus& bus);
  ~EzUsbDevice();
  EzUsbDevice(const EzUsbDevice&) = delete;
  EzUsbDevice& operator=(const EzUsbDevice&) = delete;

  // "\\.\ezusb-N"; the number of such a name, or -1.
  static std::string DeviceName(int number);
  static int DeviceNumber(const std::string& name);

  UsbResult Open(const std::string& deviceName);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }

  // A write sends `length` bytes of `buffer` (the record's data byte when
  // `buffer` is null); a read fills up to `length` bytes of `buffer`, which
  // must hold them.
  UsbResult VendorRequest(const EzUsbVendorRequest& request, uint8_t* buffer, size_t* returned = nullptr);
  UsbResult SelectInterface(uint8_t interfaceNumber, uint8_t alternateSetting);
  UsbResult AnchorDownload(uint16_t offset, const uint8_t* bytes, size_t count);
  UsbResult BulkRead(uint32_t pipe, uint8_t* buffer, size_t size);
  UsbResult BulkWrite(uint32_t pipe, const uint8_t* buffer, size_t size);

 private:
  UsbResult PipeEndpoint(uint32_t pipe, uint8_t* endpoint);

  UsbBus& bus_;
  std::unique_ptr<UsbDeviceHandle> handle_;
};

}  // namespace quorvel
