// AbstractStateMachine: base of the slot's five state machines.
//
// The slot's worker drives every machine once per cycle: it asks whether
// work was requested (StartRequested), acknowledges it (AcknowledgeStart),
// feeds telegrams while the machine needs them (NeedsTelegrams) and calls
// Step, whose non-zero result it reports under the machine's source name.
// Reset ends all work at once and clears the status word; it runs on the
// worker or on the thread that tears the adapter down.
//
// The status word is changed by client threads (request bits) and by the
// worker; every change is one atomic read-modify-write.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "quorvel.h"

namespace quorvel {

class TlxDevice;

class AbstractStateMachine {
 public:
  // `device` is the slot's adapter pointer: the machine always sees the
  // adapter object that the slot holds now (null while none is selected).
  AbstractStateMachine(int32_t driverIndex, std::string name, std::unique_ptr<TlxDevice>& device)
      : driverIndex_(driverIndex), name_(std::move(name)), device_(device) {}
  virtual ~AbstractStateMachine() = default;
  AbstractStateMachine(const AbstractStateMachine&) = delete;
  AbstractStateMachine& operator=(const AbstractStateMachine&) = delete;

  virtual EventCode Step() = 0;
  virtual void AcknowledgeStart() = 0;
  virtual bool StartRequested() = 0;
  virtual bool NeedsTelegrams() = 0;
  virtual void Reset() = 0;

  int32_t Flags() const { return flags_.load(std::memory_order_acquire); }
  void SetFlags(int32_t bits) { flags_.fetch_or(bits, std::memory_order_acq_rel); }
  void ClearFlags(int32_t bits) { flags_.fetch_and(~bits, std::memory_order_acq_rel); }
  // Sets `bits` only while `(word & mask) == expected`; true when set.
  bool SetFlagsIf(int32_t mask, int32_t expected, int32_t bits) {
    int32_t word = flags_.load(std::memory_order_acquire);
    while ((word & mask) == expected) {
      if (flags_.compare_exchange_weak(word, word | bits, std::memory_order_acq_rel)) return true;
    }
    return false;
  }

  int32_t DriverIndex() const { return driverIndex_; }
  const std::string& Name() const { return name_; }

 protected:
  void StoreFlags(int32_t word) { flags_.store(word, std::memory_order_release); }
  TlxDevice* Device() const { return device_.get(); }
  // The slot's adapter pointer itself, for objects that follow it.
  std::unique_ptr<TlxDevice>& DeviceSlot() const { return device_; }

 private:
  const int32_t driverIndex_;
  const std::string name_;
  std::unique_ptr<TlxDevice>& device_;
  std::atomic<int32_t> flags_{0};
};

}  // namespace quorvel
