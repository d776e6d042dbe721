#include "tests/support/MachineRig.h"

#include "device_link/adapters/TelegramReception.h"
#include "device_link/adapters/TlxDevice.h"

namespace quorvel::test {
namespace {

int32_t Collect(intptr_t context, const EventRecord* record) {
  reinterpret_cast<MachineRig*>(context)->events.push_back({record->code, record->source, record->text});
  return 0;
}

}  // namespace

MachineRig::MachineRig() : logger(0, false, &Collect, reinterpret_cast<intptr_t>(this)) {
  SetSystemClock(&clock);
  logger.verbose = true;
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
  device->receivedThisCycle = 0;
  clock.SleepMs(25);
}

std::vector<int32_t> MachineRig::TakeCodes() {
  std::vector<int32_t> codes;
  for (; taken < events.size(); ++taken) codes.push_back(events[taken].code);
  return codes;
}

std::vector<Event> MachineRig::EventsWith(int32_t code) const {
  std::vector<Event> found;
  for (const Event& event : events) {
    if (event.code == code) found.push_back(event);
  }
  return found;
}

}  // namespace quorvel::test
