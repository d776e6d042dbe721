// CyUsbInterface: the adapter on an FX2 controller, reached through the
// CyUSB-style device layer (usb/CyUsbDevice.h).
//
// A usable adapter carries the maker's vendor ID, product ID 0x40 (no
// firmware) or 0x60 (firmware running), and exactly seven endpoints: the
// control endpoint and six bulk endpoints. Of the three IN endpoints in table
// order the first is the status pipe, the second the data pipe and the third
// the reply pipe; the third OUT endpoint is the command pipe. Every transfer
// moves one 64-byte packet with a 1000 ms time-out.
//
// The adapter stores a USB number for the library (kCommandReadUsbNumber
// reads it plus 1, 0 and 0xFF meaning none; kCommandStoreUsbNumber stores
// it); ScanAdapters numbers adapters that
// have none, but only when it could read every device's number: a device
// held elsewhere does not open here and is left out. Without firmware,
// CheckFirmware loads the image into the FX2's RAM (vendor request 0xA0 in
// 1 KiB blocks between holding and releasing the CPU), waits for the adapter
// to re-enumerate with its new product ID and reopens it by its USB number. Open and LoadFirmware of all slots are
// serialised on one process-wide lock.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "device_link/adapters/TlxDevice.h"
#include "usb/CyUsbDevice.h"

namespace quorvel {

class CyUsbInterface final : public TlxDevice {
 public:
  CyUsbInterface(std::string firmwareFolder, const AdapterDescriptor& descriptor, AdapterLogger& logger);
  ~CyUsbInterface() override;

  bool IsOpen() override;
  bool ReadAdapterStatus(AdapterStatus& status) override;
  EventCode Open() override;
  EventCode CheckFirmware() override;
  EventCode SetTimestamp(bool on) override;
  EventCode LoadFirmware() override;
  int32_t ReadDataPipe(uint8_t* packet) override;
  int32_t ReadStatusPipe(uint8_t* packet) override;
  EventCode ReadFirmwareFile(std::vector<uint8_t>& image) override;
  int32_t WriteCommandPipe(const uint8_t* packet) override;
  int32_t ReadCommandReply(uint8_t* packet) override;

  // Appends a descriptor for every usable adapter on the bus.
  static void ScanAdapters(std::vector<AdapterDescriptor>& list);
  // The endpoint list of an open device: three IN endpoints, then three OUT
  // endpoints, in table order. 0, 100503 (no device) or 100920.
  static EventCode SelectBulkEndpoints(CyUsbDevice* device, std::vector<CyUsbEndpoint*>& endpoints);
  // Holds (1) or releases (0) the FX2's processor; true on success.
  bool WriteCpuControl(uint8_t value);

  // Serialises Open and LoadFirmware of all CyUSB adapters.
  static std::mutex& CyUsbLock();

 private:
  enum Pipe { kStatusPipe = 0, kDataPipe = 1, kReplyPipe = 2, kCommandPipe = 5 };

  int32_t Transfer(Pipe pipe, uint8_t* packet);
  EventCode OpenDevice();
  void CloseDevice();

  std::unique_ptr<CyUsbDevice> device_;
  std::vector<CyUsbEndpoint*> endpoints_;
};

}  // namespace quorvel
