#include "device_link/adapters/cyusb/CyUsbInterface.h"
#include "device_link/core/EventCodes.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "device_link/adapters/ScannedAdapters.h"
#include "device_link/adapters/UsbBackend.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "usb/AdapterCommands.h"
#include "usb/AdapterUsbIds.h"

namespace quorvel {
namespace {

constexpr int kEndpointCount = 7;
constexpr uint16_t kCpuControlRegister = 0xE600;
constexpr size_t kLoadBlockSize = 1024;
constexpr size_t kMaxImageSize = 0x10000;  // addresses 0x0000 to 0xFFFF
constexpr uint32_t kReenumerationWaitMs = 5000;
constexpr uint32_t kScanReplyWaitMs = 100;
constexpr uint32_t kCommandWaitMs = 50;

bool IsAdapterProduct(uint16_t productId) {
  return productId == kFx2ProductIdWithoutFirmware || productId == kFx2ProductIdWithFirmware;
}

// One command on an open device during the scan; the reply is read after
// the adapter's 100 ms, into `packet`.
bool ScanCommand(std::vector<CyUsbEndpoint*>& endpoints, uint8_t code, uint8_t parameter, uint8_t* packet,
                 bool withReply) {
  uint8_t command[TlxDevice::kPacketSize] = {code, parameter};
  size_t length = TlxDevice::kPacketSize;
  if (!endpoints[5]->Transfer(command, length)) return false;
  if (!withReply) return true;
  SystemClock().SleepMs(kScanReplyWaitMs);
  length = TlxDevice::kPacketSize;
  return endpoints[2]->Transfer(packet, length);
}

}  // namespace

CyUsbInterface::CyUsbInterface(std::string firmwareFolder, const AdapterDescriptor& adapter, AdapterLogger& slotLogger)
    : TlxDevice(std::move(firmwareFolder), adapter, slotLogger) {}

CyUsbInterface::~CyUsbInterface() { CloseDevice(); }

std::mutex& CyUsbInterface::CyUsbLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: workers may outlive statics
  return *lock;
}

bool CyUsbInterface::IsOpen() { return device_ != nullptr; }

void CyUsbInterface::CloseDevice() {
  endpoints_.clear();
  device_.reset();
}

// ---- pipes -------------------------------------------------------------------

int32_t CyUsbInterface::Transfer(Pipe pipe, uint8_t* packet) {
  if (device_ == nullptr || endpoints_.size() != 6) return 1;
  size_t length = kPacketSize;
  return endpoints_[pipe]->Transfer(packet, length) ? 0 : 1;
}

int32_t CyUsbInterface::ReadDataPipe(uint8_t* packet) { return Transfer(kDataPipe, packet); }
int32_t CyUsbInterface::ReadStatusPipe(uint8_t* packet) { return Transfer(kStatusPipe, packet); }
int32_t CyUsbInterface::ReadCommandReply(uint8_t* packet) { return Transfer(kReplyPipe, packet); }

int32_t CyUsbInterface::WriteCommandPipe(const uint8_t* packet) {
  uint8_t copy[kPacketSize];
  std::memcpy(copy, packet, kPacketSize);
  return Transfer(kCommandPipe, copy);
}

bool CyUsbInterface::ReadAdapterStatus(AdapterStatus& status) {
  if (device_ == nullptr || !device_->IsOpen()) return false;
  return TlxDevice::ReadAdapterStatus(status);
}

// ---- endpoints and opening -----------------------------------------------------

EventCode CyUsbInterface::SelectBulkEndpoints(CyUsbDevice* device, std::vector<CyUsbEndpoint*>& endpoints) {
  endpoints.clear();
  if (device == nullptr) return kNullPointer;
  if (device->EndpointCount() != kEndpointCount) return kCyApiError;
  std::vector<CyUsbEndpoint*> in;
  std::vector<CyUsbEndpoint*> out;
  for (int i = 1; i < kEndpointCount; ++i) {
    CyUsbEndpoint* endpoint = device->Endpoint(i);
    if (!endpoint->IsBulk()) continue;
    endpoint->SetTimeoutMs(kUsbTimeoutMs);
    (endpoint->IsIn() ? in : out).push_back(endpoint);
  }
  if (in.size() + out.size() != 6) return kCyApiError;
  endpoints = in;
  endpoints.insert(endpoints.end(), out.begin(), out.end());
  return 0;
}

EventCode CyUsbInterface::OpenDevice() {
  device_ = std::make_unique<CyUsbDevice>(ActiveUsbBus());
  if (!device_->Open(descriptor.deviceIndex) || SelectBulkEndpoints(device_.get(), endpoints_) != 0) {
    CloseDevice();
    return kInvalidUsbHandle;
  }
  return 0;
}

EventCode CyUsbInterface::Open() {
  std::lock_guard<std::mutex> guard(CyUsbLock());
  // Another slot's firmware load may have moved the adapter to another
  // device number since this one was selected.
  if (auto listed = ScannedAdapters::Instance().FindCyUsb(descriptor.usbNumber)) SetDescriptor(*listed);
  return OpenDevice();
}

EventCode CyUsbInterface::SetTimestamp(bool on) {
  uint8_t packet[kPacketSize] = {kCommandSetTimestamp, static_cast<uint8_t>(on ? 1 : 0)};
  if (WriteCommandPipe(packet) != 0) return kUsbCommunicationError;
  SystemClock().SleepMs(kCommandWaitMs);
  timestampEnabled = on ? 1 : 0;
  Report(on ? kTimestampEnabled : kTimestampDisabled);
  return 0;
}

