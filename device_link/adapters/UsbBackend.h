// UsbBackend: the one place where the library picks the USB bus its adapters
// are reached through.
#pragma once

#include "usb/UsbBus.h"

namespace quorvel {

// The backend that `QUORVEL_USB` selects, read at each call: "sim" gives the
// simulated hardware, anything else (and unset) libusb.
UsbBus& ActiveUsbBus();

}  // namespace quorvel
