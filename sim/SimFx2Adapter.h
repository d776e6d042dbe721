// SimFx2Adapter: the FX2 adapter (CyUSB driver) on the simulated USB.
//
// Without firmware it enumerates with product ID 0x40 and answers only the
// controller's built-in load request (vendor request 0xA0: RAM and the CPU
// control register 0xE600) and the scan commands 0xD3, 0xD8 and 0xD9. When
// the CPU is released with a valid image in RAM, the firmware starts and the
// adapter re-enumerates: it disconnects at once and comes back on the same
// path after `reenumerationDelayMs` with product ID 0x60. In both states it
// has the control endpoint and six bulk endpoints: IN 0x81 (status), 0x84
// (data), 0x88 (reply); OUT 0x01, 0x02 (unused) and 0x06 (command).
#pragma once

#include <optional>
#include <vector>

#include "sim/SimUsbAdapter.h"

namespace quorvel {

struct SimFx2Config {
  SimAdapterSettings adapter;
  // Firmware already running when plugged in (product ID 0x60 from the start).
  bool firmwareRunning = false;
  std::string firmwareVersion = "3.24";  // used with firmwareRunning
  uint32_t reenumerationDelayMs = 1500;
  // The request that releases the CPU fails on the USB although the
  // controller took it: the firmware starts and the adapter drops off the bus
  // before the request's status stage, as some boards do.
  bool startRequestFails = false;
};

class SimFx2Adapter final : public SimUsbAdapter {
 public:
  static constexpr uint8_t kStatusEndpoint = 0x81;
  static constexpr uint8_t kDataEndpoint = 0x84;
  static constexpr uint8_t kReplyEndpoint = 0x88;
  static constexpr uint8_t kCommandEndpoint = 0x06;
  static constexpr uint16_t kCpuControlRegister = 0xE600;

  SimFx2Adapter(SimUsbBus& usb, TlxBus& bus, std::string path, const SimFx2Config& config);

  Kind AdapterKind() const override { return Kind::Fx2; }
  void AdvanceTo(uint32_t tickMs) override;

  uint16_t VendorId() override;
  uint16_t ProductId() override;
  std::vector<UsbEndpoint> Endpoints() override;
  UsbResult SetAlternateSetting(uint8_t alternateSetting) override;
  UsbResult VendorRequest(UsbDirection direction, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                          uint16_t length, size_t* transferred) override;
  UsbResult BulkTransfer(uint8_t endpoint, uint8_t* data, size_t length, size_t* transferred) override;

  bool CpuHeldInReset() const { return cpuReset_; }
  // The controller's RAM as loaded (16 KiB).
  const std::vector<uint8_t>& Ram() const { return ram_; }
  int32_t Reenumerations() const { return reenumerations_; }

 protected:
  void PowerDown() override;

 private:
  void ReleaseCpu();

  SimFx2Config config_;
  std::vector<uint8_t> ram_;
  bool cpuReset_ = false;
  bool firmwareRunning_ = false;
  std::optional<uint32_t> reconnectAt_;
  std::string pendingVersion_;
  bool disconnectPending_ = false;
  int32_t reenumerations_ = 0;
  uint32_t nowTick_ = 0;
};

}  // namespace quorvel
