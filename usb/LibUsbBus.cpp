/*
 * Implements UsbBus on libusb-1.0. A lazily created context feeds DeviceList, a scoped snapshot of
 * attached devices that Enumerate and Open each take fresh. Devices are identified by a path built
 * from the bus number and port chain, and Enumerate sorts them by that path. Open finds the path
 * in a new snapshot, opens the device, claims interface 0 and wraps it in LibUsbHandle, which
 * releases the interface and closes the device on destruction. FromLibUsb folds libusb codes into
 * UsbResult, so no raw code leaves this file.
 */
#include "usb/LibUsbBus.h"

#include <libusb.h>

#include <algorithm>
#include <mutex>

#include "usb/UsbPath.h"

namespace quorvel {
namespace {

// Non-negative codes, including the byte counts of control transfers, mean Ok. Any negative code
// not listed becomes Io.
UsbResult FromLibUsb(int code) {
  if (code >= 0) return UsbResult::Ok;
  switch (code) {
    case LIBUSB_ERROR_TIMEOUT:
      return UsbResult::Timeout;
    case LIBUSB_ERROR_NO_DEVICE:
      return UsbResult::NoDevice;
    case LIBUSB_ERROR_NOT_FOUND:
      return UsbResult::NotFound;
    case LIBUSB_ERROR_PIPE:
      return UsbResult::Pipe;
    case LIBUSB_ERROR_ACCESS:
      return UsbResult::Access;
    case LIBUSB_ERROR_BUSY:
      return UsbResult::Busy;
    case LIBUSB_ERROR_INVALID_PARAM:
      return UsbResult::InvalidParam;
    default:
      return UsbResult::Io;
  }
}

// Null when libusb cannot start here (no USB subsystem in a container, for
// example): the bus then has no devices.
libusb_context* Context() {
  // A function-local static is initialised once, even across threads. A failed init caches null
  // and is not retried.
  static libusb_context* context = [] {
    libusb_context* created = nullptr;
    return libusb_init(&created) == 0 ? created : nullptr;
  }();
  return context;
}

std::string PathOf(libusb_device* device) {
  // USB hubs chain at most 7 deep, so 8 entries are enough. On error the count is negative and the
  // path becomes "<bus>-" with no ports.
  uint8_t ports[8];
  int count = libusb_get_port_numbers(device, ports, sizeof ports);
  std::vector<int> chain;
  for (int i = 0; i < count; ++i) chain.push_back(ports[i]);
  return FormatUsbPath(libusb_get_bus_number(device), chain);
}

class DeviceList {
 public:
  DeviceList() {
    if (Context() != nullptr) {
      // A negative result (error) is treated as an empty list.
      ssize_t n = libusb_get_device_list(Context(), &list_);
      count_ = n < 0 ? 0 : static_cast<size_t>(n);
    }
  }
  ~DeviceList() {
    // Passing 1 also drops the list's device references, so pointers from operator[] are only
    // valid while the list lives.
    if (list_ != nullptr) libusb_free_device_list(list_, 1);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;

  size_t size() const { return count_; }
  libusb_device* operator[](size_t i) const { return list_[i]; }

 private:
  libusb_device** list_ = nullptr;
  size_t count_ = 0;
};

class LibUsbHandle final : public UsbDeviceHandle {
 public:
  LibUsbHandle(libusb_device_handle* handle, UsbDeviceInfo info) : handle_(handle), info_(std::move(info)) {}
  ~LibUsbHandle() override {
    // Interface 0 is released before the device is closed.
    libusb_release_interface(handle_, 0);
    libusb_close(handle_);
  }

  const UsbDeviceInfo& Info() const override { return info_; }

  std::vector<UsbEndpoint> Endpoints() override {
    std::vector<UsbEndpoint> endpoints;
    libusb_config_descriptor* config = nullptr;
    // Without an active configuration the endpoint table is empty.
    if (libusb_get_active_config_descriptor(libusb_get_device(handle_), &config) != 0) {
      return endpoints;
    }
    if (config->bNumInterfaces > 0) {
      const libusb_interface& interface = config->interface[0];
      for (int a = 0; a < interface.num_altsetting; ++a) {
        const libusb_interface_descriptor& setting = interface.altsetting[a];
        // Only the setting last selected for interface 0 through SetAlternateSetting counts; the
        // setting starts at 0.
        if (setting.bAlternateSetting != alternateSetting_) continue;
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
          const libusb_endpoint_descriptor& d = setting.endpoint[e];
          endpoints.push_back({d.bEndpointAddress, d.bmAttributes, d.wMaxPacketSize});
        }
      }
    }
    // The values were copied out above, so the descriptor can be freed.
    libusb_free_config_descriptor(config);
    return endpoints;
  }

