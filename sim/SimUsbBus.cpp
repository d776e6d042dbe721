/*
 * Simulates a USB bus in memory. Each port holds a path, a device, a connection number and a claim
 * flag. Every entry point takes the shared world lock and runs catchUp_ first, so devices are
 * brought up to date before they are seen. Plugging a path replaces any device on it with a new
 * connection number. Handles are bound to path and connection, so after a replug or unplug an old
 * handle gets NoDevice.
 */
#include "sim/SimUsbBus.h"

#include <algorithm>

#include "platform/Clock.h"
#include "usb/UsbPath.h"

namespace quorvel {

struct SimUsbBus::Port {
  std::string path;
  std::shared_ptr<SimUsbDevice> device;
  uint64_t connection = 0;
  bool claimed = false;
};

class SimUsbBus::Handle final : public UsbDeviceHandle {
 public:
  Handle(SimUsbBus& bus, UsbDeviceInfo info, uint64_t connection)
      : bus_(bus), info_(std::move(info)), connection_(connection) {}

  // The claim is released and the alternate setting reset only if the same connection is still
  // plugged.
  ~Handle() override {
    std::lock_guard<std::recursive_mutex> guard(bus_.lock_);
    if (Port* port = bus_.Find(info_.path, connection_)) {
      port->claimed = false;
      port->device->SetAlternateSetting(0);
    }
  }

  const UsbDeviceInfo& Info() const override { return info_; }

  std::vector<UsbEndpoint> Endpoints() override {
    std::lock_guard<std::recursive_mutex> guard(bus_.lock_);
    Port* port = Enter();
    return port != nullptr ? port->device->Endpoints() : std::vector<UsbEndpoint>{};
  }

  UsbResult SetAlternateSetting(uint8_t interfaceNumber, uint8_t alternateSetting) override {
    std::lock_guard<std::recursive_mutex> guard(bus_.lock_);
    Port* port = Enter();
    if (port == nullptr) return UsbResult::NoDevice;
    if (interfaceNumber != 0) return UsbResult::NotFound;
    return port->device->SetAlternateSetting(alternateSetting);
  }

  UsbResult VendorRequest(UsbDirection direction, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                          uint16_t length, size_t* transferred, unsigned timeoutMs) override {
    size_t done = 0;
    UsbResult result = UsbResult::NoDevice;
    {
      std::lock_guard<std::recursive_mutex> guard(bus_.lock_);
      if (Port* port = Enter()) {
        result = port->device->VendorRequest(direction, request, value, index, data, length, &done);
      }
    }
    return Finish(result, done, transferred, timeoutMs);
  }

  UsbResult BulkTransfer(uint8_t endpoint, uint8_t* data, size_t length, size_t* transferred,
                         unsigned timeoutMs) override {
    size_t done = 0;
    UsbResult result = UsbResult::NoDevice;
    {
      std::lock_guard<std::recursive_mutex> guard(bus_.lock_);
      if (Port* port = Enter()) result = port->device->BulkTransfer(endpoint, data, length, &done);
    }
    return Finish(result, done, transferred, timeoutMs);
  }

 private:
  Port* Enter() {
    // The world is caught up before the lookup, so a device that re-enumerated in the meantime is
    // already gone for this handle.
    if (bus_.catchUp_) bus_.catchUp_();
    return bus_.Find(info_.path, connection_);
  }

  // A device that stays silent holds the caller for the whole time-out.
  static UsbResult Finish(UsbResult result, size_t done, size_t* transferred, unsigned timeoutMs) {
    // Real time is slept through SystemClock, and the transfer count reports zero.
    if (result == UsbResult::Timeout) {
      SystemClock().SleepMs(timeoutMs);
      done = 0;
    }
    if (transferred != nullptr) *transferred = done;
    return result;
  }

  SimUsbBus& bus_;
  UsbDeviceInfo info_;
  uint64_t connection_;
};

SimUsbBus::SimUsbBus(std::recursive_mutex& worldLock, std::function<void()> catchUp)
    : lock_(worldLock), catchUp_(std::move(catchUp)) {}

SimUsbBus::~SimUsbBus() = default;

SimUsbBus::Port* SimUsbBus::Find(const std::string& path, uint64_t connection) {
  for (auto& port : ports_) {
    // A connection number of 0 matches any port on the path; Plug keeps at most one port per path.
    if (port->path == path && (connection == 0 || port->connection == connection)) {
      return port.get();
    }
  }
  return nullptr;
}

std::vector<UsbDeviceInfo> SimUsbBus::Enumerate(uint16_t vendorId) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (catchUp_) catchUp_();
  std::vector<UsbDeviceInfo> found;
  for (auto& port : ports_) {
    if (port->device->VendorId() != vendorId) continue;
    found.push_back({port->device->VendorId(), port->device->ProductId(), port->path});
  }
  // Results come out in UsbPathLess order, whatever the plug order.
  std::sort(found.begin(), found.end(),
            [](const UsbDeviceInfo& a, const UsbDeviceInfo& b) { return UsbPathLess(a.path, b.path); });
  return found;
}

UsbResult SimUsbBus::Open(const std::string& path, std::unique_ptr<UsbDeviceHandle>* handle) {
  return Open(path, 0, handle);
}

UsbResult SimUsbBus::Open(const std::string& path, uint64_t id, std::unique_ptr<UsbDeviceHandle>* handle) {
  // The handle is cleared first, so on NotFound or Busy the caller holds none. Only one open
  // handle per port is allowed.
  handle->reset();
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (catchUp_) catchUp_();
  Port* port = Find(path, id);
  if (port == nullptr) return UsbResult::NotFound;
  if (port->claimed) return UsbResult::Busy;
  port->claimed = true;
  handle->reset(new Handle(*this, {port->device->VendorId(), port->device->ProductId(), path}, port->connection));
  return UsbResult::Ok;
}

std::vector<SimUsbBus::Connection> SimUsbBus::Connections() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (catchUp_) catchUp_();
  std::vector<Connection> connections;
  for (auto& port : ports_) {
    SimUsbDevice& d = *port->device;
    connections.push_back({port->path, port->connection, d.VendorId(), d.ProductId(), d.AlternateSettings()});
  }
  std::sort(connections.begin(), connections.end(),
            [](const Connection& a, const Connection& b) { return UsbPathLess(a.path, b.path); });
  return connections;
}

void SimUsbBus::Plug(const std::string& path, std::shared_ptr<SimUsbDevice> device) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Unplug locks again, which the recursive mutex allows. Any handle open on the old device goes
  // stale.
  Unplug(path);
  auto port = std::make_unique<Port>();
  port->path = path;
  port->device = std::move(device);
  port->connection = nextConnection_++;
  ports_.push_back(std::move(port));
}

void SimUsbBus::Unplug(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Removing the port drops the bus's reference to the device; the device itself is not powered
  // down here.
  std::erase_if(ports_, [&](const std::unique_ptr<Port>& port) { return port->path == path; });
}

void SimUsbBus::UnplugAll() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ports_.clear();
}

bool SimUsbBus::IsPlugged(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return Find(path, 0) != nullptr;
}

bool SimUsbBus::IsClaimed(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Port* port = Find(path, 0);
  return port != nullptr && port->claimed;
}

}  // namespace quorvel
