// SimEzUsbAdapter: the EZ-USB adapter (EZ-USB driver) on the simulated USB.
//
// One product ID; it never re-enumerates. Vendor request 0xA0 reaches the
// controller's memory: RAM from address 0 (the anchor download), the CPU
// control register 0x7F92 and the port pins from 0x7F99, whose first byte
// carries the hex switch, inverted, in its upper four bits. Alternate
// setting 0 of interface 0 has no endpoints; setting 1 has the pipes 0 to 5:
// 0x81 (unused), 0x82 data, 0x02 command, 0x84 status, 0x04 firmware (the
// second load stage) and 0x86 reply. Releasing the CPU with a valid stage 1
// in RAM starts the loader, which takes stage 2 on the firmware pipe; once
// all of stage 2 has arrived and is valid, the adapter firmware runs. Without
// running firmware the command pipe does not take packets.
#pragma once

#include <vector>

#include "sim/SimUsbAdapter.h"

namespace quorvel {

struct SimEzUsbConfig {
  SimEzUsbConfig() { adapter.supportsTimestamps = false; }

  SimAdapterSettings adapter;
  bool firmwareRunning = false;  // then alternate setting 1 is already selected
  std::string firmwareVersion = "2.67";
};

class SimEzUsbAdapter final : public SimUsbAdapter {
 public:
  static constexpr uint8_t kDataEndpoint = 0x82;
  static constexpr uint8_t kCommandEndpoint = 0x02;
  static constexpr uint8_t kStatusEndpoint = 0x84;
  static constexpr uint8_t kFirmwareEndpoint = 0x04;
  static constexpr uint8_t kReplyEndpoint = 0x86;
  static constexpr uint16_t kCpuControlRegister = 0x7F92;
  static constexpr uint16_t kPortRegister = 0x7F99;

  SimEzUsbAdapter(SimUsbBus& usb, TlxBus& bus, std::string path, const SimEzUsbConfig& config);

  Kind AdapterKind() const override { return Kind::EzUsb; }

  uint16_t VendorId() override;
  uint16_t ProductId() override;
  std::vector<UsbEndpoint> Endpoints() override;
  std::vector<std::vector<UsbEndpoint>> AlternateSettings() override;
  UsbResult SetAlternateSetting(uint8_t alternateSetting) override;
  UsbResult VendorRequest(UsbDirection direction, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                          uint16_t length, size_t* transferred) override;
  UsbResult BulkTransfer(uint8_t endpoint, uint8_t* data, size_t length, size_t* transferred) override;

  uint8_t AlternateSetting() const { return alternateSetting_; }
  bool CpuHeldInReset() const { return cpuReset_; }
  bool LoaderRunning() const { return loaderRunning_; }
  const std::vector<uint8_t>& Ram() const { return ram_; }
  size_t Stage2Bytes() const { return stage2_.size(); }

 protected:
  void PowerDown() override;

 private:
  bool HasEndpoint(uint8_t endpoint);
  UsbResult TakeStage2(const uint8_t* data, size_t length);

  SimEzUsbConfig config_;
  std::vector<uint8_t> ram_;
  uint8_t alternateSetting_ = 0;
  bool cpuReset_ = false;
  bool loaderRunning_ = false;
  bool firmwareRunning_ = false;
  std::vector<uint8_t> stage2_;
};

}  // namespace quorvel
