// LibUsbBus: the UsbBus of real adapters, on libusb-1.0.
//
// One libusb context is created on first use and kept for the life of the
// process (workers may still run at exit). A machine without USB access (no
// device nodes, no permission) is a bus without devices: enumeration gives
// an empty list and opening gives NotFound or Access. Paths are
// "<bus>-<port>.<port>..." from the device's port chain, so an adapter that
// re-enumerates after a firmware load keeps its path.
#pragma once

#include "usb/UsbBus.h"

namespace quorvel {

class LibUsbBus final : public UsbBus {
 public:
  std::vector<UsbDeviceInfo> Enumerate(uint16_t vendorId) override;
  UsbResult Open(const std::string& path, std::unique_ptr<UsbDeviceHandle>* handle) override;

  // The process-wide instance.
  static LibUsbBus& Instance();
};

}  // namespace quorvel
