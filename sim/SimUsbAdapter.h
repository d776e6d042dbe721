// SimUsbAdapter: a simulated adapter as a device on the simulated USB.
//
// The base of the two adapter kinds: it owns the adapter's protocol side
// (SimAdapter) on the TLX bus and its place on the simulated USB (a path on
// a SimUsbBus). Unplugging takes the power away: loaded firmware is lost and
// a replugged adapter starts without it. The kinds differ in their USB face:
// SimFx2Adapter (CyUSB driver, re-enumerates after its firmware load) and
// SimEzUsbAdapter (EZ-USB driver, firmware loaded over the open handle).
#pragma once

#include <memory>
#include <string>

#include "sim/SimAdapter.h"
#include "sim/SimUsbBus.h"

namespace quorvel {

class SimUsbAdapter : public SimUsbDevice, public std::enable_shared_from_this<SimUsbAdapter> {
 public:
  enum class Kind { Fx2, EzUsb };

  SimUsbAdapter(SimUsbBus& usb, TlxBus& bus, std::string path, const SimAdapterSettings& settings);
  ~SimUsbAdapter() override = default;

  virtual Kind AdapterKind() const = 0;
  // Brings the device's timers (re-enumeration) and the protocol to `tickMs`.
  virtual void AdvanceTo(uint32_t tickMs);

  SimAdapter& Protocol() { return protocol_; }
  const std::string& Path() const { return path_; }
  bool Plugged() const { return plugged_; }

  // The cable: Plug connects the device (without firmware unless it keeps
  // its firmware in its own memory), Unplug disconnects and powers it down.
  void Plug();
  void Unplug();

 protected:
  // Hands one 64-byte status, data or reply packet to a bulk read.
  UsbResult ReadPacket(AdapterPipe pipe, uint8_t* data, size_t length, size_t* transferred);
  // Logs a host-to-device vendor request in the adapter's packet log.
  void LogVendorRequest(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data, uint16_t length);
  // Power lost: forget RAM, firmware and alternate setting.
  virtual void PowerDown() = 0;

  SimUsbBus& usb_;
  SimAdapter protocol_;
  const std::string path_;
  bool plugged_ = false;
};

}  // namespace quorvel
