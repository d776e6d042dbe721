// CyUsbDevice: a CyUSB-driver-style device object on a UsbBus.
//
// The driver's devices are the attached devices with the maker's vendor ID
// other than EZ-USB adapters, numbered from 0 in bus and port order at the
// moment of the call. A device object opens one of them by number and offers
// its vendor and product IDs, its endpoint table (entry 0 is the control
// endpoint, then the endpoints of interface 0 in descriptor order) and
// vendor requests on the control endpoint. Endpoints transfer synchronously
// with their own time-out, 1000 ms unless set otherwise. A device that was
// unplugged stays "open" until closed, but every transfer on it fails.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "usb/UsbBus.h"

namespace quorvel {

class CyUsbEndpoint {
 public:
  CyUsbEndpoint(UsbDeviceHandle* handle, const UsbEndpoint& descriptor) : handle_(handle), descriptor_(descriptor) {}

  uint8_t Address() const { return descriptor_.address; }
  uint8_t Attributes() const { return descriptor_.attributes; }
  bool IsBulk() const { return descriptor_.IsBulk(); }
  bool IsIn() const { return descriptor_.IsIn(); }
  unsigned TimeoutMs() const { return timeoutMs_; }
  void SetTimeoutMs(unsigned timeoutMs) { timeoutMs_ = timeoutMs; }

  // One transfer of `length` bytes; `length` receives the bytes moved. The
  // control endpoint does not transfer this way (use VendorRequest).
  bool Transfer(uint8_t* buffer, size_t& length);

 private:
  UsbDeviceHandle* handle_;
  UsbEndpoint descriptor_;
  unsigned timeoutMs_ = kUsbTimeoutMs;
};

class CyUsbDevice {
 public:
  explicit CyUsbDevice(UsbBus& bus);
  ~CyUsbDevice();
  CyUsbDevice(const CyUsbDevice&) = delete;
  CyUsbDevice& operator=(const CyUsbDevice&) = delete;

  int DeviceCount();
  bool Open(int deviceNumber);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }

  uint16_t VendorId() const;
  uint16_t ProductId() const;
  const std::string& Path() const;

  int EndpointCount() const { return static_cast<int>(endpoints_.size()); }
  CyUsbEndpoint* Endpoint(int index);

  // A vendor request to the device; `length` gives the bytes to send or the
  // room to read into and receives the bytes moved. True on success.
  bool VendorRequest(UsbDirection direction, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                     size_t& length, unsigned timeoutMs = kUsbTimeoutMs);

 private:
  std::vector<UsbDeviceInfo> DriverDevices();

  UsbBus& bus_;
  std::unique_ptr<UsbDeviceHandle> handle_;
  std::vector<std::unique_ptr<CyUsbEndpoint>> endpoints_;
};

}  // namespace quorvel
