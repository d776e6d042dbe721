// UsbBus: the small USB interface the adapter layers are written against.
//
// A bus enumerates the attached devices of one vendor (vendor and product ID
// and a stable path: the same physical port keeps its path across
// re-enumeration) and opens a device by its path, claiming interface 0. An
// open device offers its endpoint table for the current alternate setting of
// interface 0, alternate setting selection, vendor requests on the control
// endpoint and bulk transfers; adapters move 64-byte packets with a 1000 ms
// time-out. Two backends exist: libusb-1.0 for real adapters and the
// simulated bus of the hardware model; `QUORVEL_USB` chooses ("libusb", the
// default, or "sim").
//
// Results are `UsbResult` values, never exceptions. A device that was
// unplugged or re-enumerated answers every later call on an old handle with
// `NoDevice`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

enum class UsbResult : int32_t {
  Ok = 0,
  Timeout,       // the device did not answer within the time-out
  NoDevice,      // unplugged, re-enumerated or never there
  NotFound,      // no device at this path, or no such endpoint or setting
  Pipe,          // the endpoint stalled or the request was refused
  Io,            // any other transfer failure
  Access,        // no permission to open the device
  Busy,          // the interface is claimed by someone else
  InvalidParam,  // a malformed request
};

const char* UsbResultName(UsbResult result);

inline constexpr unsigned kUsbTimeoutMs = 1000;
inline constexpr size_t kUsbPacketSize = 64;

enum class UsbDirection : uint8_t { Out = 0, In = 1 };  // host to device, device to host

struct UsbDeviceInfo {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string path;  // stable per port: "<bus>-<port>[.<port>...]"
};

struct UsbEndpoint {
  enum Type : uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

  uint8_t address = 0;     // bit 7 set: IN
  uint8_t attributes = 0;  // bits 1-0: the transfer type
  uint16_t maxPacketSize = 0;

  bool IsIn() const { return (address & 0x80) != 0; }
  bool IsBulk() const { return (attributes & 0x03) == Bulk; }
};

// An open device with interface 0 claimed; closing is the destructor.
class UsbDeviceHandle {
 public:
  virtual ~UsbDeviceHandle() = default;

  virtual const UsbDeviceInfo& Info() const = 0;
  // Endpoints of interface 0 in its current alternate setting, in descriptor
  // order; the control endpoint is not listed.
  virtual std::vector<UsbEndpoint> Endpoints() = 0;
  virtual UsbResult SetAlternateSetting(uint8_t interfaceNumber, uint8_t alternateSetting) = 0;
  // A vendor request to the device. For `In`, up to `length` bytes are read
  // into `data`; for `Out`, `length` bytes of `data` are sent. `transferred`
  // (may be null) receives the byte count.
  virtual UsbResult VendorRequest(UsbDirection direction, uint8_t request, uint16_t value, uint16_t index,
                                  uint8_t* data, uint16_t length, size_t* transferred, unsigned timeoutMs) = 0;
  // One bulk transfer on `endpoint` (its bit 7 gives the direction).
  virtual UsbResult BulkTransfer(uint8_t endpoint, uint8_t* data, size_t length, size_t* transferred,
                                 unsigned timeoutMs) = 0;
};

class UsbBus {
 public:
  virtual ~UsbBus() = default;

  // The attached devices with this vendor ID, in bus and port order.
  virtual std::vector<UsbDeviceInfo> Enumerate(uint16_t vendorId) = 0;
  // Opens the device at `path` and claims its interface 0.
  virtual UsbResult Open(const std::string& path, std::unique_ptr<UsbDeviceHandle>* handle) = 0;
};

}  // namespace quorvel
