// Library: the process-wide state of the device link library.
//
// One object, created while the library loads (before any export can run)
// and never destroyed, so that a worker still running at process exit never
// touches destroyed state. It owns the driver slots in slot order. The slot
// table is not locked against itself: clients must not call slot-bound
// exports while QVL_DriverLoad or QVL_DriverUnload runs. Its creation
// settles the adapter lock file's path in the library's paths (Paths()).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvel.h"

namespace quorvel {

class AdapterDriver;

class LibraryState {
 public:
  static constexpr int32_t kMaxDrivers = 32;

  LibraryState();

  // The slot with this index, or null when the index (taken as unsigned) is
  // not below the number of loaded slots.
  AdapterDriver* Driver(int32_t index);
  int32_t DriverCount() const { return driverCount_.load(std::memory_order_acquire); }

  // Replaces all slots by `count` new ones (count already checked).
  void LoadDrivers(int32_t count, bool logToFile, const std::string& firmwareFolder, EventCallback callback,
                   intptr_t context);
  // Tears every slot down in ascending order and empties the table: all
  // workers are stopped and joined before any slot is freed.
  void UnloadDrivers();
  // True on the worker thread of any loaded slot.
  bool OnAWorkerThread();
  // True while UnloadDrivers runs (also the one inside LoadDrivers). Clients
  // call no slot-table export concurrently with a load or unload, so a call
  // that sees it comes from a callback that the teardown fires, on the
  // tearing-down thread or on a worker being stopped. Selections are refused
  // then: a worker started now would outlive its slot.
  bool TearingDown() const { return tearingDown_.load(std::memory_order_acquire); }

 private:
  std::vector<std::unique_ptr<AdapterDriver>> drivers_;
  std::atomic<int32_t> driverCount_{0};
  std::atomic<bool> tearingDown_{false};
};

LibraryState& Library();

}  // namespace quorvel
