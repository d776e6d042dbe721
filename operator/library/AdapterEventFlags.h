// AdapterEventFlags: the five library events the program acts on, as flags.
//
// AdapterEventCallback (the EventCallback handed to QVL_DriverLoad, with a
// pointer to the flags as context) runs on whichever library thread reports
// and only sets the flag of its code. The GUI thread's event timer takes each
// flag with Take(), which clears it before the caller acts, so several events
// of one code between two ticks are handled once and none is handled twice.
// The flags must outlive the library's slot (QVL_DriverUnload).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "quorvel.h"

namespace dosiran {

class AdapterEventFlags {
 public:
  enum Flag { kFirmwareLoading, kFirmwareReady, kLoggedIn, kLoggedOut, kUsbError, kCount };

  // The flag of an event code; kCount for codes the program ignores.
  static Flag FlagOf(int32_t code);

  void Set(Flag flag) { flags_[flag].store(true); }
  // True when the flag was set; it is clear afterwards.
  bool Take(Flag flag) { return flags_[flag].exchange(false); }

  intptr_t Context() { return reinterpret_cast<intptr_t>(this); }

 private:
  std::array<std::atomic<bool>, kCount> flags_{};
};

int32_t AdapterEventCallback(intptr_t context, const EventRecord* record);

}  // namespace dosiran
