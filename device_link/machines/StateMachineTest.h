// StateMachineTest: the slot's machine for the adapter's two test features,
// which exclude each other.
//
// Status input: while it is on, the machine watches the telegrams of every
// worker cycle for the device's "Son" and "Soff" broadcasts and calls the
// client's StatusInputCallback for each. Custom cyclic telegrams: the client
// hands over up to two telegrams (A and B) that the adapter then sends on the
// bus by itself; a telegram with mode 0 switches its slot off.
//
// The request operations run on client threads and only record the request;
// the worker carries it out in Step. The slot checks readiness (100109) and
// tells the Connect machine to switch the adapter's status input before it
// calls them. Requests are serialised by a small lock that also guards the
// stored telegrams and the callback; the status word itself is atomic. The
// callback runs on the worker without that lock, so it may call exports.
//
// Reset (teardown) clears every bit and forgets the callback; it sends
// nothing to the adapter.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "device_link/core/AdapterLogger.h"
#include "device_link/machines/AbstractStateMachine.h"
#include "quorvel.h"

namespace quorvel {

class StateMachineTest final : public AbstractStateMachine {
 public:
  // The machine reports nothing itself (the adapter reports "Son" and
  // "Soff"); the logger is taken for the slot's uniform construction.
  StateMachineTest(int32_t driverIndex, std::unique_ptr<TlxDevice>& device, AdapterLogger& logger);

  // Status input on: 100118 while a custom cyclic telegram is pending or
  // active; otherwise 0. While the status input is already active the first
  // callback stays, unless a stop was still pending: the new request then
  // withdraws the stop and its callback replaces the old one.
  EventCode RequestStatusInputOn(intptr_t context, StatusInputCallback callback);
  // Status input off: the next Step clears every bit (the custom cyclic
  // telegrams' active bits included), except telegrams still to be sent.
  void RequestStatusInputOff();
  // Stores the telegram for slot A (`slot` 0) or B (any other slot) to be
  // sent in the next Step: 0, or 100622 while the status input is requested
  // or active. The slot has checked the telegram's ranges.
  EventCode RequestCustomCyclicTelegram(const CustomCyclicTelegram& telegram);

  EventCode Step() override;
  void AcknowledgeStart() override;
  bool StartRequested() override;
  bool NeedsTelegrams() override;
  void Reset() override;

 private:
  void StopStatusInput();
  void SendCustomTelegram(const CustomCyclicTelegram& stored, int32_t pendingBit, int32_t activeBit);

  std::mutex lock_;  // requests, the telegrams and the callback fields
  intptr_t statusInputContext_ = 0;
  StatusInputCallback statusInputCallback_ = nullptr;
  CustomCyclicTelegram telegramA_{};
  CustomCyclicTelegram telegramB_{};
};

}  // namespace quorvel
