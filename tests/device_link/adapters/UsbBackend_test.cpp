// The library's choice of USB backend.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "device_link/adapters/UsbBackend.h"
#include "sim/Simulator.h"
#include "usb/LibUsbBus.h"

namespace quorvel {
namespace {

// Sets QUORVEL_USB to each backend name in turn and checks, by address, which bus singleton
// ActiveUsbBus returns; an unset variable gives the libusb bus.
TEST(UsbBackend, ChosenByEnvironment) {
  const char* saved = std::getenv("QUORVEL_USB");
  // The value is copied because a later setenv may overwrite the string that getenv returned.
  std::string restore = saved != nullptr ? saved : "";
  setenv("QUORVEL_USB", "sim", 1);
  EXPECT_EQ(&ActiveUsbBus(), &Simulator::Instance().Bus());
  setenv("QUORVEL_USB", "libusb", 1);
  EXPECT_EQ(&ActiveUsbBus(), &LibUsbBus::Instance());
  unsetenv("QUORVEL_USB");
  EXPECT_EQ(&ActiveUsbBus(), &LibUsbBus::Instance());
  // Puts the caller's value back only if one was set; otherwise the variable stays unset from the
  // step above.
  if (saved != nullptr) setenv("QUORVEL_USB", restore.c_str(), 1);
}

}  // namespace
}  // namespace quorvel