  UsbResult SetAlternateSetting(uint8_t interfaceNumber, uint8_t alternateSetting) override {
    UsbResult result = FromLibUsb(libusb_set_interface_alt_setting(handle_, interfaceNumber, alternateSetting));
    // Only interface 0 is tracked, because Endpoints reads only interface 0.
    if (result == UsbResult::Ok && interfaceNumber == 0) alternateSetting_ = alternateSetting;
    return result;
  }

  UsbResult VendorRequest(UsbDirection direction, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                          uint16_t length, size_t* transferred, unsigned timeoutMs) override {
    // The request type combines the vendor type, the device recipient and the direction bit.
    int type = static_cast<int>(LIBUSB_REQUEST_TYPE_VENDOR) | static_cast<int>(LIBUSB_RECIPIENT_DEVICE) |
               (direction == UsbDirection::In ? LIBUSB_ENDPOINT_IN : LIBUSB_ENDPOINT_OUT);
    int n =
        libusb_control_transfer(handle_, static_cast<uint8_t>(type), request, value, index, data, length, timeoutMs);
    // A negative return is an error code, so no bytes are reported; otherwise it is the byte
    // count.
    if (transferred != nullptr) *transferred = n < 0 ? 0 : static_cast<size_t>(n);
    return FromLibUsb(n);
  }

  UsbResult BulkTransfer(uint8_t endpoint, uint8_t* data, size_t length, size_t* transferred,
                         unsigned timeoutMs) override {
    int done = 0;
    int code = libusb_bulk_transfer(handle_, endpoint, data, static_cast<int>(length), &done, timeoutMs);
    // The device may answer just as the time-out cancels the transfer: libusb
    // then reports the time-out with every byte in the buffer. A whole packet
    // is a packet received, not a packet lost.
    if (code == LIBUSB_ERROR_TIMEOUT && static_cast<size_t>(done) == length) code = 0;
    // The count is reported even when the transfer failed, since libusb fills `done` in either
    // case.
    if (transferred != nullptr) *transferred = static_cast<size_t>(done);
    return FromLibUsb(code);
  }

 private:
  libusb_device_handle* handle_;
  UsbDeviceInfo info_;
  uint8_t alternateSetting_ = 0;
};

}  // namespace

std::vector<UsbDeviceInfo> LibUsbBus::Enumerate(uint16_t vendorId) {
  std::vector<UsbDeviceInfo> found;
  DeviceList list;
  for (size_t i = 0; i < list.size(); ++i) {
    libusb_device_descriptor descriptor{};
    // A device whose descriptor cannot be read is skipped rather than failing the whole
    // enumeration.
    if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
    if (descriptor.idVendor != vendorId) continue;
    found.push_back({descriptor.idVendor, descriptor.idProduct, PathOf(list[i])});
  }
  // Sorting by parsed port numbers puts "1-9" before "1-10". The adapter layers number their
  // devices in this order.
  std::sort(found.begin(), found.end(),
            [](const UsbDeviceInfo& a, const UsbDeviceInfo& b) { return UsbPathLess(a.path, b.path); });
  return found;
}

UsbResult LibUsbBus::Open(const std::string& path, std::unique_ptr<UsbDeviceHandle>* handle) {
  handle->reset();
  DeviceList list;
  for (size_t i = 0; i < list.size(); ++i) {
    // The path from a fresh snapshot is compared, so the device is found again even if it
    // re-enumerated on the same port.
    if (PathOf(list[i]) != path) continue;
    libusb_device_descriptor descriptor{};
    // Here an unreadable descriptor fails the Open with Io, because the path matched.
    if (libusb_get_device_descriptor(list[i], &descriptor) != 0) return UsbResult::Io;
    libusb_device_handle* opened = nullptr;
    UsbResult result = FromLibUsb(libusb_open(list[i], &opened));
    if (result != UsbResult::Ok) return result;
    // With auto-detach, a kernel driver bound to interface 0 is detached for the claim and
    // reattached when the interface is released.
    libusb_set_auto_detach_kernel_driver(opened, 1);
    result = FromLibUsb(libusb_claim_interface(opened, 0));
    if (result != UsbResult::Ok) {
      // The device is closed so a failed claim leaves no open handle.
      libusb_close(opened);
      return result;
    }
    handle->reset(new LibUsbHandle(opened, {descriptor.idVendor, descriptor.idProduct, path}));
    return UsbResult::Ok;
  }
  // No attached device has this path.
  return UsbResult::NotFound;
}

LibUsbBus& LibUsbBus::Instance() {
  static LibUsbBus* bus = new LibUsbBus;  // never destroyed: workers may outlive statics
  return *bus;
}

}  // namespace quorvel
