/*
 * Drives machines through worker cycles on a fake clock, and hands out the recorder's event codes
 * a slice at a time.
 */
#include "tests/support/MachineRig.h"

#include <algorithm>

#include "device_link/adapters/TelegramReception.h"
#include "device_link/adapters/TlxDevice.h"

namespace quorvel::test {
MachineRig::MachineRig() {
  // The device is made and destroyed only while the fake clock is installed.
  SetSystemClock(&clock);
  device = std::make_unique<TestAdapter>(logger);
}

MachineRig::~MachineRig() {
  device.reset();
  SetSystemClock(nullptr);
}

void MachineRig::Cycle(const std::vector<AbstractStateMachine*>& machines, const std::vector<Frame>& frames) {
  for (AbstractStateMachine* machine : machines) {
    if (machine->StartRequested()) machine->AcknowledgeStart();
  }
  adapter().PutFrames(frames);
  ReceiveTelegrams(*device);
  for (AbstractStateMachine* machine : machines) {
    if (EventCode code = machine->Step()) LogMessage(logger, code, {}, machine->Name());
  }
  // Clears the device's per-cycle counter so that each cycle starts from zero.
  device->receivedThisCycle = 0;
  clock.SleepMs(25);
}

std::vector<int32_t> MachineRig::TakeCodes() {
  std::vector<int32_t> all = events.Codes();
  // min guards a recorder with fewer codes than taken: with taken 5 and 3 codes, the slice is
  // empty.
  std::vector<int32_t> codes(all.begin() + std::min(taken, all.size()), all.end());
  taken = all.size();
  return codes;
}

std::vector<Event> MachineRig::EventsWith(int32_t code) const { return events.EventsWith(code); }

}  // namespace quorvel::test
