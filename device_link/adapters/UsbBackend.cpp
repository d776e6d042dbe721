/*
 * Picks the USB bus from the QUORVEL_USB environment variable at every call, so the choice can
 * change between calls.
 */
#include "device_link/adapters/UsbBackend.h"

#include <cstdlib>
#include <cstring>

#include "sim/Simulator.h"
#include "usb/LibUsbBus.h"

namespace quorvel {

UsbBus& ActiveUsbBus() {
  const char* backend = std::getenv("QUORVEL_USB");
  if (backend != nullptr && std::strcmp(backend, "sim") == 0) return Simulator::Instance().Bus();
  return LibUsbBus::Instance();
}

}  // namespace quorvel
