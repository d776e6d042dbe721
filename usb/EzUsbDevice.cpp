#include "usb/EzUsbDevice.h"

#include <algorithm>
#include <vector>

#include "usb/AdapterUsbIds.h"

namespace quorvel {
namespace {

constexpr char kNamePrefix[] = "\\\\.\\ezusb-";
constexpr uint8_t kAnchorRequest = 0xA0;
constexpr size_t kAnchorChunk = 1024;

}  // namespace

EzUsbDevice::EzUsbDevice(UsbBus& bus) : bus_(bus) {}

EzUsbDevice::~EzUsbDevice() { Close(); }

std::string EzUsbDevice::DeviceName(int number) { return kNamePrefix + std::to_string(number); }

int EzUsbDevice::DeviceNumber(const std::string& name) {
  std::string prefix = kNamePrefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return -1;
  std::string digits = name.substr(prefix.size());
  if (digits.empty() || digits.size() > 2 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return -1;
  int number = std::stoi(digits);
  return number < kEzUsbMaxDevices ? number : -1;
}

UsbResult EzUsbDevice::Open(const std::string& deviceName) {
  Close();
  int number = DeviceNumber(deviceName);
  if (number < 0) return UsbResult::NotFound;
  std::vector<UsbDeviceInfo> devices = bus_.Enumerate(kMakerVendorId);
  std::erase_if(devices, [](const UsbDeviceInfo& d) { return d.productId != kEzUsbProductId; });
  if (static_cast<size_t>(number) >= devices.size()) return UsbResult::NotFound;
  return bus_.Open(devices[static_cast<size_t>(number)].path, &handle_);
}

void EzUsbDevice::Close() { handle_.reset(); }

UsbResult EzUsbDevice::VendorRequest(const EzUsbVendorRequest& request, uint8_t* buffer, size_t* returned) {
  if (!handle_) return UsbResult::NoDevice;
  uint8_t byte = request.data;
  uint8_t* data = buffer;
  if (request.direction == 0 && buffer == nullptr) {
    if (request.length > 1) return UsbResult::InvalidParam;
    data = &byte;
  }
  UsbDirection direction = request.direction == 0 ? UsbDirection::Out : UsbDirection::In;
  return handle_->VendorRequest(direction, request.request, request.value, request.index, data, request.length,
                                returned, kUsbTimeoutMs);
}

UsbResult EzUsbDevice::SelectInterface(uint8_t interfaceNumber, uint8_t alternateSetting) {
  if (!handle_) return UsbResult::NoDevice;
  return handle_->SetAlternateSetting(interfaceNumber, alternateSetting);
}

UsbResult EzUsbDevice::AnchorDownload(uint16_t offset, const uint8_t* bytes, size_t count) {
  if (!handle_) return UsbResult::NoDevice;
  if (size_t{offset} + count > 0x10000) return UsbResult::InvalidParam;
  for (size_t done = 0; done < count; done += kAnchorChunk) {
    size_t length = std::min(kAnchorChunk, count - done);
    std::vector<uint8_t> chunk(bytes + done, bytes + done + length);
    UsbResult result = handle_->VendorRequest(UsbDirection::Out, kAnchorRequest, static_cast<uint16_t>(offset + done),
                                              0, chunk.data(), static_cast<uint16_t>(length), nullptr, kUsbTimeoutMs);
    if (result != UsbResult::Ok) return result;
  }
  return UsbResult::Ok;
}

UsbResult EzUsbDevice::PipeEndpoint(uint32_t pipe, uint8_t* endpoint) {
  if (!handle_) return UsbResult::NoDevice;
  std::vector<UsbEndpoint> endpoints = handle_->Endpoints();
  if (pipe >= endpoints.size()) return UsbResult::NotFound;
  *endpoint = endpoints[pipe].address;
  return UsbResult::Ok;
}

UsbResult EzUsbDevice::BulkRead(uint32_t pipe, uint8_t* buffer, size_t size) {
  uint8_t endpoint = 0;
  if (UsbResult result = PipeEndpoint(pipe, &endpoint); result != UsbResult::Ok) return result;
  if ((endpoint & 0x80) == 0) return UsbResult::InvalidParam;
  size_t done = 0;
  UsbResult result = handle_->BulkTransfer(endpoint, buffer, size, &done, kUsbTimeoutMs);
  return result == UsbResult::Ok && done != size ? UsbResult::Io : result;
}

UsbResult EzUsbDevice::BulkWrite(uint32_t pipe, const uint8_t* buffer, size_t size) {
  uint8_t endpoint = 0;
  if (UsbResult result = PipeEndpoint(pipe, &endpoint); result != UsbResult::Ok) return result;
  if ((endpoint & 0x80) != 0) return UsbResult::InvalidParam;
  std::vector<uint8_t> copy(buffer, buffer + size);
  size_t done = 0;
  UsbResult result = handle_->BulkTransfer(endpoint, copy.data(), size, &done, kUsbTimeoutMs);
  return result == UsbResult::Ok && done != size ? UsbResult::Io : result;
}

}  // namespace quorvel
