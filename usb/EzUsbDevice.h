// EzUsbDevice: a device file of the EZ-USB general-purpose driver, on a
// UsbBus.
//
// The driver shows each attached EZ-USB device (the maker's vendor ID with
// the EZ-USB product ID) as a device file "\\.\ezusb-N", N from 0 to 15,
// numbered in bus and port order at the moment the file is opened. An open
// file holds the device's interface 0 for itself and takes the driver's
// requests: vendor requests (the driver's 10-byte record: a read fills the
// caller's buffer, a write sends at most the record's one data byte),
// interface selection, the anchor download into the controller's RAM through
// its built-in loader, and bulk reads and writes by pipe number, where pipe
// N is the N-th endpoint of interface 0 in its current alternate setting.
// Every transfer waits at most 1000 ms. Results are UsbResult values; a
// device that was unplugged answers NoDevice until the file is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
  static constexpr int kMaxDevices = 16;
  static constexpr size_t kAnchorChunkSize = 1024;

  // "\\.\ezusb-N".
  static std::string DeviceName(int number);
  // N of a device name "\\.\ezusb-N" with N 0 to 15, else -1.
  static int DeviceNumber(std::string_view deviceName);

  // Opens a device file: Ok, NotFound when no such device is attached, or
  // the bus's failure (Busy while another file holds the device).
  static UsbResult Open(UsbBus& bus, std::string_view deviceName, std::unique_ptr<EzUsbDevice>* device);

  ~EzUsbDevice();
  EzUsbDevice(const EzUsbDevice&) = delete;
  EzUsbDevice& operator=(const EzUsbDevice&) = delete;

  // A read needs `bufferSize` >= the record's length; `transferred` (may be
  // null) receives the bytes read.
  UsbResult VendorRequest(const EzUsbVendorRequest& request, uint8_t* buffer, size_t bufferSize,
                          size_t* transferred = nullptr);
  UsbResult SelectInterface(uint8_t interfaceNumber, uint8_t alternateSetting);
  // Writes `length` bytes into the controller's RAM from `offset` on.
  UsbResult AnchorDownload(uint16_t offset, const uint8_t* data, size_t length);
  // One transfer of `length` bytes on the pipe; a write that moves fewer
  // bytes fails with Io.
  UsbResult BulkRead(uint32_t pipe, uint8_t* data, size_t length);
  UsbResult BulkWrite(uint32_t pipe, const uint8_t* data, size_t length);

 private:
  explicit EzUsbDevice(std::unique_ptr<UsbDeviceHandle> handle);
  UsbResult PipeEndpoint(uint32_t pipe, bool in, uint8_t* address);

  std::unique_ptr<UsbDeviceHandle> handle_;
};

}  // namespace quorvel
