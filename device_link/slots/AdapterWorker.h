// AdapterWorker: the cycle of a slot's worker thread.
//
// One cycle: read the adapter status (while the adapter is ready, reception
// runs and no token change is pending), refresh the adapter's lock entry,
// acknowledge requested starts (flushing the data pipe before the first
// read), read bus telegrams while a machine needs them and for about 5 s
// after, step the machines in their fixed order, sleep 25 ms.
//
// The thread procedure runs cycles until the slot asks it to stop or the
// adapter has gone from the USB (fifth failed status read in a row), in
// which case the worker releases the adapter itself. Tests run single
// cycles with a fake clock.
//
// While the thread procedure runs, an AdapterLockKeeper keeps the lock entry
// fresh also when a cycle is held up; it ends before the adapter is
// released.
#pragma once

#include <cstdint>

#include "device_link/slots/AdapterLockKeeper.h"

namespace quorvel {

class AdapterDriver;

class AdapterWorker {
 public:
  explicit AdapterWorker(AdapterDriver& driver);

  // The start of the thread procedure: lock entry refreshed, times set.
  void Start();
  // One cycle; false when the worker has ended (adapter gone and released).
  bool RunCycle();

  // The thread procedure: Start, then cycles until stop or end. No
  // exception leaves it: one that ends a cycle ends the worker, which then
  // reports 100907 with the exception's text and releases the adapter.
  static void Run(AdapterDriver& driver);

 private:
  static void EndOnException(AdapterDriver& driver, const char* what);
  // The adapter's entry in the lock file dated now; any thread.
  void RefreshAdapterLock();
  enum class StatusOutcome { kGoOn, kRetry, kAdapterGone };
  StatusOutcome ReadStatus();
  void AcknowledgeStarts();
  void Receive(int64_t now);
  void StepMachines();

  AdapterDriver& driver_;
  int32_t statusFailures_ = 0;
  bool receiving_ = false;
  bool draining_ = false;
  int64_t drainStart_ = 0;
  AdapterLockKeeper lockKeeper_;
};

}  // namespace quorvel
