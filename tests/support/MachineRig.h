// MachineRig: one driver slot's worth of machines around a TestAdapter,
// stepped one worker cycle at a time on a fake clock.
//
// A cycle runs in the worker's order: acknowledge requested starts, read the
// cycle's telegrams, step every machine (reporting a non-zero step result
// under the machine's name, as the worker does), end the cycle. Events of the
// slot (verbose, so detail events too) are collected for assertions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device_link/core/AdapterLogger.h"
#include "device_link/machines/AbstractStateMachine.h"
#include "platform/Clock.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/TestAdapter.h"

namespace quorvel::test {

using testing::Event;

class MachineRig {
 public:
  MachineRig();
  ~MachineRig();

  // Runs one worker cycle over `machines` with `frames` on the bus.
  void Cycle(const std::vector<AbstractStateMachine*>& machines, const std::vector<Frame>& frames = {});

  TestAdapter& adapter() { return *static_cast<TestAdapter*>(device.get()); }
  // Codes reported since the last call, in order; clears the list.
  std::vector<int32_t> TakeCodes();
  // Events with this code reported so far.
  std::vector<Event> EventsWith(int32_t code) const;

  FakeClock clock;
  testing::EventRecorder events{true};
  AdapterLogger& logger = events.Logger();
  std::unique_ptr<TlxDevice> device;
  size_t taken = 0;
};

}  // namespace quorvel::test
