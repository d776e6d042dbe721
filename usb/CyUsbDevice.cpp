/*
 * Implements the CyUSB-style device object over a UsbBus. DriverDevices takes a fresh enumeration
 * of the maker's vendor ID and drops EZ-USB adapters. Open picks one device by its index in that
 * list, opens it by path and builds the endpoint table: an entry for the control endpoint first,
 * then the handle's endpoints. Each CyUsbEndpoint holds a raw pointer to the handle the device
 * owns, so Close and Open invalidate every pointer that Endpoint returned.
 */
#include "usb/CyUsbDevice.h"

#include "usb/AdapterUsbIds.h"

namespace quorvel {

bool CyUsbEndpoint::Transfer(uint8_t* buffer, size_t& length) {
  // Entry 0 is built with Control attributes, so a Transfer on it fails at once and reports 0
  // bytes.
  if (handle_ == nullptr || (descriptor_.attributes & 0x03) == UsbEndpoint::Control) {
    length = 0;
    return false;
  }
  size_t done = 0;
  UsbResult result = handle_->BulkTransfer(descriptor_.address, buffer, length, &done, timeoutMs_);
  // Only a full transfer counts as success. A short one, such as 10 of 64 bytes, returns false but
  // still reports the 10 bytes in `length`.
  bool ok = result == UsbResult::Ok && done == length;
  length = done;
  return ok;
}

CyUsbDevice::CyUsbDevice(UsbBus& bus) : bus_(bus) {}

CyUsbDevice::~CyUsbDevice() { Close(); }

std::vector<UsbDeviceInfo> CyUsbDevice::DriverDevices() {
  std::vector<UsbDeviceInfo> devices = bus_.Enumerate(kMakerVendorId);
  // The remaining devices are numbered by their position here, in the bus's path order, at the
  // moment of the call.
  std::erase_if(devices, [](const UsbDeviceInfo& d) { return d.productId == kEzUsbProductId; });
  return devices;
}

int CyUsbDevice::DeviceCount() { return static_cast<int>(DriverDevices().size()); }

bool CyUsbDevice::Open(int deviceNumber) {
  // Closing first means a failed Open leaves the object closed rather than still holding the
  // previous device.
  Close();
  std::vector<UsbDeviceInfo> devices = DriverDevices();
  // The number is checked against this new list, since devices may come or go between DeviceCount
  // and Open.
  if (deviceNumber < 0 || deviceNumber >= static_cast<int>(devices.size())) return false;
  std::unique_ptr<UsbDeviceHandle> handle;
  if (bus_.Open(devices[static_cast<size_t>(deviceNumber)].path, &handle) != UsbResult::Ok) return false;
  handle_ = std::move(handle);
  // The entry for the control endpoint is built here with address 0 and a 64-byte packet size.
  endpoints_.push_back(std::make_unique<CyUsbEndpoint>(handle_.get(), UsbEndpoint{0, UsbEndpoint::Control, 64}));
  for (const UsbEndpoint& endpoint : handle_->Endpoints()) {
    endpoints_.push_back(std::make_unique<CyUsbEndpoint>(handle_.get(), endpoint));
  }
  return true;
}

void CyUsbDevice::Close() {
  // The endpoints hold raw pointers to the handle, so they go first.
  endpoints_.clear();
  handle_.reset();
}

uint16_t CyUsbDevice::VendorId() const { return handle_ ? handle_->Info().vendorId : 0; }
uint16_t CyUsbDevice::ProductId() const { return handle_ ? handle_->Info().productId : 0; }

const std::string& CyUsbDevice::Path() const {
  // A static empty string keeps the returned reference valid while the device is closed.
  static const std::string none;
  return handle_ ? handle_->Info().path : none;
}

CyUsbEndpoint* CyUsbDevice::Endpoint(int index) {
  return index >= 0 && index < EndpointCount() ? endpoints_[static_cast<size_t>(index)].get() : nullptr;
}

bool CyUsbDevice::VendorRequest(UsbDirection direction, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                                size_t& length, unsigned timeoutMs) {
  // The handle takes a 16-bit length, so larger requests are refused rather than truncated by the
  // cast below.
  if (!handle_ || length > 0xFFFF) {
    length = 0;
    return false;
  }
  size_t done = 0;
  UsbResult result =
      handle_->VendorRequest(direction, request, value, index, data, static_cast<uint16_t>(length), &done, timeoutMs);
  // A read may return fewer bytes than the room given and still succeeds; a write must send every
  // byte.
  bool ok = result == UsbResult::Ok && (direction == UsbDirection::In || done == length);
  length = done;
  return ok;
}

}  // namespace quorvel
