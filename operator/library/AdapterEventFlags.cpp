/*
 * Turns the library's event codes into the program's five flags and sets them from the library's
 * event callback; every other code maps to kCount, which the callback drops.
 */
#include "operator/library/AdapterEventFlags.h"

namespace dosiran {

// kCount doubles as the size of the flag array, so it marks "ignored" and must never reach Set or
// Take.
AdapterEventFlags::Flag AdapterEventFlags::FlagOf(int32_t code) {
  switch (code) {
    case QVL_ADAPTER_FIRMWARE_LOADING:
      return kFirmwareLoading;
    case QVL_ADAPTER_FIRMWARE_READY:
      return kFirmwareReady;
    case QVL_ADAPTER_LOGGED_IN:
      return kLoggedIn;
    case QVL_ADAPTER_LOGGED_OUT:
      return kLoggedOut;
    case QVL_USB_COMMUNICATION_ERROR:
      return kUsbError;
    default:
      return kCount;
  }
}

int32_t AdapterEventCallback(intptr_t context, const EventRecord* record) {
  auto* flags = reinterpret_cast<AdapterEventFlags*>(context);
  // The callback returns 0 for every record, whether it is ignored or sets a flag.
  if (flags == nullptr || record == nullptr) return 0;
  AdapterEventFlags::Flag flag = AdapterEventFlags::FlagOf(record->code);
  // Checked first because kCount would index one past the array's end.
  if (flag != AdapterEventFlags::kCount) flags->Set(flag);
  return 0;
}

}  // namespace dosiran
