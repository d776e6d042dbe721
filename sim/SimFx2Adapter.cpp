/*
 * Simulates the USB side of an FX2 adapter. Vendor load requests write and read its RAM and hold
 * or release the CPU through the control register. Releasing the CPU with a recognised image in
 * RAM schedules a disconnect for the next AdvanceTo and a replug after the re-enumeration delay,
 * which switches the product ID. Bulk traffic goes to the shared SimAdapter protocol, and
 * PowerDown wipes RAM and all pending state.
 */
#include "sim/SimFx2Adapter.h"

#include <algorithm>
#include <cstring>

#include "sim/SimFirmwareImage.h"
#include "usb/AdapterUsbIds.h"

namespace quorvel {

SimFx2Adapter::SimFx2Adapter(SimUsbBus& usb, TlxBus& bus, std::string path, const SimFx2Config& config)
    : SimUsbAdapter(usb, bus, std::move(path), config.adapter),
      config_(config),
      ram_(SimFirmwareImage::kFx2RamSize, 0) {
  // Starts with firmware, so ProductId reports the with-firmware ID from the first enumeration.
  if (config_.firmwareRunning) {
    firmwareRunning_ = true;
    protocol_.StartFirmware(config_.firmwareVersion);
  }
}

void SimFx2Adapter::PowerDown() {
  std::fill(ram_.begin(), ram_.end(), 0);
  cpuReset_ = false;
  firmwareRunning_ = false;
  // The pending reconnect is cancelled, so an unplug during re-enumeration leaves the adapter
  // without firmware.
  reconnectAt_.reset();
  disconnectPending_ = false;
  protocol_.StopFirmware();
}

void SimFx2Adapter::AdvanceTo(uint32_t tickMs) {
  nowTick_ = tickMs;
  // The disconnect happens here rather than inside the vendor request, so the request that
  // released the CPU still completes first.
  if (disconnectPending_) {
    disconnectPending_ = false;
    usb_.Unplug(path_);
  }
  if (reconnectAt_ && static_cast<int32_t>(tickMs - *reconnectAt_) >= 0) {
    reconnectAt_.reset();
    firmwareRunning_ = true;
    protocol_.StartFirmware(pendingVersion_);
    ++reenumerations_;
    // Replugged through the bus directly, which gives a new connection number; handles opened
    // before re-enumeration then find no port.
    if (plugged_) usb_.Plug(path_, shared_from_this());
  }
  // The protocol is advanced after firmware start, so it runs from this tick.
  SimUsbAdapter::AdvanceTo(tickMs);
}

uint16_t SimFx2Adapter::VendorId() { return kMakerVendorId; }

uint16_t SimFx2Adapter::ProductId() {
  return firmwareRunning_ ? kFx2ProductIdWithFirmware : kFx2ProductIdWithoutFirmware;
}

std::vector<UsbEndpoint> SimFx2Adapter::Endpoints() {
  constexpr uint8_t kBulk = UsbEndpoint::Bulk;
  return {{0x01, kBulk, 64},          {kStatusEndpoint, kBulk, 64},  {0x02, kBulk, 64},
          {kDataEndpoint, kBulk, 64}, {kCommandEndpoint, kBulk, 64}, {kReplyEndpoint, kBulk, 64}};
}

UsbResult SimFx2Adapter::SetAlternateSetting(uint8_t alternateSetting) {
  return alternateSetting == 0 ? UsbResult::Ok : UsbResult::NotFound;
}

UsbResult SimFx2Adapter::VendorRequest(UsbDirection direction, uint8_t request, uint16_t value, uint16_t index,
                                       uint8_t* data, uint16_t length, size_t* transferred) {
  if (direction == UsbDirection::Out) LogVendorRequest(request, value, index, data, length);
  // Every OUT request is logged, even refused ones. Only the load request with index 0 is
  // answered; all others stall.
  if (request != kAnchorLoadRequest || index != 0) return UsbResult::Pipe;
  if (direction == UsbDirection::Out && value == kCpuControlRegister) {
    if (length < 1) return UsbResult::Pipe;
    // Bit 0 set holds the CPU and stops running firmware. Bit 0 cleared releases it only when it
    // was held; otherwise it is just acknowledged.
    if ((data[0] & 1) != 0) {
      cpuReset_ = true;
      if (firmwareRunning_) {
        firmwareRunning_ = false;
        protocol_.StopFirmware();
      }
    } else if (cpuReset_) {
      ReleaseCpu();
      // The release has already taken effect here, so the re-enumeration proceeds even though the
      // caller sees an I/O error.
      if (config_.startRequestFails) return UsbResult::Io;
    }
    *transferred = length;
    return UsbResult::Ok;
  }
  size_t address = value;
  // Transfers are clipped at the end of RAM. For example, with length 64 at the address 16 bytes
  // before the end, 16 bytes are copied and reads return zeros for the rest.
  size_t count = std::min<size_t>(length, ram_.size() > address ? ram_.size() - address : 0);
  if (direction == UsbDirection::Out) {
    std::memcpy(ram_.data() + address, data, count);
  } else {
    std::memset(data, 0, length);
    std::memcpy(data, ram_.data() + address, count);
  }
  *transferred = length;  // addresses beyond the RAM take and give nothing
  return UsbResult::Ok;
}

void SimFx2Adapter::ReleaseCpu() {
  cpuReset_ = false;
  std::optional<std::string> version = SimFirmwareImage::Fx2Version(ram_);
  // The CPU leaves reset but nothing starts and no re-enumeration happens.
  if (!version) return;  // no firmware it could run
  pendingVersion_ = *version;
  disconnectPending_ = true;
  reconnectAt_ = nowTick_ + config_.reenumerationDelayMs;
}

UsbResult SimFx2Adapter::BulkTransfer(uint8_t endpoint, uint8_t* data, size_t length, size_t* transferred) {
  *transferred = 0;
  UsbResult result = UsbResult::Ok;
  switch (endpoint) {
    case kCommandEndpoint:
      result = protocol_.WriteCommand(data, length);
      break;
    case 0x01:
    case 0x02:
      break;
    case kStatusEndpoint:
    case kDataEndpoint:
    case kReplyEndpoint: {
      // While the CPU is held, IN reads time out, and the bus makes the caller wait the full
      // time-out.
      if (cpuReset_) return UsbResult::Timeout;
      return ReadPacket(endpoint == kStatusEndpoint ? AdapterPipe::Status
                        : endpoint == kDataEndpoint ? AdapterPipe::Data
                                                    : AdapterPipe::Reply,
                        data, length, transferred);
    }
    default:
      return UsbResult::NotFound;
  }
  // Accepted OUT transfers report the whole length; the unused OUT endpoints 0x01 and 0x02 drop
  // their data.
  if (result == UsbResult::Ok) *transferred = length;
  return result;
}

}  // namespace quorvel