EventCode CyUsbInterface::CheckFirmware() {
  if (device_ != nullptr && device_->ProductId() == kFx2ProductIdWithoutFirmware) {
    if (EventCode code = LoadFirmware(); code != 0) return code;
  }
  uint8_t packet[kPacketSize] = {kCommandReadFirmwareVersion};
  if (EventCode code = CommandWithReply(packet); code != 0) return code;
  return TakeFirmwareVersion(packet, 3, 24, kCyUsbFirmwareTooOld);
}

// ---- firmware ------------------------------------------------------------------

EventCode CyUsbInterface::ReadFirmwareFile(std::vector<uint8_t>& image) {
  std::string path = firmwareFolder.empty() ? std::string("./adapterFirmware/CyUSB/current.bin")
                                            : ToSlashPath(firmwareFolder) + "/CyUSB/current.bin";
  // The image goes to RAM addresses that travel as 16-bit request values:
  // a larger file cannot be loaded and is refused, not read whole.
  std::string bytes;
  if (ReadWholeFile(path, kMaxImageSize, bytes) != FileRead::kOk) return kFirmwareFileDenied;
  image.assign(bytes.begin(), bytes.end());
  return 0;
}

bool CyUsbInterface::WriteCpuControl(uint8_t value) {
  if (device_ == nullptr) return false;
  size_t length = 1;
  return device_->VendorRequest(UsbDirection::Out, kAnchorLoadRequest, kCpuControlRegister, 0, &value, length);
}

EventCode CyUsbInterface::LoadFirmware() {
  // Reported before the lock is taken: the client's callback runs here and
  // may select another slot, whose worker would wait for the lock to open
  // its adapter while the selection waits for that worker.
  Report(kAdapterFirmwareLoading);
  std::lock_guard<std::mutex> guard(CyUsbLock());
  std::vector<uint8_t> image;
  if (EventCode code = ReadFirmwareFile(image); code != 0) return code;
  if (!WriteCpuControl(1)) return kUsbCommunicationError;
  for (size_t offset = 0; offset < image.size(); offset += kLoadBlockSize) {
    size_t length = std::min(kLoadBlockSize, image.size() - offset);
    if (!device_->VendorRequest(UsbDirection::Out, kAnchorLoadRequest, static_cast<uint16_t>(offset), 0,
                                image.data() + offset, length)) {
      return kUsbCommunicationError;
    }
  }
  // The adapter may drop off the bus to re-enumerate before it completes the
  // request that starts its firmware; the request then fails although the
  // firmware runs. Whether it does shows when the adapter comes back.
  WriteCpuControl(0);
  CloseDevice();
  int32_t usbNumber = descriptor.usbNumber;
  SystemClock().SleepMs(kReenumerationWaitMs);
  std::vector<AdapterDescriptor> rescanned;
  ScanAdapters(rescanned);
  ScannedAdapters::Instance().UpdateCyUsb(rescanned);
  auto found = std::find_if(rescanned.begin(), rescanned.end(),
                            [&](const AdapterDescriptor& d) { return d.usbNumber == usbNumber; });
  if (found == rescanned.end()) return kDriverMissing;
  SetDescriptor(*found);
  return OpenDevice();
}

// ---- scan ----------------------------------------------------------------------

void CyUsbInterface::ScanAdapters(std::vector<AdapterDescriptor>& list) {
  CyUsbDevice device(ActiveUsbBus());
  int count = device.DeviceCount();
  std::vector<AdapterDescriptor> kept;
  std::set<int> used;
  // A device that does not open (held by a slot or by another program) may
  // be an adapter whose stored number nobody could read; handing out numbers
  // then could give a second adapter the same one for good.
  bool numbersUnknown = false;
  for (int d = 0; d < count; ++d) {
    AdapterDescriptor adapter{};
    adapter.usbNumber = -1;
    adapter.adapterType = QVL_ADAPTER_CYUSB;
    adapter.deviceIndex = static_cast<uint8_t>(d);
    std::vector<CyUsbEndpoint*> endpoints;
    if (!device.Open(d)) {
      numbersUnknown = true;
      continue;
    }
    if (SelectBulkEndpoints(&device, endpoints) != 0 || device.VendorId() != kMakerVendorId ||
        !IsAdapterProduct(device.ProductId())) {
      device.Close();
      continue;
    }
    uint8_t reply[kPacketSize] = {};
    if (!ScanCommand(endpoints, kCommandReadHexAddress, 0, reply, true)) {
      device.Close();
      continue;
    }
    adapter.hexAddress = reply[0];
    if (!ScanCommand(endpoints, kCommandReadUsbNumber, 0, reply, true)) {
      device.Close();
      continue;
    }
    if (reply[0] != 0 && reply[0] != 0xFF) {
      adapter.usbNumber = reply[0] - 1;
      used.insert(reply[0]);
    }
    device.Close();
    kept.push_back(adapter);
  }
  for (AdapterDescriptor& adapter : kept) {
    if (adapter.usbNumber != -1 || numbersUnknown) continue;
    int n = 1;
    while (used.count(n) != 0) ++n;
    std::vector<CyUsbEndpoint*> endpoints;
    if (device.Open(adapter.deviceIndex) && SelectBulkEndpoints(&device, endpoints) == 0 &&
        ScanCommand(endpoints, kCommandStoreUsbNumber, static_cast<uint8_t>(n), nullptr, false)) {
      adapter.usbNumber = n - 1;
      used.insert(n);
    }
    device.Close();
  }
  for (const AdapterDescriptor& adapter : kept) {
    if (adapter.usbNumber != -1) list.push_back(adapter);
  }
}

}  // namespace quorvel
