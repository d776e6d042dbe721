/*
 * Models an adapter whose controller RAM is loaded over a vendor request, after which a loader
 * takes a second stage on a bulk pipe before the protocol firmware runs. VendorRequest reads and
 * writes ram_ and drives the CPU-control register. Releasing the CPU from reset checks stage 1 in
 * RAM and starts the loader. BulkTransfer feeds the firmware pipe into TakeStage2, which starts
 * protocol_ once a complete, valid stage 2 has arrived, and passes the command, status, data and
 * reply pipes on to protocol_ or ReadPacket. Every pipe exists only after alternate setting 1 is
 * selected.
 */
#include "sim/SimEzUsbAdapter.h"

#include <algorithm>
#include <cstring>

#include "sim/SimFirmwareImage.h"
#include "usb/AdapterUsbIds.h"

namespace quorvel {

SimEzUsbAdapter::SimEzUsbAdapter(SimUsbBus& usb, TlxBus& bus, std::string path, const SimEzUsbConfig& config)
    : SimUsbAdapter(usb, bus, std::move(path), config.adapter), config_(config), ram_(0x2000, 0) {
  // Preloaded firmware skips both load stages and selects setting 1, because the pipes exist only
  // there.
  if (config_.firmwareRunning) {
    alternateSetting_ = 1;
    firmwareRunning_ = true;
    protocol_.StartFirmware(config_.firmwareVersion);
  }
}

// Clears RAM and all loader state, so the next power-up must load both stages again.
void SimEzUsbAdapter::PowerDown() {
  std::fill(ram_.begin(), ram_.end(), 0);
  alternateSetting_ = 0;
  cpuReset_ = false;
  loaderRunning_ = false;
  firmwareRunning_ = false;
  stage2_.clear();
  protocol_.StopFirmware();
}

uint16_t SimEzUsbAdapter::VendorId() { return kMakerVendorId; }
uint16_t SimEzUsbAdapter::ProductId() { return kEzUsbProductId; }

// The outer index is the alternate setting number that Endpoints() uses as an index.
std::vector<std::vector<UsbEndpoint>> SimEzUsbAdapter::AlternateSettings() {
  constexpr uint8_t kBulk = UsbEndpoint::Bulk;
  return {{},
          {{0x81, kBulk, 64},
           {kDataEndpoint, kBulk, 64},
           {kCommandEndpoint, kBulk, 64},
           {kStatusEndpoint, kBulk, 64},
           {kFirmwareEndpoint, kBulk, 64},
           {kReplyEndpoint, kBulk, 64}}};
}

std::vector<UsbEndpoint> SimEzUsbAdapter::Endpoints() { return AlternateSettings()[alternateSetting_]; }

bool SimEzUsbAdapter::HasEndpoint(uint8_t endpoint) {
  for (const UsbEndpoint& e : Endpoints()) {
    if (e.address == endpoint) return true;
  }
  return false;
}

UsbResult SimEzUsbAdapter::SetAlternateSetting(uint8_t alternateSetting) {
  // Only 0 and 1 are accepted, which keeps the index used in Endpoints() in range.
  if (alternateSetting > 1) return UsbResult::NotFound;
  alternateSetting_ = alternateSetting;
  return UsbResult::Ok;
}

UsbResult SimEzUsbAdapter::VendorRequest(UsbDirection direction, uint8_t request, uint16_t value, uint16_t index,
                                         uint8_t* data, uint16_t length, size_t* transferred) {
  // Only OUT requests are logged, and they are logged before the check, so rejected requests
  // appear in the log as well.
  if (direction == UsbDirection::Out) LogVendorRequest(request, value, index, data, length);
  if (request != kAnchorLoadRequest || index != 0) return UsbResult::Pipe;
  *transferred = length;
  if (direction == UsbDirection::In) {
    // Zeroing first makes addresses beyond RAM, other than the port bytes, read as 0.
    std::memset(data, 0, length);
    for (size_t i = 0; i < length; ++i) {
      size_t address = size_t{value} + i;
      if (address == kPortRegister) {
        // Example: hexAddress 1 shifts to 0x10 and inverts to 0xEF, so the low four pins read as
        // 1.
        data[i] = static_cast<uint8_t>(~(protocol_.Settings().hexAddress << 4));
      } else if (address > kPortRegister && address < kPortRegister + 3u) {
        data[i] = 0xFF;
      } else if (address < ram_.size()) {
        data[i] = ram_[address];
      }
    }
    return UsbResult::Ok;
  }
  // Bit 0 set holds the CPU in reset and stops the loader and the firmware. Bit 0 clear releases
  // the CPU only if it was held, drops any partial stage 2 and starts the loader only if RAM holds
  // a valid stage 1.
  if (value == kCpuControlRegister) {
    if (length < 1) return UsbResult::Pipe;
    if ((data[0] & 1) != 0) {
      cpuReset_ = true;
      loaderRunning_ = false;
      if (firmwareRunning_) {
        firmwareRunning_ = false;
        protocol_.StopFirmware();
      }
    } else if (cpuReset_) {
      cpuReset_ = false;
      stage2_.clear();
      loaderRunning_ = SimFirmwareImage::EzUsbStage1Valid(ram_);
    }
    return UsbResult::Ok;
  }
  // Writes are clipped at the end of RAM. Example: value 0x1FF0 with 64 bytes copies 16. A start
  // at or past 0x2000 copies nothing but still reports Ok.
  size_t count = value < ram_.size() ? std::min<size_t>(length, ram_.size() - value) : 0;
  std::memcpy(ram_.data() + value, data, count);
  return UsbResult::Ok;
}

UsbResult SimEzUsbAdapter::TakeStage2(const uint8_t* data, size_t length) {
  SimPacket logged;
  logged.kind = SimPacket::Kind::FirmwarePipe;
  logged.bytes.assign(data, data + length);
  protocol_.LogPacket(std::move(logged));
  stage2_.insert(stage2_.end(), data, data + length);
  // The loader keeps collecting until at least a full stage 2 has arrived. After that it stops
  // whether the image is valid or not, so an invalid stage 2 needs another reset cycle.
  if (stage2_.size() < SimFirmwareImage::kEzUsbStage2Size) return UsbResult::Ok;
  loaderRunning_ = false;
  if (std::optional<std::string> version = SimFirmwareImage::EzUsbStage2Version(stage2_)) {
    firmwareRunning_ = true;
    protocol_.StartFirmware(*version);
  }
  stage2_.clear();
  return UsbResult::Ok;
}

UsbResult SimEzUsbAdapter::BulkTransfer(uint8_t endpoint, uint8_t* data, size_t length, size_t* transferred) {
  *transferred = 0;
  // In setting 0 every endpoint is NotFound.
  if (!HasEndpoint(endpoint)) return UsbResult::NotFound;
  UsbResult result = UsbResult::Ok;
  switch (endpoint) {
    case kCommandEndpoint:
      // Before the firmware runs, command packets time out as if nobody read them.
      if (!firmwareRunning_) return UsbResult::Timeout;  // nothing takes the packet
      result = protocol_.WriteCommand(data, length);
      break;
    case kFirmwareEndpoint:
      if (!loaderRunning_) return UsbResult::Timeout;
      // The fault switch is checked before the chunk is taken, so a failed chunk is never added to
      // stage 2.
      if (UsbResult fault = protocol_.CheckTransfer(AdapterPipe::Firmware, data); fault != UsbResult::Ok) {
        return fault;
      }
      result = TakeStage2(data, length);
      break;
    case kStatusEndpoint:
    case kDataEndpoint:
    case kReplyEndpoint: {
      // Reads return directly because ReadPacket sets *transferred itself.
      return ReadPacket(endpoint == kStatusEndpoint ? AdapterPipe::Status
                        : endpoint == kDataEndpoint ? AdapterPipe::Data
                                                    : AdapterPipe::Reply,
                        data, length, transferred);
    }
    default:
      return UsbResult::Timeout;  // pipe 0 never has anything
  }
  // A write reports its full length only when it succeeded.
  if (result == UsbResult::Ok) *transferred = length;
  return result;
}

}  // namespace quorvel
