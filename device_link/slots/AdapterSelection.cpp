#include "device_link/slots/AdapterSelection.h"
#include "device_link/core/EventCodes.h"

#include <array>
#include <mutex>
#include <optional>

#include "device_link/adapters/AdapterLock.h"
#include "device_link/adapters/ScannedAdapters.h"
#include "device_link/adapters/cyusb/CyUsbInterface.h"
#include "device_link/adapters/ezusb/EzUsbInterface.h"
#include "device_link/core/ClientCall.h"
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
// stopped: a worker's callback may select for another slot. Taken after a
// slot's Selection, never before one; while it is held no slot lock is
// waited for (a worker may hold its own while a callback selects).
std::mutex& SelectionLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed
  return *lock;
}

// Another slot has this adapter selected; its adapter object may not be
// opened yet.
bool SelectedByAnotherSlot(const LibraryState::Use& use, int32_t slot, const AdapterDescriptor& wanted,
                           int32_t adapterType) {
  for (int32_t i = 0; i < use.Count(); ++i) {
    AdapterDriver* other = use.Driver(i);
    if (i == slot || !other->HasAdapter()) continue;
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

EventCode SelectListedAdapter(AdapterDriver& driver, const AdapterDriver::Selection& held,
                              const AdapterDescriptor& adapter, bool force) {
  if (!ClaimAdapterLock(adapter, force)) return QVL_ADAPTER_LOCKED;
  Selected().Set(driver.DriverIndex(), adapter);
  driver.StartAdapter(held, CreateAdapterInterface(driver.FirmwareFolder(), adapter, driver.Logger()));
  return QVL_OK;
}

namespace {

// SelectHeld's answer to a callback that would have to wait; 100500 to the
// client, unreported.
constexpr EventCode kRefusedInCallback = -1;

// The guards of a selection, in their order: 0 or the code to report.
EventCode Refusal(AdapterDriver& driver, int32_t adapterAddress) {
  if ((driver.RecordingStatus() & 0xFFFF) != 0) return kCannotSwitchWhileRecording;
  if ((driver.SoftwareDownloadStatus() & 0xFFFF) != 0) return kCannotSwitchWhileDownloading;
  if (adapterAddress < -1 || adapterAddress > 255) return QVL_OUT_OF_RANGE;
  return QVL_OK;
}

// The selection under the slot's Selection: guards, release, and the new
// adapter. Reports nothing.
EventCode SelectHeld(const LibraryState::Use& use, AdapterDriver& driver, const AdapterDriver::Selection& held,
                     int32_t adapterType, int32_t adapterAddress, bool force, bool inCallback) {
  if (EventCode refusal = Refusal(driver, adapterAddress); refusal != QVL_OK) return refusal;
  // Switching a slot whose worker runs means joining that worker, which may
  // itself be waiting in a callback: a callback never waits for it.
  if (inCallback && driver.WorkerRunning()) return kRefusedInCallback;
  // From here on the slot's adapter is gone, also when the selection fails.
  driver.StopAdapter(held);
  if (adapterAddress == -1) return QVL_OK;

  std::lock_guard<std::mutex> guard(SelectionLock());
  AdapterDescriptor adapter{};
  EventCode failure = FindListedAdapter(ScannedAdapters::Instance().List(), adapterType, adapterAddress, &adapter);
  if (failure == QVL_OK && SelectedByAnotherSlot(use, driver.DriverIndex(), adapter, adapterType))
    failure = kAdapterInUse;
  if (failure != QVL_OK) return failure;
  return SelectListedAdapter(driver, held, adapter, force);
}

}  // namespace

EventCode SelectAdapter(int32_t driverIndex, int32_t adapterType, int32_t adapterAddress, int32_t force) {
  LibraryState::Use use;
  AdapterDriver* driver = use.Driver(driverIndex);
  // A callback on the slot's own worker cannot switch its adapter: the
  // release would wait for the very thread it runs on.
  if (driver == nullptr || driver->OnWorkerThread()) return QVL_INVALID_ADAPTER_THREAD_INDEX;
  EventCode result = QVL_OK;
  {
    // A client's thread waits for another selection of the slot. A callback
    // never waits for another thread: the thread below it may hold another
    // slot's selection, or be a worker that such a selection joins, so any
    // wait could close a circle. So from a callback a slot whose selection
    // runs (on another thread, or on this one below the callback) is
    // refused, and so is one whose worker runs (after the guards, which
    // refuse a switch while the slot records or downloads as ever). It is
    // refused too while the slots are torn down, when no worker may start.
    const bool inCallback = ClientCall::Running();
    AdapterDriver::Selection held(*driver, !inCallback);
    if (!held.Held() || Library().TearingDown()) return QVL_INVALID_ADAPTER_THREAD_INDEX;
    result = SelectHeld(use, *driver, held, adapterType, adapterAddress, (force & 0xFF) != 0, inCallback);
  }
  if (result == kRefusedInCallback) return QVL_INVALID_ADAPTER_THREAD_INDEX;
  // Reported without the slot held: the client's callback may select again.
  if (result == QVL_OUT_OF_RANGE) return driver->ReportOutOfRange(kExport, "adapterAddress", adapterAddress);
  if (result == QVL_OK || result == QVL_ADAPTER_LOCKED) return result;
  return driver->Report(result, kExport);
}

}  // namespace quorvel
