#include "device_link/machines/StateMachineTest.h"
#include "device_link/core/EventCodes.h"

#include "device_link/adapters/TlxDevice.h"

namespace quorvel {
namespace {

constexpr int32_t kStatusInputStart = QVL_TEST_STATUS_INPUT_START;
constexpr int32_t kStatusInputActive = QVL_TEST_STATUS_INPUT_ACTIVE;
constexpr int32_t kStatusInputStop = QVL_TEST_STATUS_INPUT_STOP;
constexpr int32_t kPendingA = QVL_TEST_CYCLIC_A_PENDING;
constexpr int32_t kActiveA = QVL_TEST_CYCLIC_A_ACTIVE;
constexpr int32_t kPendingB = QVL_TEST_CYCLIC_B_PENDING;
constexpr int32_t kActiveB = QVL_TEST_CYCLIC_B_ACTIVE;
constexpr int32_t kAnyCyclic = kPendingA | kActiveA | kPendingB | kActiveB;
constexpr int32_t kPendingTelegrams = kPendingA | kPendingB;


}  // namespace

StateMachineTest::StateMachineTest(int32_t driverIndex, std::unique_ptr<TlxDevice>& device, AdapterLogger&)
    : AbstractStateMachine(driverIndex, "Quorvel - StateMachine 'Test'", device) {}

EventCode StateMachineTest::RequestStatusInputOn(intptr_t context, StatusInputCallback callback) {
  std::lock_guard<std::mutex> guard(lock_);
  if (Flags() & kAnyCyclic) return kStatusInputWhileCyclic;
  // An off request that the worker has not yet carried out would otherwise
  // reset the machine after this request and leave the adapter's status
  // input on without anyone listening.
  bool stopWithdrawn = (Flags() & kStatusInputStop) != 0;
  ClearFlags(kStatusInputStop);
  if ((Flags() & kStatusInputActive) && !stopWithdrawn) return QVL_OK;
  statusInputContext_ = context;
  statusInputCallback_ = callback;
  SetFlagsIf(kAnyCyclic | kStatusInputActive, 0, kStatusInputStart);
  return QVL_OK;
}

void StateMachineTest::RequestStatusInputOff() {
  std::lock_guard<std::mutex> guard(lock_);
  SetFlags(kStatusInputStop);
}

EventCode StateMachineTest::RequestCustomCyclicTelegram(const CustomCyclicTelegram& telegram) {
  std::lock_guard<std::mutex> guard(lock_);
  if (Flags() & (kStatusInputStart | kStatusInputActive)) return kCyclicWhileStatusInput;
  bool slotA = telegram.slot == 0;
  (slotA ? telegramA_ : telegramB_) = telegram;
  SetFlags(slotA ? kPendingA : kPendingB);
  return QVL_OK;
}

EventCode StateMachineTest::Step() {
  int32_t word = Flags();
  if (word == 0) return QVL_OK;
  if (word & kStatusInputStop) {
    StopStatusInput();
    return QVL_OK;
  }
  TlxDevice* device = Device();
  if ((word & kStatusInputActive) && device) {
    StatusInputCallback callback;
    intptr_t context;
    {
      std::lock_guard<std::mutex> guard(lock_);
      callback = statusInputCallback_;
      context = statusInputContext_;
    }
    device->DetectSonSoff(callback, context, DriverIndex());
  }
  if (Flags() & kPendingA) SendCustomTelegram(telegramA_, kPendingA, kActiveA);
  if (Flags() & kPendingB) SendCustomTelegram(telegramB_, kPendingB, kActiveB);
  return QVL_OK;
}

// The adapter's answer is not evaluated: a failed command shows only in the
// adapter's behaviour, and the active bit follows the telegram's mode.
void StateMachineTest::SendCustomTelegram(const CustomCyclicTelegram& stored, int32_t pendingBit,
                                          int32_t activeBit) {
  CustomCyclicTelegram telegram;
  {
    std::lock_guard<std::mutex> guard(lock_);
    telegram = stored;
    if (telegram.mode != 0) {
      SetFlags(activeBit);
    } else {
      ClearFlags(activeBit);
    }
    ClearFlags(pendingBit);
  }
  if (TlxDevice* device = Device()) device->SetCustomCyclicTelegram(telegram);
}

// A stop clears the status input and the active bits of both telegrams, but
// keeps telegrams that a client handed over and that are still to be sent.
void StateMachineTest::StopStatusInput() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!(Flags() & kStatusInputStop)) return;  // withdrawn by a new on request
  statusInputContext_ = 0;
  statusInputCallback_ = nullptr;
  ClearFlags(~kPendingTelegrams);
}

void StateMachineTest::AcknowledgeStart() {
  if (Flags() & kStatusInputStart) {
    // Set before clear: a client never sees the status input as neither
    // requested nor active in between.
    SetFlags(kStatusInputActive);
    ClearFlags(kStatusInputStart);
  }
}

bool StateMachineTest::StartRequested() { return (Flags() & kStatusInputStart) != 0; }

bool StateMachineTest::NeedsTelegrams() { return (Flags() & kStatusInputActive) != 0; }

void StateMachineTest::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  statusInputContext_ = 0;
  statusInputCallback_ = nullptr;
  StoreFlags(0);
}

}  // namespace quorvel
