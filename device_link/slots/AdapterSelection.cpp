#include "device_link/slots/AdapterSelection.h"
#include "device_link/core/EventCodes.h"

#include <array>
#include <mutex>
#include <optional>

#include "device_link/adapters/AdapterLock.h"
#include "device_link/adapters/ScannedAdapters.h"
#include "device_link/adapters/cyusb/CyUsbInterface.h"
#include "device_link/adapters/ezusb/EzUsbInterface.h"
#include "device_link/slots/AdapterDriver.h"
#include "device_link/slots/Library.h"

namespace quorvel {
namespace {

constexpr const char* kExport = "SelectAdapter";

// The adapter each slot was last given, as it was selected.
class SelectedAdapters {
 public:
  void Set(int32_t slot, const AdapterDescriptor& adapter) {
    std::lock_guard<std::mutex> guard(lock_);
    if (Valid(slot)) selected_[static_cast<size_t>(slot)] = adapter;
  }
  std::optional<AdapterDescriptor> Get(int32_t slot) {
    std::lock_guard<std::mutex> guard(lock_);
    return Valid(slot) ? selected_[static_cast<size_t>(slot)] : std::nullopt;
  }

 private:
  static bool Valid(int32_t slot) { return slot >= 0 && slot < LibraryState::kMaxDrivers; }

  std::mutex lock_;
  std::array<std::optional<AdapterDescriptor>, LibraryState::kMaxDrivers> selected_;
};

SelectedAdapters& Selected() {
  static SelectedAdapters* selected = new SelectedAdapters;  // never destroyed
  return *selected;
}

// Makes the in-process check and the hand-over to the slot one step, so two
// threads never give one adapter to two slots. Not held while a worker is
// stopped: a worker's callback may select for another slot.
std::mutex& SelectionLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed
  return *lock;
}

// Another slot has this adapter selected; its adapter object may not be
// opened yet.
bool SelectedByAnotherSlot(int32_t slot, const AdapterDescriptor& wanted, int32_t adapterType) {
  int32_t count = Library().DriverCount();
  for (int32_t i = 0; i < count; ++i) {
    AdapterDriver* other = Library().Driver(i);
    if (i == slot || other == nullptr) continue;
    bool hasAdapter = false;
    other->WithDevice([&](TlxDevice* device) { hasAdapter = device != nullptr; });
    if (!hasAdapter) continue;
    std::optional<AdapterDescriptor> selected = Selected().Get(i);
    if (selected && SameAdapter(wanted, *selected, adapterType)) return true;
  }
  return false;
}

}  // namespace

EventCode FindListedAdapter(const std::vector<AdapterDescriptor>& list, int32_t adapterType, int32_t adapterAddress,
                            AdapterDescriptor* found) {
  if (adapterType != QVL_ADAPTER_BY_HEX_ADDRESS) {
    for (const auto& adapter : list) {
      if (adapter.adapterType == adapterType && adapter.usbNumber == adapterAddress) {
        *found = adapter;
        return QVL_OK;
      }
    }
    return kUnknownUsbAddress;
  }
  int matches = 0;
  for (const auto& adapter : list) {
    if (adapter.hexAddress != adapterAddress) continue;
    if (++matches > 1) return kAmbiguousHexAddress;
    *found = adapter;
  }
  return matches == 1 ? QVL_OK : kUnknownHexAddress;
}

bool SameAdapter(const AdapterDescriptor& wanted, const AdapterDescriptor& other, int32_t adapterType) {
  if (adapterType == QVL_ADAPTER_BY_HEX_ADDRESS) return other.hexAddress == wanted.hexAddress;
  return other.adapterType == wanted.adapterType && other.usbNumber == wanted.usbNumber;
}

std::unique_ptr<TlxDevice> CreateAdapterInterface(const std::string& firmwareFolder, const AdapterDescriptor& adapter,
                                                  AdapterLogger& logger) {
  if (adapter.adapterType == QVL_ADAPTER_EZUSB) {
    return std::make_unique<EzUsbInterface>(firmwareFolder, adapter, logger);
  }
  return std::make_unique<CyUsbInterface>(firmwareFolder, adapter, logger);
}

EventCode SelectListedAdapter(AdapterDriver& driver, const AdapterDescriptor& adapter, bool force) {
  if (!ClaimAdapterLock(adapter, force)) return QVL_ADAPTER_LOCKED;
  Selected().Set(driver.DriverIndex(), adapter);
  driver.StartAdapter(CreateAdapterInterface(driver.FirmwareFolder(), adapter, driver.Logger()));
  return QVL_OK;
}

EventCode SelectAdapter(int32_t driverIndex, int32_t adapterType, int32_t adapterAddress, int32_t force) {
  AdapterDriver* driver = Library().Driver(driverIndex);
  // A callback on the slot's own worker cannot switch its adapter: the
  // release would wait for the very thread it runs on.
  if (driver == nullptr || driver->OnWorkerThread()) return QVL_INVALID_ADAPTER_THREAD_INDEX;
  if ((driver->RecordingStatus() & 0xFFFF) != 0) return driver->Report(kCannotSwitchWhileRecording, kExport);
  if ((driver->SoftwareDownloadStatus() & 0xFFFF) != 0) {
    return driver->Report(kCannotSwitchWhileDownloading, kExport);
  }
  if (adapterAddress < -1 || adapterAddress > 255) {
    return driver->ReportOutOfRange(kExport, "adapterAddress", adapterAddress);
  }
  // From here on the slot's adapter is gone, also when the selection fails.
  driver->StopAdapter();
  if (adapterAddress == -1) return QVL_OK;

  EventCode failure = QVL_OK;
  {
    std::lock_guard<std::mutex> guard(SelectionLock());
    AdapterDescriptor adapter{};
    failure = FindListedAdapter(ScannedAdapters::Instance().List(), adapterType, adapterAddress, &adapter);
    if (failure == QVL_OK && SelectedByAnotherSlot(driverIndex, adapter, adapterType)) failure = kAdapterInUse;
    if (failure == QVL_OK) return SelectListedAdapter(*driver, adapter, (force & 0xFF) != 0);
  }
  // Reported without the lock: the client's callback may select again.
  return driver->Report(failure, kExport);
}

}  // namespace quorvel
