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

// The Uses that the calling thread holds.
thread_local int32_t t_uses = 0;

}  // namespace

bool LibraryState::Use::HeldOnThisThread() { return t_uses > 0; }

LibraryState::LibraryState() { Paths().SetAdapterLockFilePath(AdapterLockFile::Init(SettleAdapterLockFilePath())); }

LibraryState::Use::Use() {
  LibraryState& state = Library();
  std::lock_guard<std::mutex> guard(state.tableLock_);
  if (!state.open_ || state.driverCount_ == 0) return;
  ++state.uses_;
  ++t_uses;
  count_ = state.driverCount_;
}

LibraryState::Use::~Use() {
  if (count_ == 0) return;
  --t_uses;
  LibraryState& state = Library();
  std::lock_guard<std::mutex> guard(state.tableLock_);
  if (--state.uses_ == 0) state.unused_.notify_all();
}

AdapterDriver* LibraryState::Use::Driver(int32_t index) const {
  // The slots stay while this Use lives; they were made before it began.
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(count_)) return nullptr;
  return Library().drivers_[static_cast<size_t>(index)].get();
}

AdapterDriver* LibraryState::Driver(int32_t index) {
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(DriverCount())) return nullptr;
  return drivers_[static_cast<size_t>(index)].get();
}

int32_t LibraryState::DriverCount() const {
  std::lock_guard<std::mutex> guard(tableLock_);
  return open_ ? driverCount_ : 0;
}

void LibraryState::LoadDrivers(int32_t count, bool logToFile, const std::string& firmwareFolder, EventCallback callback,
                               intptr_t context, const std::function<void(AdapterDriver&)>& attach) {
  std::lock_guard<std::mutex> load(loadLock_);
  Teardown();
  // The table stays closed until every new slot is complete.
  std::vector<std::unique_ptr<AdapterDriver>> drivers;
  for (int32_t i = 0; i < count; ++i) {
    drivers.push_back(std::make_unique<AdapterDriver>(i, logToFile, firmwareFolder, callback, context));
    if (attach) attach(*drivers.back());
  }
  {
    std::lock_guard<std::mutex> guard(tableLock_);
    drivers_ = std::move(drivers);
    driverCount_ = count;
    open_ = true;
  }
  tearingDown_.store(false, std::memory_order_release);
}

void LibraryState::UnloadDrivers() {
  std::lock_guard<std::mutex> load(loadLock_);
  Teardown();
  {
    std::lock_guard<std::mutex> guard(tableLock_);
    open_ = true;
  }
  tearingDown_.store(false, std::memory_order_release);
}

void LibraryState::Teardown() {
  // Every worker is stopped and every adapter released, in ascending order,
  // while the slots are still in the table: the callbacks that a teardown
  // fires, on this thread or on a worker not yet stopped, may use any slot.
  // No selection starts a worker meanwhile.
  tearingDown_.store(true, std::memory_order_release);
  int32_t count = 0;
  {
    std::lock_guard<std::mutex> guard(tableLock_);
    count = driverCount_;
  }
  for (int32_t i = 0; i < count; ++i) {
    AdapterDriver& driver = *drivers_[static_cast<size_t>(i)];
    AdapterDriver::Selection held(driver, true);
    driver.StopAdapter(held);
  }
  // Then no new export reaches a slot, and the slots go once the exports
  // under way have returned. None of them waits for this thread: it holds
  // no slot, and loads and unloads are refused inside callbacks.
  std::vector<std::unique_ptr<AdapterDriver>> freed;
  {
    std::unique_lock<std::mutex> guard(tableLock_);
    open_ = false;
    unused_.wait(guard, [this] { return uses_ == 0; });
    freed = std::move(drivers_);
    drivers_.clear();
    driverCount_ = 0;
  }
  freed.clear();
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
