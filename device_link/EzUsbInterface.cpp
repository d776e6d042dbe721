/*
 * Drives the EZ-USB adapter through one EzUsbDevice that Open keeps only when the named device
 * file opens; every pipe and firmware step fails, or returns 1, while there is none. CheckFirmware
 * sends a version request, and a failed write triggers LoadFirmware: CPU held, stage 1
 * anchor-downloaded, CPU released, stage 2 streamed over the firmware pipe. The reported version
 * must be at least 2.67. ScanAdapters probes each device number and appends those that answer.
 */
#include "device_link/EzUsbInterface.h"

#include <cstring>
#include <fstream>

#include "platform/Clock.h"
#include "usb/AdapterUsbIds.h"

namespace quorvel {
namespace {

constexpr EventCode kInvalidUsbHandle = 100900;
constexpr EventCode kFirmwareFileDenied = 100902;
constexpr EventCode kUsbCommunicationError = 100907;
constexpr EventCode kNotSupported = 100910;
constexpr EventCode kFirmwareTooOld = 100114;

constexpr uint32_t kDataPipe = 1;
constexpr uint32_t kCommandPipe = 2;
constexpr uint32_t kStatusPipe = 3;
constexpr uint32_t kFirmwarePipe = 4;
constexpr uint32_t kReplyPipe = 5;

constexpr uint8_t kLoadRequest = 0xA0;
constexpr uint16_t kCpuControlRegister = 0x7F92;
constexpr uint16_t kPortRegister = 0x7F99;

constexpr size_t kImageSize = 0x7C00;
constexpr size_t kStage1Size = 0x1B40;
constexpr size_t kStage2Offset = 0x2000;
constexpr size_t kStage2Packets = 365;

// Ok becomes 0 and any other result its numeric value, the convention of the pipe methods.
int32_t Result(UsbResult result) { return result == UsbResult::Ok ? 0 : static_cast<int32_t>(result); }

// Leading digits are the major number, exactly one character is skipped, then digits form the
// minor number: "2.67" gives {2, 67}, "2" gives {2, 0}, and "v2.67" gives {0, 2}.
std::pair<int, int> ParseVersion(const std::string& text) {
  size_t i = 0;
  int major = 0;
  int minor = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') major = major * 10 + (text[i++] - '0');
  ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') minor = minor * 10 + (text[i++] - '0');
  return {major, minor};
}

}  // namespace

EzUsbInterface::EzUsbInterface(std::string firmwareFolder, const AdapterDescriptor& adapter, AdapterLogger& slotLogger)
    : TlxDevice(std::move(firmwareFolder), adapter, slotLogger) {}

EzUsbInterface::~EzUsbInterface() { device_.reset(); }

bool EzUsbInterface::IsOpen() { return device_ != nullptr; }

EventCode EzUsbInterface::Open() {
  auto device = std::make_unique<EzUsbDevice>(ActiveUsbBus());
  // One byte longer than the field and zero-filled, so a name that fills deviceName completely
  // still ends in a terminator.
  char name[sizeof descriptor.deviceName + 1] = {};
  std::memcpy(name, descriptor.deviceName, sizeof descriptor.deviceName);
  if (device->Open(name) != UsbResult::Ok) return kInvalidUsbHandle;
  device_ = std::move(device);
  return 0;
}

// ---- pipes -------------------------------------------------------------------

int32_t EzUsbInterface::ReadDataPipe(uint8_t* packet) {
  return device_ ? Result(device_->BulkRead(kDataPipe, packet, kPacketSize)) : 1;
}

int32_t EzUsbInterface::ReadStatusPipe(uint8_t* packet) {
  return device_ ? Result(device_->BulkRead(kStatusPipe, packet, kPacketSize)) : 1;
}

int32_t EzUsbInterface::ReadCommandReply(uint8_t* packet) {
  return device_ ? Result(device_->BulkRead(kReplyPipe, packet, kPacketSize)) : 1;
}

int32_t EzUsbInterface::WriteCommandPipe(const uint8_t* packet) {
  return device_ ? Result(device_->BulkWrite(kCommandPipe, packet, kPacketSize)) : 1;
}

// ---- firmware ------------------------------------------------------------------

EventCode EzUsbInterface::CheckFirmware() {
  // Only the first byte is set; the rest of the request is zero.
  uint8_t packet[kPacketSize] = {0xF0};
  // A failed write is taken as an adapter without firmware; after a successful load the request
  // goes through CommandWithReply, and the version is read from packet afterwards.
  if (WriteCommandPipe(packet) != 0) {
    if (EventCode code = LoadFirmware(); code != 0) return code;
  }
  if (EventCode code = CommandWithReply(packet); code != 0) return code;
  // At most six characters, so a reply with no terminator in its first six bytes still gives a
  // bounded string.
  std::string version(reinterpret_cast<const char*>(packet), strnlen(reinterpret_cast<const char*>(packet), 6));
  SetFirmwareVersion(version);
  auto [major, minor] = ParseVersion(version);
  // For example 2.66 is refused, while 2.67 and 3.0 pass.
  if (major < 2 || (major == 2 && minor < 67)) return kFirmwareTooOld;
  return 0;
}

EventCode EzUsbInterface::SetTimestamp(bool) { return kNotSupported; }

EventCode EzUsbInterface::ReadFirmwareFile(std::vector<uint8_t>& image) {
  std::string path = firmwareFolder.empty() ? std::string("./adapterFirmware/EzUSB/current.bix")
                                            : firmwareFolder + "/EzUSB/current.bix";
  // Zero-filled to the full image size before the file is opened, so bytes the file does not
  // supply read as zero.
  image.assign(kImageSize, 0);
  std::ifstream in(path, std::ios::binary);
  if (!in) return kFirmwareFileDenied;
  in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(kImageSize));
  return 0;
}

