// AdapterStatus: the decoded status packet of an adapter.
//
// Only the bytes that usb/AdapterCommands.h names carry meaning for the
// library: connected to the bus, logged in, checksum check on, CRC-16 in use
// (else the additive sum), checksum parameter, logout on telegram error and
// the logout threshold. The acknowledgement byte of the last acknowledged
// command is read by the acknowledge poll directly.
#pragma once

#include <cstdint>

#include "quorvel.h"
#include "usb/AdapterCommands.h"

namespace quorvel {

struct AdapterStatus {
  int32_t checksumParameter = 0;
  int32_t logoutThreshold = 0;
  int32_t checksumAlgorithm = 0;  // QVL_CHECKSUM_CRC_16 or QVL_CHECKSUM_ADDITIVE
  uint8_t onBus = 0;
  uint8_t loggedIn = 0;
  uint8_t logoutOnError = 0;
  uint8_t checksumCheck = 0;

  static AdapterStatus Decode(const uint8_t* packet) {
    AdapterStatus status;
    status.checksumParameter = packet[kStatusChecksumParameterByte];
    status.logoutThreshold = ReadBe16(packet + kStatusLogoutThresholdByte);
    status.checksumAlgorithm = packet[kStatusCrc16Byte] != 0 ? QVL_CHECKSUM_CRC_16 : QVL_CHECKSUM_ADDITIVE;
    status.onBus = packet[kStatusOffBusByte] == 0 ? 1 : 0;
    status.loggedIn = packet[kStatusLoggedInByte] != 0 ? 1 : 0;
    status.logoutOnError = packet[kStatusLogoutOnErrorByte] != 0 ? 1 : 0;
    status.checksumCheck = packet[kStatusChecksumCheckByte] != 0 ? 1 : 0;
    return status;
  }
};

}  // namespace quorvel
