// ExportFrame: what every slot-bound export does first. The slot index is
// compared, as an unsigned number, with the number of loaded slots before
// anything else; a bad index gives 100500 without any report. The export
// holds a Use of the slot table meanwhile, so its slot lives until it
// returns; while a load or unload replaces the slots, every index is bad.
#pragma once

#include <cstdint>

#include "device_link/slots/AdapterDriver.h"
#include "device_link/slots/Library.h"
#include "quorvel.h"

namespace quorvel {

// Runs `body` with the slot, or returns 100500 for a bad index.
template <typename Body>
EventCode OnSlot(int32_t index, Body body) {
  LibraryState::Use use;
  AdapterDriver* driver = use.Driver(index);
  if (!driver) return QVL_INVALID_ADAPTER_THREAD_INDEX;
  return body(*driver);
}

// A machine is busy while the low 16 bits of its status word are not 0.
inline bool Busy(int32_t word) { return (word & 0xFFFF) != 0; }

// `value` lies in [low, high], compared unsigned (negative values never do).
inline bool InRange(int32_t value, uint32_t low, uint32_t high) {
  return static_cast<uint32_t>(value) >= low && static_cast<uint32_t>(value) <= high;
}

}  // namespace quorvel
