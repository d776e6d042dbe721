#include "device_link/slots/AdapterWorker.h"
#include "device_link/core/EventCodes.h"

#include <exception>
#include <string>

#include "device_link/adapters/AdapterLock.h"
#include "device_link/adapters/AdapterStatus.h"
#include "device_link/adapters/TelegramReception.h"
#include "device_link/adapters/TlxDevice.h"
#include "device_link/core/AdapterLogger.h"
#include "device_link/slots/AdapterDriver.h"
#include "platform/Clock.h"

namespace quorvel {
namespace {

constexpr uint32_t kCycleSleepMs = 25;
constexpr uint32_t kStatusRetrySleepMs = 100;
constexpr int32_t kStatusRetries = 4;
constexpr int64_t kDrainSeconds = 4;

}  // namespace

AdapterWorker::AdapterWorker(AdapterDriver& driver) : driver_(driver), lockKeeper_([this] { RefreshAdapterLock(); }) {}

void AdapterWorker::Run(AdapterDriver& driver) {
  try {
    AdapterWorker worker(driver);
    worker.Start();
    worker.lockKeeper_.StartThread();
    while (!driver.StopRequested()) {
      if (!worker.RunCycle()) break;
    }
  } catch (const std::exception& error) {
    EndOnException(driver, error.what());
  } catch (...) {
    EndOnException(driver, "unknown exception");
  }
}

// An exception that left a cycle (out of memory, or one thrown by a client's
// callback) would end the whole process if it left the thread: the worker
// ends instead, as when its adapter is gone, and the slot stays usable.
void AdapterWorker::EndOnException(AdapterDriver& driver, const char* what) {
  try {
    LogMessage(driver.Logger(), kUsbCommunicationError, std::string("Worker ended on an exception: ") + what,
               "Quorvel");
    driver.ReleaseAdapter();
  } catch (...) {
    // Nothing more can be done here; the slot's teardown releases the rest.
  }
}

void AdapterWorker::Start() {
  int64_t now = SystemClock().CalendarSeconds();
  drainStart_ = now;
  statusFailures_ = 0;
  receiving_ = false;
  draining_ = false;
  lockKeeper_.Refresh(now);
}

// Runs on the worker's thread or on its keeper's. It takes no lock of the
// slot: a client's callback may hold one (a download job's first reports)
// for as long as it likes, and the entry must not go stale meanwhile. The
// adapter object stays while the worker and its keeper run (it is replaced
// or released only after both have ended), and its descriptor, which the
// worker may rewrite, has a lock of its own.
void AdapterWorker::RefreshAdapterLock() {
  if (TlxDevice* device = driver_.Device()) quorvel::RefreshAdapterLock(device->Descriptor());
}

bool AdapterWorker::RunCycle() {
  switch (ReadStatus()) {
    case StatusOutcome::kRetry:
      return true;
    case StatusOutcome::kAdapterGone:
      return false;
    case StatusOutcome::kGoOn:
      break;
  }

  int64_t now = SystemClock().CalendarSeconds();
  lockKeeper_.RefreshIfDue(now);

  AcknowledgeStarts();
  Receive(now);
  StepMachines();

  if (TlxDevice* device = driver_.Device()) device->receivedThisCycle = false;
  SystemClock().SleepMs(kCycleSleepMs);
  return true;
}

AdapterWorker::StatusOutcome AdapterWorker::ReadStatus() {
  TlxDevice* device = driver_.Device();
  StateMachineConnect& connect = driver_.Connect();
  if (!device || !connect.IsReady() || device->receptionStopped || (connect.Flags() & 0x80)) {
    return StatusOutcome::kGoOn;
  }

  AdapterStatus status;
  if (!device->ReadAdapterStatus(status)) {
    LogMessage(driver_.Logger(), kAdapterMissing, "", "Quorvel");
    if (statusFailures_ < kStatusRetries) {
      ++statusFailures_;
      SystemClock().SleepMs(kStatusRetrySleepMs);
      return StatusOutcome::kRetry;
    }
    LogMessage(driver_.Logger(), kAdapterDisconnectedFromUsb, "", "Quorvel");
    lockKeeper_.Stop();  // no refresh may put the entry back after its release
    driver_.ReleaseAdapter();
    return StatusOutcome::kAdapterGone;
  }

  statusFailures_ = 0;
  connect.EvaluateAdapterStatus(status);
  if (!status.onBus && driver_.Acyclic().NeedsTelegrams()) driver_.Acyclic().Reset();
  return StatusOutcome::kGoOn;
}

void AdapterWorker::AcknowledgeStarts() {
  bool started = false;
  for (const auto& [machine, source] : driver_.Machines()) {
    if (machine->StartRequested()) {
      machine->AcknowledgeStart();
      started = true;
    }
  }
  TlxDevice* device = driver_.Device();
  if (started && !receiving_ && device) device->FlushDataPipe();
}

void AdapterWorker::Receive(int64_t now) {
  TlxDevice* device = driver_.Device();
  if (!device) return;

  bool needed = false;
  for (const auto& [machine, source] : driver_.Machines()) {
    if (machine->NeedsTelegrams()) {
      needed = true;
      break;
    }
  }

  auto read = [&] {
    receiving_ = true;
    EventCode rc = ReceiveTelegrams(*device);
    if (rc != QVL_OK) LogMessage(driver_.Logger(), rc, "", "Quorvel");
  };
  auto endOfDraining = [&] {
    if (device->receptionStopped || now - drainStart_ > kDrainSeconds) {
      draining_ = false;
      receiving_ = false;
    }
  };

  if (needed) {
    draining_ = false;
    read();
  } else if (draining_) {
    read();
    endOfDraining();
  } else if (receiving_) {
    drainStart_ = SystemClock().CalendarSeconds();
    draining_ = true;
    endOfDraining();
  }
}

void AdapterWorker::StepMachines() {
  for (const auto& [machine, source] : driver_.Machines()) {
    EventCode rc = machine->Step();
    if (rc != QVL_OK) LogMessage(driver_.Logger(), rc, "", source);
  }
}

}  // namespace quorvel
