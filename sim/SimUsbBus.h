// SimUsbBus: the UsbBus of the simulated hardware.
//
// Device models (SimUsbDevice) are plugged in at a path and unplugged again;
// a model that re-enumerates (an FX2 adapter after its firmware load) is
// unplugged and plugged again by its owner. Every handle belongs to one
// connection: after an unplug it answers NoDevice, as a handle to a vanished
// device does. As with libusb, interface 0 of a device can be claimed by one
// handle at a time; a second Open gives Busy until the first handle closes.
// Closing a handle puts interface 0 back into alternate setting 0, as the
// Linux kernel does when usbfs lets go of an interface.
//
// Every operation runs under the world's lock and first calls the world's
// catch-up function, which brings the simulated hardware to the clock's
// present, so a test with the fake clock sees exact simulated time. A model
// that does not answer within the time-out (it returns Timeout) makes the
// bus sleep the caller's time-out on the system clock, outside the lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usb/UsbBus.h"

namespace quorvel {

// One simulated device: its descriptors and its answers to transfers. Called
// only under the world's lock.
class SimUsbDevice {
 public:
  virtual ~SimUsbDevice() = default;

  virtual uint16_t VendorId() = 0;
  virtual uint16_t ProductId() = 0;
  // Endpoints of interface 0 in the current alternate setting.
  virtual std::vector<UsbEndpoint> Endpoints() = 0;
  // Endpoints of interface 0 in each of its alternate settings (the index is
  // the setting), as the device's configuration descriptor lists them. A
  // device with a single setting has the one it is in.
  virtual std::vector<std::vector<UsbEndpoint>> AlternateSettings() { return {Endpoints()}; }
  virtual UsbResult SetAlternateSetting(uint8_t alternateSetting) = 0;
  virtual UsbResult VendorRequest(UsbDirection direction, uint8_t request, uint16_t value, uint16_t index,
                                  uint8_t* data, uint16_t length, size_t* transferred) = 0;
  virtual UsbResult BulkTransfer(uint8_t endpoint, uint8_t* data, size_t length, size_t* transferred) = 0;
};

class SimUsbBus final : public UsbBus {
 public:
  // One plugged device as a host controller sees it. `id` is new for every
  // plug, so a device that re-enumerates on the same path is a new connection.
  struct Connection {
    std::string path;
    uint64_t id = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::vector<std::vector<UsbEndpoint>> alternateSettings;
  };

  SimUsbBus(std::recursive_mutex& worldLock, std::function<void()> catchUp);
  ~SimUsbBus() override;
  SimUsbBus(const SimUsbBus&) = delete;
  SimUsbBus& operator=(const SimUsbBus&) = delete;

  std::vector<UsbDeviceInfo> Enumerate(uint16_t vendorId) override;
  UsbResult Open(const std::string& path, std::unique_ptr<UsbDeviceHandle>* handle) override;
  // Opens the device at `path` only while connection `id` lasts (0: any):
  // NotFound once it was unplugged, even when a device came back on the path.
  UsbResult Open(const std::string& path, uint64_t id, std::unique_ptr<UsbDeviceHandle>* handle);
  // The plugged devices in port order, for another face of this bus (the
  // kernel's view that a usbfs test bed gives to libusb).
  std::vector<Connection> Connections();

  // Connects `device` at `path` (a device already there is unplugged first).
  void Plug(const std::string& path, std::shared_ptr<SimUsbDevice> device);
  // Disconnects whatever is at `path`; open handles go stale.
  void Unplug(const std::string& path);
  void UnplugAll();
  bool IsPlugged(const std::string& path);
  // Whether a handle holds the device at `path` claimed.
  bool IsClaimed(const std::string& path);

 private:
  struct Port;
  class Handle;
  friend class Handle;

  Port* Find(const std::string& path, uint64_t connection);

  std::recursive_mutex& lock_;
  std::function<void()> catchUp_;
  std::vector<std::unique_ptr<Port>> ports_;
  uint64_t nextConnection_ = 1;
};

}  // namespace quorvel
