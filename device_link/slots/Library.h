// Library: the process-wide state of the device link library.
//
// One object, created while the library loads (before any export can run)
// and never destroyed, so that a worker still running at process exit never
// touches destroyed state. It owns the driver slots in slot order. Its
// creation settles the adapter lock file's path in the library's paths
// (Paths()).
//
// Exports reach slots only through a Use of the table: while any Use lives,
// no slot is freed. A load or unload first tears every slot down (workers
// stopped and joined, adapters released) while the slots stay usable, then
// closes the table to new Uses, waits for those under way to end and only
// then frees the slots. So an export on any thread, also one that a callback
// of the teardown calls, works on slots that live until it returns, or finds
// the table closed and answers as for a bad index. Loads and unloads take
// turns among themselves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quorvel.h"

namespace quorvel {

class AdapterDriver;

class LibraryState {
 public:
  static constexpr int32_t kMaxDrivers = 32;

  LibraryState();

  // A hold on the slot table for the length of one export. Never waits:
  // while a load or unload has closed the table, the Use is empty. Uses
  // nest on one thread (a callback's export inside an export).
  class Use {
   public:
    Use();
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    // The slot with this index, or null when the index (taken as unsigned)
    // is not below Count().
    AdapterDriver* Driver(int32_t index) const;
    // The number of slots this Use sees: 0 while the table is closed.
    int32_t Count() const { return count_; }
    // True while the calling thread holds a Use: a load or unload there
    // would wait for itself.
    static bool HeldOnThisThread();

   private:
    int32_t count_ = 0;
  };

  // The slot with this index without a Use: for tests that drive one slot
  // while no load or unload runs.
  AdapterDriver* Driver(int32_t index);
  int32_t DriverCount() const;

  // Replaces all slots by `count` new ones (count already checked); `attach`
  // completes each new slot before any export can reach it.
  void LoadDrivers(int32_t count, bool logToFile, const std::string& firmwareFolder, EventCallback callback,
                   intptr_t context, const std::function<void(AdapterDriver&)>& attach = {});
  // Tears every slot down in ascending order and empties the table: all
  // workers are stopped and joined before any slot is freed, and no slot is
  // freed while an export uses the table.
  void UnloadDrivers();
  // True while a load or unload tears the slots down or replaces them.
  // Selections are refused then: a worker started now would outlive its
  // slot.
  bool TearingDown() const { return tearingDown_.load(std::memory_order_acquire); }

 private:
  // Under loadLock_.
  void Teardown();

  // Taken by loads and unloads only, for their whole length.
  std::mutex loadLock_;
  // Guards the fields below it.
  mutable std::mutex tableLock_;
  std::condition_variable unused_;
  std::vector<std::unique_ptr<AdapterDriver>> drivers_;
  int32_t driverCount_ = 0;
  bool open_ = true;
  int32_t uses_ = 0;
  std::atomic<bool> tearingDown_{false};
};

LibraryState& Library();

}  // namespace quorvel