// LoadFirmware writes 1 before the stage 1 download and 0 after it, so stage 1 goes into RAM while
// the CPU is held.
bool EzUsbInterface::WriteCpuControl(uint8_t value) {
  if (!device_) return false;
  EzUsbVendorRequest request;
  request.request = kLoadRequest;
  request.value = kCpuControlRegister;
  request.length = 1;
  request.direction = 0;
  request.data = value;
  return device_->VendorRequest(request, nullptr) == UsbResult::Ok;
}

bool EzUsbInterface::SelectAlternateSetting() {
  return device_ && device_->SelectInterface(0, 1) == UsbResult::Ok;
}

bool EzUsbInterface::AnchorDownload(const std::vector<uint8_t>& bytes) {
  return device_ && device_->AnchorDownload(0, bytes.data(), bytes.size()) == UsbResult::Ok;
}

bool EzUsbInterface::WriteFirmwarePipe(const uint8_t* packet) {
  return device_ && device_->BulkWrite(kFirmwarePipe, packet, kPacketSize) == UsbResult::Ok;
}

EventCode EzUsbInterface::LoadFirmware() {
  Report(300002);
  std::vector<uint8_t> image;
  if (EventCode code = ReadFirmwareFile(image); code != 0) return code;
  Clock& clock = SystemClock();
  if (!WriteCpuControl(1)) return kUsbCommunicationError;
  clock.SleepMs(50);
  if (!SelectAlternateSetting()) return kUsbCommunicationError;
  clock.SleepMs(50);
  if (!AnchorDownload(std::vector<uint8_t>(image.begin(), image.begin() + kStage1Size))) {
    return kUsbCommunicationError;
  }
  clock.SleepMs(50);
  if (!WriteCpuControl(0)) return kUsbCommunicationError;
  clock.SleepMs(100);
  // Stage 2 is kStage2Packets consecutive packets from kStage2Offset; the first failed write ends
  // the load with no retry.
  for (size_t k = 0; k < kStage2Packets; ++k) {
    if (!WriteFirmwarePipe(image.data() + kStage2Offset + k * kPacketSize)) return kUsbCommunicationError;
  }
  return 0;
}

// ---- scan ----------------------------------------------------------------------

void EzUsbInterface::ScanAdapters(std::vector<AdapterDescriptor>& list) {
  // Numbers that fail to open or answer are skipped, so usbNumber is the device file's number, not
  // the list position.
  for (int n = 0; n < kEzUsbMaxDevices; ++n) {
    EzUsbDevice device(ActiveUsbBus());
    std::string name = EzUsbDevice::DeviceName(n);
    if (device.Open(name) != UsbResult::Ok) continue;
    EzUsbVendorRequest request;
    request.request = kLoadRequest;
    request.value = kPortRegister;
    request.length = 3;
    request.direction = 1;
    uint8_t port[20] = {};
    UsbResult result = device.VendorRequest(request, port);
    device.Close();
    if (result != UsbResult::Ok) continue;
    AdapterDescriptor adapter{};
    adapter.usbNumber = n;
    // Upper four bits of the inverted port byte: port[0] 0x5A inverts to 0xA5, giving HEX address
    // 10.
    adapter.hexAddress = (static_cast<uint8_t>(~port[0]) >> 4) & 0xF;
    adapter.adapterType = QVL_ADAPTER_EZUSB;
    // A name as long as the field or longer is cut without a terminator, which Open's extra byte
    // covers.
    std::memcpy(adapter.deviceName, name.c_str(), std::min(name.size() + 1, sizeof adapter.deviceName));
    list.push_back(adapter);
  }
}

}  // namespace quorvel
