// TelegramEncoder: builds TLX frames as a bus node and the adapter put them
// on the data pipe; the simulator and the tests share it.
//
// Every builder returns one unescaped frame from its start byte 0xFA to its
// end byte 0xFB: byte 1 (`spare`), the flags byte (bit 7 when `crc`, bit 6
// when `hasAdapterStamp`), the type and node byte, the payload of the type in
// little-endian order (the long status of type 3 big-endian), the checksum
// over the bytes from the type and node byte up to the checksum (8-bit sum
// for types 0 to 3, 16-bit sum for types 5 to 7, CRC-16/XMODEM when `crc`;
// none for type 4), the adapter stamp when asked for, and the end byte.
// `corruptChecksum` sends a checksum that is off by one, so fault scenarios
// produce frames the decoder marks as invalid.
//
// AppendEscaped puts a frame into the adapter's byte stream: inside the frame
// every 0xF9, 0xFA and 0xFB goes out as 0xF9 followed by the byte plus 7
// (0xF9 0x00, 0xF9 0x01, 0xF9 0x02), so the end byte is the only 0xFB of a
// frame. The builders do not check their arguments beyond keeping the node
// to 5 bits; oversized acyclic telegrams are built as asked, so tests can
// produce frames the decoder must refuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel {

struct FrameOptions {
  bool crc = false;              // CRC-16 checksum (flags bit 7)
  bool hasAdapterStamp = false;  // four stamp bytes before the end byte (flags bit 6)
  uint32_t adapterStamp = 0;
  uint8_t spare = 0;  // frame byte 1, which the library does not interpret
  bool corruptChecksum = false;
};

class TelegramEncoder {
 public:
  // Type 0: status, float value, device time stamp.
  static std::vector<uint8_t> FloatTimestamp(uint8_t node, uint8_t status, float value, uint32_t deviceTimestamp,
                                             const FrameOptions& options = {});
  // Type 1.
  static std::vector<uint8_t> Float(uint8_t node, uint8_t status, float value, const FrameOptions& options = {});
  // Type 2.
  static std::vector<uint8_t> Double(uint8_t node, uint8_t status, double value, const FrameOptions& options = {});
  // Type 3.
  static std::vector<uint8_t> LongStatus(uint8_t node, uint32_t longStatus, const FrameOptions& options = {});
  // Type 4: no payload, no checksum.
  static std::vector<uint8_t> Control(uint8_t node, const FrameOptions& options = {});
  // Types 5 to 7: length (data count + 4), sub number, object number, control
  // byte (the broadcast code for type 7), data.
  static std::vector<uint8_t> Acyclic(uint8_t type, uint8_t node, uint8_t subNo, uint16_t objectNo, uint8_t controlByte,
                                      std::span<const uint8_t> data, const FrameOptions& options = {});

  // A frame around `body` (the type and node byte up to the byte before the
  // checksum); the checksum follows from the options and the type in body[0].
  static std::vector<uint8_t> Frame(std::span<const uint8_t> body, const FrameOptions& options = {});

  // The bus frame of a 136-byte telegram buffer as an adapter sends it: the
  // buffer's bytes 0 .. 5 + data count (count from its length byte, at most
  // 128) and the checksum the buffer carries at bytes 134-135. `crc` only sets
  // the flags bit; `corruptChecksum` is ignored.
  static std::vector<uint8_t> FromTelegramBuffer(std::span<const uint8_t, 136> buffer,
                                                 const FrameOptions& options = {});

  // Appends the frame to an adapter byte stream with the escapes applied.
  static void AppendEscaped(std::span<const uint8_t> frame, std::vector<uint8_t>& stream);
  static std::vector<uint8_t> Escape(std::span<const uint8_t> frame);
};

}  // namespace quorvel
