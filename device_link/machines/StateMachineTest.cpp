#include "device_link/machines/StateMachineTest.h"
#include "device_link/core/EventCodes.h"

#include "device_link/adapters/TlxDevice.h"

namespace quorvel {
namespace {

constexpr int32_t kAnyCyclic =
    QVL_TEST_CYCLIC_A_PENDING | QVL_TEST_CYCLIC_A_ACTIVE | QVL_TEST_CYCLIC_B_PENDING | QVL_TEST_CYCLIC_B_ACTIVE;
constexpr int32_t kPendingTelegrams = QVL_TEST_CYCLIC_A_PENDING | QVL_TEST_CYCLIC_B_PENDING;

}  // namespace

StateMachineTest::StateMachineTest(int32_t driverIndex, std::unique_ptr<TlxDevice>& device, AdapterLogger&)
    : AbstractStateMachine(driverIndex, "Quorvel - StateMachine 'Test'", device) {}

EventCode StateMachineTest::RequestStatusInputOn(intptr_t context, StatusInputCallback callback) {
  std::lock_guard<std::mutex> guard(lock_);
  if (Flags() & kAnyCyclic) return kStatusInputWhileCyclic;
  // An off request that the worker has not yet carried out would otherwise
  // reset the machine after this request and leave the adapter's status
  // input on without anyone listening.
  bool stopWithdrawn = (Flags() & QVL_TEST_STATUS_INPUT_STOP) != 0;
  ClearFlags(QVL_TEST_STATUS_INPUT_STOP);
  if ((Flags() & QVL_TEST_STATUS_INPUT_ACTIVE) && !stopWithdrawn) return QVL_OK;
  statusInputContext_ = context;
  statusInputCallback_ = callback;
  SetFlagsIf(kAnyCyclic | QVL_TEST_STATUS_INPUT_ACTIVE, 0, QVL_TEST_STATUS_INPUT_START);
  return QVL_OK;
}

void StateMachineTest::RequestStatusInputOff() {
  std::lock_guard<std::mutex> guard(lock_);
  SetFlags(QVL_TEST_STATUS_INPUT_STOP);
}

EventCode StateMachineTest::RequestCustomCyclicTelegram(const CustomCyclicTelegram& telegram) {
  std::lock_guard<std::mutex> guard(lock_);
  if (Flags() & (QVL_TEST_STATUS_INPUT_START | QVL_TEST_STATUS_INPUT_ACTIVE)) return kCyclicWhileStatusInput;
  bool slotA = telegram.slot == 0;
  (slotA ? telegramA_ : telegramB_) = telegram;
  SetFlags(slotA ? QVL_TEST_CYCLIC_A_PENDING : QVL_TEST_CYCLIC_B_PENDING);
  return QVL_OK;
}

EventCode StateMachineTest::Step() {
  int32_t word = Flags();
  if (word == 0) return QVL_OK;
  if (word & QVL_TEST_STATUS_INPUT_STOP) {
    StopStatusInput();
    return QVL_OK;
  }
  TlxDevice* device = Device();
  if ((word & QVL_TEST_STATUS_INPUT_ACTIVE) && device) {
    StatusInputCallback callback;
    intptr_t context;
    {
      std::lock_guard<std::mutex> guard(lock_);
      callback = statusInputCallback_;
      context = statusInputContext_;
    }
    device->DetectSonSoff(callback, context, DriverIndex());
  }
  if (Flags() & QVL_TEST_CYCLIC_A_PENDING)
    SendCustomTelegram(telegramA_, QVL_TEST_CYCLIC_A_PENDING, QVL_TEST_CYCLIC_A_ACTIVE);
  if (Flags() & QVL_TEST_CYCLIC_B_PENDING)
    SendCustomTelegram(telegramB_, QVL_TEST_CYCLIC_B_PENDING, QVL_TEST_CYCLIC_B_ACTIVE);
  return QVL_OK;
}

// The adapter's answer is not evaluated: a failed command shows only in the
// adapter's behaviour, and the active bit follows the telegram's mode.
void StateMachineTest::SendCustomTelegram(const CustomCyclicTelegram& stored, int32_t pendingBit, int32_t activeBit) {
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
  if (!(Flags() & QVL_TEST_STATUS_INPUT_STOP)) return;  // withdrawn by a new on request
  statusInputContext_ = 0;
  statusInputCallback_ = nullptr;
  ClearFlags(~kPendingTelegrams);
}

void StateMachineTest::AcknowledgeStart() {
  if (Flags() & QVL_TEST_STATUS_INPUT_START) {
    // Set before clear: a client never sees the status input as neither
    // requested nor active in between.
    SetFlags(QVL_TEST_STATUS_INPUT_ACTIVE);
    ClearFlags(QVL_TEST_STATUS_INPUT_START);
  }
}

bool StateMachineTest::StartRequested() { return (Flags() & QVL_TEST_STATUS_INPUT_START) != 0; }

bool StateMachineTest::NeedsTelegrams() { return (Flags() & QVL_TEST_STATUS_INPUT_ACTIVE) != 0; }

void StateMachineTest::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  statusInputContext_ = 0;
  statusInputCallback_ = nullptr;
  StoreFlags(0);
}

}  // namespace quorvel
