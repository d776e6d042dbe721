// Checksum: the checksums of the TLX bus and of the files that carry device
// images.
//
// Additive8 and Additive16 are plain byte sums (modulo 256 and 65536).
// CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection, no final
// XOR) is computed with a precomputed 256-entry table, one lookup per byte.
// CrcCcitt16 with mode 1 runs a reflected pass (polynomial 0xA001, initial
// 0xFFFF, i.e. CRC-16/MODBUS) and then, without resetting, the XMODEM pass over
// the same bytes. All functions are pure and thread-safe; a null byte pointer
// counts as no bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

uint8_t Additive8(size_t n, const uint8_t* bytes);
uint16_t Additive16(size_t n, const uint8_t* bytes);

// CRC-16/XMODEM of the bytes, continuing from `crc` (0 starts a new CRC).
uint16_t Crc16Xmodem(size_t n, const uint8_t* bytes, uint16_t crc = 0);

// Mode 1: the two-pass variant (0xFFFF for no bytes); any other mode:
// CRC-16/XMODEM.
uint16_t CrcCcitt16(int32_t mode, size_t n, const uint8_t* bytes);

// CRC-16/XMODEM of the first n bytes of the image; n = 0 or n beyond the end
// covers the whole image.
uint16_t Crc16OfImage(const std::vector<uint8_t>& image, size_t n);

}  // namespace quorvel
