/*
 * Drives an EZ-USB adapter through the EzUsbDevice held in device_. Open opens the device file
 * named in the descriptor, and each pipe method moves one kPacketSize packet on a fixed driver
 * pipe. CheckFirmware sends a version request as a probe and calls LoadFirmware when that write
 * fails, then asks again and reads the reply. LoadFirmware reads the image, holds the processor,
 * selects the alternate setting, downloads stage 1, releases the processor and streams the stage 2
 * packets, pausing between steps. ScanAdapters opens each device file in turn, reads its port
 * registers and builds a descriptor from the result.
 */
#include "device_link/adapters/ezusb/EzUsbInterface.h"
#include "device_link/core/EventCodes.h"

#include <algorithm>
#include <cstring>

#include "device_link/adapters/UsbBackend.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "usb/AdapterCommands.h"
#include "usb/AdapterUsbIds.h"

namespace quorvel {
namespace {

// Register written through the anchor load request to hold or release the processor.
constexpr uint16_t kCpuControlRegister = 0x7F92;
// Register read by ScanAdapters; only the first byte of its reply is used.
constexpr uint16_t kPortRegister = 0x7F99;
// Pauses of 50 ms between load steps, 100 ms for stage 1 to start after the release, and 50 ms
// between the version request and reading its reply.
constexpr uint32_t kLoadStepWaitMs = 50;
constexpr uint32_t kStage1StartWaitMs = 100;
constexpr uint32_t kReplyWaitMs = 50;

// Passes a UsbResult on as its numeric value; callers such as CheckFirmware treat 0 as success.
int32_t Failure(UsbResult result) { return static_cast<int32_t>(result); }

}  // namespace

EzUsbInterface::EzUsbInterface(std::string folder, const AdapterDescriptor& adapter, AdapterLogger& slotLogger)
    : TlxDevice(std::move(folder), adapter, slotLogger) {}

// The file closes before the base reports "Adapter released".
EzUsbInterface::~EzUsbInterface() { device_.reset(); }

bool EzUsbInterface::IsOpen() { return device_ != nullptr; }

EventCode EzUsbInterface::Open() {
  // Releases any earlier handle before the device file is opened again.
  device_.reset();
  // deviceName may fill its whole field with no terminating zero; the extra byte, left zero, ends
  // the copy as a string.
  char name[sizeof descriptor.deviceName + 1] = {};
  std::memcpy(name, descriptor.deviceName, sizeof descriptor.deviceName);
  // Every open failure becomes kInvalidUsbHandle; the UsbResult itself is not passed on.
  if (EzUsbDevice::Open(ActiveUsbBus(), name, &device_) != UsbResult::Ok) return kInvalidUsbHandle;
  return 0;
}

// ---- pipes -------------------------------------------------------------------

int32_t EzUsbInterface::ReadDataPipe(uint8_t* packet) {
  // Without an open device this returns the NoDevice code instead of calling the driver.
  return device_ ? Failure(device_->BulkRead(kDataPipe, packet, kPacketSize)) : Failure(UsbResult::NoDevice);
}

int32_t EzUsbInterface::ReadStatusPipe(uint8_t* packet) {
  return device_ ? Failure(device_->BulkRead(kStatusPipe, packet, kPacketSize)) : Failure(UsbResult::NoDevice);
}

int32_t EzUsbInterface::ReadCommandReply(uint8_t* packet) {
  return device_ ? Failure(device_->BulkRead(kReplyPipe, packet, kPacketSize)) : Failure(UsbResult::NoDevice);
}

int32_t EzUsbInterface::WriteCommandPipe(const uint8_t* packet) {
  return device_ ? Failure(device_->BulkWrite(kCommandPipe, packet, kPacketSize)) : Failure(UsbResult::NoDevice);
}

// ---- firmware ------------------------------------------------------------------

EventCode EzUsbInterface::SetTimestamp(bool) { return kNotSupportedByAdapter; }

EventCode EzUsbInterface::CheckFirmware() {
  // Only the first byte carries the command; the rest of the packet is zero.
  uint8_t probe[kPacketSize] = {kCommandReadFirmwareVersion};
  if (WriteCommandPipe(probe) != 0) {
    // Without firmware nothing takes the request.
    if (EventCode code = LoadFirmware(); code != 0) return code;
  }
  // The version request is written again whether or not the probe succeeded, and only this second
  // request's reply is read.
  uint8_t packet[kPacketSize] = {kCommandReadFirmwareVersion};
  if (WriteCommandPipe(packet) != 0) return kUsbCommunicationError;
  SystemClock().SleepMs(kReplyWaitMs);
  if (ReadCommandReply(packet) != 0) return kUsbCommunicationError;
  return TakeFirmwareVersion(packet, 2, 67, kEzUsbFirmwareTooOld);
}

EventCode EzUsbInterface::ReadFirmwareFile(std::vector<uint8_t>& image) {
  // With no folder set, a relative default path is used; otherwise ToSlashPath converts the
  // backslash path under the folder.
  std::string path = firmwareFolder.empty() ? std::string("./adapterFirmware/EzUSB/current.bix")
                                            : ToSlashPath(firmwareFolder + "\\EzUSB\\current.bix");
  // Only the first kImageSize bytes count: a longer file is cut, a shorter
  // one padded with zeros.
  std::string bytes;
  if (ReadFileStart(path, kImageSize, bytes) != FileRead::kOk) return kFirmwareFileDenied;
  // A failed read has already returned, so image is untouched on error. Example: a 0x1000-byte
  // file fills image[0..0x0FFF] and leaves the other 0x6C00 bytes zero.
  image.assign(kImageSize, 0);
  std::copy_n(bytes.begin(), std::min(bytes.size(), kImageSize), image.begin());
  return 0;
}

bool EzUsbInterface::WriteCpuControl(uint8_t value) {
  if (!device_) return false;
  EzUsbVendorRequest request{kAnchorLoadRequest, kCpuControlRegister, 0, 1, 0, value};
  return device_->VendorRequest(request, nullptr, 0) == UsbResult::Ok;
}

// Selects alternate setting 1 of interface 0, which the load does before the anchor download.
bool EzUsbInterface::SelectAlternateSetting() { return device_ && device_->SelectInterface(0, 1) == UsbResult::Ok; }

bool EzUsbInterface::AnchorDownload(const uint8_t* data, size_t length) {
  return device_ && device_->AnchorDownload(0, data, length) == UsbResult::Ok;
}

bool EzUsbInterface::WriteFirmwarePipe(const uint8_t* packet, size_t length) {
  return device_ && device_->BulkWrite(kFirmwarePipe, packet, length) == UsbResult::Ok;
}

EventCode EzUsbInterface::LoadFirmware() {
  Report(kAdapterFirmwareLoading);
  std::vector<uint8_t> image;
  if (EventCode code = ReadFirmwareFile(image); code != 0) return code;
  Clock& clock = SystemClock();
  // The processor is held before stage 1 is written into its RAM and released before stage 2,
  // which the running stage 1 takes.
  if (!WriteCpuControl(1)) return kUsbCommunicationError;
  clock.SleepMs(kLoadStepWaitMs);
  if (!SelectAlternateSetting()) return kUsbCommunicationError;
  clock.SleepMs(kLoadStepWaitMs);
  // Stage 1 is the first kStage1Size (0x1B40) bytes of the image.
  if (!AnchorDownload(image.data(), kStage1Size)) return kUsbCommunicationError;
  clock.SleepMs(kLoadStepWaitMs);
  if (!WriteCpuControl(0)) return kUsbCommunicationError;
  clock.SleepMs(kStage1StartWaitMs);
  // The first failed packet stops the load; packets already sent stay sent.
  for (size_t k = 0; k < kStage2Packets; ++k) {
    if (!WriteFirmwarePipe(image.data() + kStage2Offset + k * kPacketSize, kPacketSize)) {
      return kUsbCommunicationError;
    }
  }
  return 0;
}

// ---- scan ----------------------------------------------------------------------

int32_t EzUsbInterface::HexAddressFromPort(uint8_t port) { return (~int32_t{port} >> 4) & 0xF; }

void EzUsbInterface::ScanAdapters(std::vector<AdapterDescriptor>& list) {
  UsbBus& bus = ActiveUsbBus();
  // Every device-file number is tried. Numbers that do not open are skipped, so the list can have
  // gaps, and each descriptor keeps its own number.
  for (int n = 0; n < EzUsbDevice::kMaxDevices; ++n) {
    std::string name = EzUsbDevice::DeviceName(n);
    std::unique_ptr<EzUsbDevice> device;
    if (EzUsbDevice::Open(bus, name, &device) != UsbResult::Ok) continue;
    // Receives the reply to the port register request; only ports[0] is used.
    uint8_t ports[20] = {};
    EzUsbVendorRequest request{kAnchorLoadRequest, kPortRegister, 0, 3, 1, 0};
    UsbResult result = device->VendorRequest(request, ports, sizeof ports);
    // The device is closed right after the request, so the scan keeps no adapter open.
    device.reset();
    if (result != UsbResult::Ok) continue;
    AdapterDescriptor adapter{};
    adapter.usbNumber = n;
    // Example: ports[0] = 0xA5 inverts to 0xFFFFFF5A, shifts right by four to 0xFFFFFFF5 and masks
    // to 5.
    adapter.hexAddress = HexAddressFromPort(ports[0]);
    adapter.adapterType = QVL_ADAPTER_EZUSB;
    std::memcpy(adapter.deviceName, name.data(), name.size());  // at most 12 characters: the zero stays
    list.push_back(adapter);
  }
}

}  // namespace quorvel
