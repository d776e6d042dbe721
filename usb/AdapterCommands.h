// AdapterCommands: the packets of the command protocol that both adapter
// generations speak, as the library sends them and the simulated adapters
// answer them, so that the two sides cannot drift apart.
//
// Every transfer on the four pipes is one 64-byte packet. A command packet
// carries its code in byte 0 and the parameters after it; multi-byte
// parameters, the positions of block transfers and the status packet's
// logout threshold are big-endian (ReadBe16/ReadBe32, WriteBe16/WriteBe32),
// unlike the telegrams on the bus. Bytes a command does not use carry no
// meaning. Constants and helpers only; usable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

inline constexpr size_t kAdapterPacketSize = 64;

// ---- command codes (byte 0 of a command packet) ----

// 1 next token, 2 token; the adapter leaves the ring until it logs in anew.
inline constexpr uint8_t kCommandWriteToken = 0x9C;
// Sent after kCommandWriteToken with two zero bytes; what the firmware makes
// of it is its own.
inline constexpr uint8_t kCommandWriteTokenConfirm = 0xD5;
// Reply: 0 token, 1 next token.
inline constexpr uint8_t kCommandReadToken = 0xD0;
// Empties the stream of captured telegrams.
inline constexpr uint8_t kCommandFlushDataPipe = 0x9E;
// 1 mode, 2 data count, 3 .. the data.
inline constexpr uint8_t kCommandCustomCyclicTelegramA = 0x9F;
inline constexpr uint8_t kCommandCustomCyclicTelegramB = 0xA0;
// The three parts of a telegram buffer (kTelegramBufferParts); acknowledged.
inline constexpr uint8_t kCommandTelegramBuffer1 = 0xA1;
inline constexpr uint8_t kCommandTelegramBuffer2 = 0xA2;
inline constexpr uint8_t kCommandTelegramBuffer3 = 0xA3;
// 1: 1 starts, 0 stops the circular telegram buffer.
inline constexpr uint8_t kCommandCircularBuffer = 0xA4;
// 1-2 the threshold.
inline constexpr uint8_t kCommandSetLogoutThreshold = 0xAE;
// 1-2 offset in the block, 3 byte count (1 to kDownloadChunkSize), 4 .. the
// bytes; acknowledged.
inline constexpr uint8_t kCommandDownloadBlockChunk = 0xB0;
// 1-4 start address, 5-8 end address (the first address after the block):
// the adapter moves the block it holds into the device.
inline constexpr uint8_t kCommandStartDownloadBlock = 0xB1;
// Reply: 0 block state, 1-4 position.
inline constexpr uint8_t kCommandPollDownloadBlock = 0xB2;
// 1-2 offset in the block, 3 byte count (64); acknowledged, then a reply of
// 64 bytes of the uploaded block.
inline constexpr uint8_t kCommandUploadBlockChunk = 0xB6;
// 1-4 start address, 5-8 end address: the adapter fetches the block from
// the device.
inline constexpr uint8_t kCommandRequestUploadBlock = 0xB7;
// Reply: 0 block state, 1-4 position.
inline constexpr uint8_t kCommandPollUploadBlock = 0xB8;
// 1 subNo and 2-3 objectNo of the address pointer, 4 subNo and 5-6 objectNo
// of the data pointer.
inline constexpr uint8_t kCommandSetAddressAndDataPointer = 0xBA;
inline constexpr uint8_t kCommandForceColdstart = 0xD7;
// The FX2 adapter's scan commands, which it takes without firmware too.
// Reply: 0 the adapter's HEX address.
inline constexpr uint8_t kCommandReadHexAddress = 0xD3;
// 1 the USB number plus 1.
inline constexpr uint8_t kCommandStoreUsbNumber = 0xD8;
// Reply: 0 the stored USB number plus 1 (0 and 0xFF: none stored).
inline constexpr uint8_t kCommandReadUsbNumber = 0xD9;
// The settings: 1 the value (1 on, 0 off; for the algorithm 1 CRC-16, 0 the
// additive sum; for the parameter the threshold).
inline constexpr uint8_t kCommandSetChecksumCheck = 0xDA;
inline constexpr uint8_t kCommandSetChecksumAlgorithm = 0xDC;
inline constexpr uint8_t kCommandSetChecksumParameter = 0xDE;
inline constexpr uint8_t kCommandSetStatusInput = 0xE0;
inline constexpr uint8_t kCommandSetTimestamp = 0xE3;
inline constexpr uint8_t kCommandSetLogoutOnTelegramError = 0xE4;
// Reply: 0-5 the firmware version text.
inline constexpr uint8_t kCommandReadFirmwareVersion = 0xF0;

// ---- the telegram buffer ----

// A telegram to send travels as a 136-byte buffer in three acknowledged
// parts, each at byte 1 of its packet; the adapter sends it after the last.
// The buffer holds the telegram's bytes from its type and node on, and its
// checksum (little-endian, as on the bus) at a fixed place at the end.
inline constexpr size_t kTelegramBufferSize = 136;
inline constexpr size_t kTelegramBufferChecksumOffset = 134;

struct TelegramBufferPart {
  uint8_t command;
  size_t offset;  // in the buffer
  size_t count;
};

inline constexpr TelegramBufferPart kTelegramBufferParts[] = {
    {kCommandTelegramBuffer1, 0, 54}, {kCommandTelegramBuffer2, 54, 48}, {kCommandTelegramBuffer3, 102, 34}};

// ---- block transfers ----

// The adapter holds one block of device memory at a time.
inline constexpr size_t kMaxBlockSize = 65536;
inline constexpr size_t kDownloadChunkSize = 60;
inline constexpr size_t kUploadChunkSize = 64;

// The state byte of a poll reply: running while bit 7 is set, done when it
// is exactly 1, failed between adapter and device when bit 7 is clear and
// bit 2 set; anything else is another failure.
inline constexpr uint8_t kBlockStateRunning = 0x80;
inline constexpr uint8_t kBlockStateDone = 0x01;
inline constexpr uint8_t kBlockStateDeviceFailed = 0x04;

// ---- status packets ----

// The bytes of a status packet that carry meaning; the others are the
// firmware's own.
inline constexpr size_t kStatusOffBusByte = 14;  // 0: connected to the TLX bus
inline constexpr size_t kStatusLoggedInByte = 16;
inline constexpr size_t kStatusChecksumCheckByte = 18;
inline constexpr size_t kStatusCrc16Byte = 19;  // 0: the additive sum
inline constexpr size_t kStatusChecksumParameterByte = 20;
// Non-zero once the last acknowledged command has been taken.
inline constexpr size_t kStatusAcknowledgeByte = 22;
inline constexpr size_t kStatusLogoutOnErrorByte = 23;
inline constexpr size_t kStatusLogoutThresholdByte = 24;  // and 25

// ---- data packets ----

// Byte 1 holds the sequence number in its top three bits or the end flag
// (nothing more to read this time), bytes 2 .. 63 the telegram byte stream;
// byte 0 is the firmware's own.
inline constexpr uint8_t kDataPacketEndFlag = 0x02;
inline constexpr int kDataPacketSequenceShift = 5;
inline constexpr size_t kDataPacketStreamOffset = 2;

// ---- big-endian parameters ----

inline uint16_t ReadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void WriteBe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

inline void WriteBe32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

}  // namespace quorvel
