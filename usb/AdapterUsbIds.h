// AdapterUsbIds: how the maker's bus adapters identify themselves on the USB.
//
// Both adapter generations carry the maker's vendor ID, a build setting
// (CMake's QUORVEL_VENDOR_ID, from which the udev rule is made too). The FX2
// adapter enumerates with one product ID while it runs without firmware (it
// then answers only the controller's built-in load request and the scan
// commands) and re-enumerates with the other once its firmware runs. The
// EZ-USB adapter has a single product ID: its firmware is loaded over the
// open handle and it does not re-enumerate.
#pragma once

#include <cstdint>

#ifndef QUORVEL_VENDOR_ID
#error "QUORVEL_VENDOR_ID comes from the build (the CMake cache variable of that name)"
#endif

namespace quorvel {

inline constexpr uint16_t kMakerVendorId = QUORVEL_VENDOR_ID;
inline constexpr uint16_t kFx2ProductIdWithoutFirmware = 0x0040;
inline constexpr uint16_t kFx2ProductIdWithFirmware = 0x0060;
inline constexpr uint16_t kEzUsbProductId = 0x0020;

// The vendor request of both chips' built-in loader: writes RAM (and the CPU
// control register that holds the CPU in reset) at the request's value.
inline constexpr uint8_t kAnchorLoadRequest = 0xA0;

// The largest number of EZ-USB device files ("\\.\ezusb-0" to "\\.\ezusb-15").
inline constexpr int kEzUsbMaxDevices = 16;

}  // namespace quorvel
