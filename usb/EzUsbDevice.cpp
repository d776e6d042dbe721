/*
 * Implements the EZ-USB driver's device files on a UsbBus. Open parses N out of the device name,
 * enumerates the maker's vendor ID, keeps only the EZ-USB product ID and opens the N-th remaining
 * device by path. The private constructor takes ownership of that handle. Every later call
 * forwards to that handle: vendor requests translate the driver's record, AnchorDownload splits an
 * image into loader requests, and bulk transfers map a pipe number to an endpoint address through
 * the current endpoint table.
 */
#include "usb/EzUsbDevice.h"

#include <algorithm>
#include <vector>

#include "usb/AdapterUsbIds.h"

namespace quorvel {
namespace {

constexpr std::string_view kNamePrefix = "\\\\.\\ezusb-";

}  // namespace

std::string EzUsbDevice::DeviceName(int number) { return std::string(kNamePrefix) + std::to_string(number); }

int EzUsbDevice::DeviceNumber(std::string_view deviceName) {
  // The prefix must match exactly, character for character.
  if (deviceName.substr(0, kNamePrefix.size()) != kNamePrefix) return -1;
  std::string_view digits = deviceName.substr(kNamePrefix.size());
  // N has one or two digits and no leading zero, so "ezusb-05" is rejected while "ezusb-5" is
  // accepted, and each number has exactly the one name DeviceName builds.
  if (digits.empty() || digits.size() > 2 || (digits.size() == 2 && digits[0] == '0')) return -1;
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  // For example, "ezusb-15" gives 15 but "ezusb-16" gives -1.
  return number < kMaxDevices ? number : -1;
}

UsbResult EzUsbDevice::Open(UsbBus& bus, std::string_view deviceName, std::unique_ptr<EzUsbDevice>* device) {
  // The output is cleared first, so it is null after every failure.
  device->reset();
  int number = DeviceNumber(deviceName);
  if (number < 0) return UsbResult::NotFound;
  std::vector<UsbDeviceInfo> found = bus.Enumerate(kMakerVendorId);
  std::erase_if(found, [](const UsbDeviceInfo& info) { return info.productId != kEzUsbProductId; });
  // N indexes the filtered list: with three EZ-USB adapters attached, numbers 0 to 2 open and 3 to
  // 15 give NotFound.
  if (static_cast<size_t>(number) >= found.size()) return UsbResult::NotFound;
  std::unique_ptr<UsbDeviceHandle> handle;
  UsbResult result = bus.Open(found[static_cast<size_t>(number)].path, &handle);
  if (result != UsbResult::Ok) return result;
  device->reset(new EzUsbDevice(std::move(handle)));
  return UsbResult::Ok;
}

EzUsbDevice::EzUsbDevice(std::unique_ptr<UsbDeviceHandle> handle) : handle_(std::move(handle)) {}

EzUsbDevice::~EzUsbDevice() = default;

UsbResult EzUsbDevice::VendorRequest(const EzUsbVendorRequest& request, uint8_t* buffer, size_t bufferSize,
                                     size_t* transferred) {
  size_t done = 0;
  UsbResult result;
  // Any nonzero direction is treated as a read.
  if (request.direction != 0) {
    if (buffer == nullptr || bufferSize < request.length) return UsbResult::InvalidParam;
    result = handle_->VendorRequest(UsbDirection::In, request.request, request.value, request.index, buffer,
                                    request.length, &done, kUsbTimeoutMs);
  } else {
    if (request.length > 1) return UsbResult::InvalidParam;  // the record carries one data byte
    // A local copy is needed because the handle takes a mutable pointer and the record is const. A
    // length of 0 sends nothing.
    uint8_t data = request.data;
    result = handle_->VendorRequest(UsbDirection::Out, request.request, request.value, request.index, &data,
                                    request.length, &done, kUsbTimeoutMs);
  }
  // The count is written after the handle's call whether it succeeded or not, but not on the
  // InvalidParam returns above.
  if (transferred != nullptr) *transferred = done;
  return result;
}

UsbResult EzUsbDevice::SelectInterface(uint8_t interfaceNumber, uint8_t alternateSetting) {
  return handle_->SetAlternateSetting(interfaceNumber, alternateSetting);
}

UsbResult EzUsbDevice::AnchorDownload(uint16_t offset, const uint8_t* data, size_t length) {
  // The bound keeps every chunk's address `offset + done` within 16 bits: offset 0xFC00 with
  // length 0x400 passes, and with length 0x401 it is refused.
  if (size_t{offset} + length > 0x10000) return UsbResult::InvalidParam;
  std::vector<uint8_t> chunk;
  // For example, 2500 bytes go as 1024 at offset, 1024 at offset+1024 and 452 at offset+2048.
  for (size_t done = 0; done < length; done += kAnchorChunkSize) {
    size_t count = std::min(kAnchorChunkSize, length - done);
    // The copy gives the handle the mutable buffer it takes.
    chunk.assign(data + done, data + done + count);
    size_t moved = 0;
    UsbResult result =
        handle_->VendorRequest(UsbDirection::Out, kAnchorLoadRequest, static_cast<uint16_t>(offset + done), 0,
                               chunk.data(), static_cast<uint16_t>(count), &moved, kUsbTimeoutMs);
    if (result != UsbResult::Ok) return result;
    // A failure stops the download, and chunks already written stay in RAM.
    if (moved != count) return UsbResult::Io;
  }
  return UsbResult::Ok;
}

UsbResult EzUsbDevice::PipeEndpoint(uint32_t pipe, bool in, uint8_t* address) {
  // The table is read on each call, so pipe numbers follow the alternate setting chosen by
  // SelectInterface.
  std::vector<UsbEndpoint> endpoints = handle_->Endpoints();
  if (pipe >= endpoints.size()) return UsbResult::NotFound;
  const UsbEndpoint& endpoint = endpoints[pipe];
  // The pipe must be bulk and match the requested direction; for example, BulkRead on an OUT pipe
  // gives InvalidParam.
  if (!endpoint.IsBulk() || endpoint.IsIn() != in) return UsbResult::InvalidParam;
  *address = endpoint.address;
  return UsbResult::Ok;
}

UsbResult EzUsbDevice::BulkRead(uint32_t pipe, uint8_t* data, size_t length) {
  uint8_t address = 0;
  UsbResult result = PipeEndpoint(pipe, true, &address);
  if (result != UsbResult::Ok) return result;
  size_t moved = 0;
  // A read returns the handle's result as it is; the moved count is not checked or passed on.
  return handle_->BulkTransfer(address, data, length, &moved, kUsbTimeoutMs);
}

UsbResult EzUsbDevice::BulkWrite(uint32_t pipe, const uint8_t* data, size_t length) {
  uint8_t address = 0;
  UsbResult result = PipeEndpoint(pipe, false, &address);
  if (result != UsbResult::Ok) return result;
  std::vector<uint8_t> packet(data, data + length);  // the bus takes a mutable buffer
  size_t moved = 0;
  result = handle_->BulkTransfer(address, packet.data(), packet.size(), &moved, kUsbTimeoutMs);
  // A short write that the bus reports as Ok becomes Io.
  if (result == UsbResult::Ok && moved != length) return UsbResult::Io;
  return result;
}

}  // namespace quorvel
