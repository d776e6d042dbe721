#include "device_link/slots/Library.h"

#include "device_link/adapters/AdapterLock.h"
#include "device_link/core/LibraryPaths.h"
#include "device_link/slots/AdapterDriver.h"
#include "platform/Folders.h"

namespace quorvel {
namespace {

// "<PUBLIC or ALLUSERSPROFILE>/HARVOLT/Quorvel/LockedAdapters.ini"; empty
// (locking off) when no shared folder is known.
std::string SettleAdapterLockFilePath() {
  std::string base = ReadEnvironment("PUBLIC").value_or("");
  if (base.empty()) base = ReadEnvironment("ALLUSERSPROFILE").value_or("");
  if (base.empty()) base = FolderFallback("PUBLIC");
  if (base.empty()) return {};
  return base + "/HARVOLT/Quorvel/LockedAdapters.ini";
}

}  // namespace

LibraryState::LibraryState() { Paths().SetAdapterLockFilePath(AdapterLockFile::Init(SettleAdapterLockFilePath())); }

AdapterDriver* LibraryState::Driver(int32_t index) {
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(DriverCount())) return nullptr;
  return drivers_[static_cast<size_t>(index)].get();
}

void LibraryState::LoadDrivers(int32_t count, bool logToFile, const std::string& firmwareFolder, EventCallback callback,
                               intptr_t context) {
  UnloadDrivers();
  for (int32_t i = 0; i < count; ++i) {
    drivers_.push_back(std::make_unique<AdapterDriver>(i, logToFile, firmwareFolder, callback, context));
  }
  driverCount_.store(count, std::memory_order_release);
}

void LibraryState::UnloadDrivers() {
  // Every worker is stopped and every adapter released, in ascending order,
  // before the first slot is freed: the callbacks that a teardown fires, on
  // this thread or on a worker not yet stopped, may query other slots, and
  // must never reach a freed one. No selection starts a worker meanwhile.
  tearingDown_.store(true, std::memory_order_release);
  for (auto& driver : drivers_) {
    AdapterDriver::Selection held(*driver, true);
    driver->StopAdapter(held);
  }
  for (auto& driver : drivers_) driver.reset();
  driverCount_.store(0, std::memory_order_release);
  drivers_.clear();
  tearingDown_.store(false, std::memory_order_release);
}

bool LibraryState::OnAWorkerThread() {
  for (auto& driver : drivers_) {
    if (driver && driver->OnWorkerThread()) return true;
  }
  return false;
}

LibraryState& Library() {
  static LibraryState* state = new LibraryState;  // never destroyed
  return *state;
}

namespace {
// Creates the state while the library loads, before any export can run.
[[maybe_unused]] const LibraryState& g_loadTimeState = Library();
}  // namespace

}  // namespace quorvel
