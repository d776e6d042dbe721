// AdapterStatus: the decoded status packet of an adapter.
//
// A status packet is 64 bytes; only the bytes below carry meaning for the
// library: 14 (0 = connected to the bus), 16 (logged in), 18 (checksum check
// on), 19 (CRC-16 in use, else the additive sum), 20 (checksum parameter),
// 23 (logout on telegram error) and 24-25 (logout threshold, big-endian).
// Byte 22, the acknowledgement of the last acknowledged command, is read by
// the acknowledge poll directly.
#pragma once

#include <cstdint>

#include "quorvel.h"

namespace quorvel {

inline constexpr int kStatusAcknowledgeByte = 22;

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
    status.checksumParameter = packet[20];
    status.logoutThreshold = (packet[24] << 8) | packet[25];
    status.checksumAlgorithm = packet[19] != 0 ? QVL_CHECKSUM_CRC_16 : QVL_CHECKSUM_ADDITIVE;
    status.onBus = packet[14] == 0 ? 1 : 0;
    status.loggedIn = packet[16] != 0 ? 1 : 0;
    status.logoutOnError = packet[23] != 0 ? 1 : 0;
    status.checksumCheck = packet[18] != 0 ? 1 : 0;
    return status;
  }
};

}  // namespace quorvel
