/*
 * Decodes the 256-byte database header from raw bytes, accepting it only when its CRC matches. It
 * then copies the block table and the checked fields from fixed little-endian offsets.
 */
#include "device_link/download/files/DbHeader.h"

#include "telegram/Checksum.h"
#include "telegram/LittleEndian.h"

namespace quorvel {
namespace {

uint16_t U16(const uint8_t* bytes, size_t at) { return ReadLe16(bytes + at); }

int32_t I32(const uint8_t* bytes, size_t at) { return static_cast<int32_t>(ReadLe32(bytes + at)); }

}  // namespace

void DbHeader::Parse(const uint8_t* bytes, size_t size) {
  // For null or short input, every field keeps its previous value, `valid` included.
  if (!bytes || size < kSize) return;
  // The CRC covers bytes 0 to 251; the count equals the CRC's own offset.
  if (Crc16Xmodem(kHeaderCrcOffset, bytes) != U16(bytes, kHeaderCrcOffset)) return;
  // Entries follow the DbBlock order. SCREEN is fixed at 256-1279 because the header stores no
  // bounds for it.
  blocks = {I32(bytes, 128),
            I32(bytes, 136),
            256,
            1279,
            I32(bytes, 144),
            I32(bytes, 152),
            U16(bytes, 116),
            I32(bytes, 160),
            I32(bytes, 168),
            I32(bytes, 176),
            I32(bytes, 184),
            U16(bytes, 196),
            I32(bytes, 192),
            I32(bytes, 200),
            I32(bytes, 208),
            I32(bytes, 216)};
  formatNumber = U16(bytes, kFormatNumberOffset);
  baseId.assign(reinterpret_cast<const char*>(bytes) + kBaseIdOffset, 4);
  globalCount = U16(bytes, kGlobalCountOffset);
  globalSize = U16(bytes, kGlobalSizeOffset);
  valid = true;
}

}  // namespace quorvel
