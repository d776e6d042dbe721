/*
 * Builds TLX frames byte by byte. Each typed builder packs a type-and-node byte and its payload
 * into a body. Frame then wraps that body: Begin writes the start, spare and flags bytes, a
 * checksum is chosen from the type and the options, and Finish adds the optional adapter stamp and
 * the end byte. FromTelegramBuffer takes its checksum from the buffer instead of computing one.
 * AppendEscaped and Escape turn a finished frame into stream bytes. The helpers keep no state.
 */
#include "telegram/TelegramEncoder.h"
#include "telegram/TelegramDecoder.h"

#include <algorithm>
#include <cstring>

#include "telegram/Checksum.h"

namespace quorvel {
namespace {

// Low byte first: 0x1234 goes out as 0x34 0x12.
void PutLe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Copies the float's bit pattern instead of converting its value, so 1.0f goes out as 00 00 80 3F.
void PutFloat(std::vector<uint8_t>& out, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  PutLe32(out, bits);
}

// The type takes the top three bits and the node the low five: type 5 with node 33 gives 0xA1,
// because 33 & 0x1F is 1.
uint8_t TypeAndNode(uint8_t type, uint8_t node) { return static_cast<uint8_t>((type << 5) | (node & 0x1F)); }

uint8_t Flags(const FrameOptions& options) {
  return static_cast<uint8_t>((options.crc ? 0x80 : 0) | (options.hasAdapterStamp ? 0x40 : 0));
}

std::vector<uint8_t> Begin(const FrameOptions& options) {
  std::vector<uint8_t> frame;
  // Reserved once so frames up to the decoder's 144-byte limit need no reallocation; larger ones
  // still grow the vector.
  frame.reserve(160);
  frame.push_back(kFrameStart);
  frame.push_back(options.spare);
  frame.push_back(Flags(options));
  return frame;
}

// The stamp follows the checksum and precedes the end byte, the order the decoder expects.
void Finish(std::vector<uint8_t>& frame, const FrameOptions& options) {
  if (options.hasAdapterStamp) PutLe32(frame, options.adapterStamp);
  frame.push_back(kFrameEnd);
}

}  // namespace

std::vector<uint8_t> TelegramEncoder::Frame(std::span<const uint8_t> body, const FrameOptions& options) {
  std::vector<uint8_t> frame = Begin(options);
  frame.insert(frame.end(), body.begin(), body.end());
  // An empty body counts as type 0 and so gets an 8-bit sum over no bytes.
  const int type = body.empty() ? 0 : body[0] >> 5;
  // Type 4 gets no checksum even when crc is set; for every other type crc overrides both additive
  // sums. Each checksum covers only the body, not the start, spare or flags bytes.
  if (type != 4) {
    // The 1 is added before truncation, so a correct 0xFFFF goes out as 0x0000 and an 8-bit 0xFF
    // as 0x00; the result always differs from the right value.
    const uint16_t delta = options.corruptChecksum ? 1 : 0;
    if (options.crc) {
      PutLe16(frame, static_cast<uint16_t>(Crc16Xmodem(body.size(), body.data()) + delta));
    } else if (type > 4) {
      PutLe16(frame, static_cast<uint16_t>(Additive16(body.size(), body.data()) + delta));
    } else {
      frame.push_back(static_cast<uint8_t>(Additive8(body.size(), body.data()) + delta));
    }
  }
  Finish(frame, options);
  return frame;
}

std::vector<uint8_t> TelegramEncoder::FloatTimestamp(uint8_t node, uint8_t status, float value,
                                                     uint32_t deviceTimestamp, const FrameOptions& options) {
  std::vector<uint8_t> body{TypeAndNode(0, node), status};
  PutFloat(body, value);
  PutLe32(body, deviceTimestamp);
  return Frame(body, options);
}

std::vector<uint8_t> TelegramEncoder::Float(uint8_t node, uint8_t status, float value, const FrameOptions& options) {
  std::vector<uint8_t> body{TypeAndNode(1, node), status};
  PutFloat(body, value);
  return Frame(body, options);
}

std::vector<uint8_t> TelegramEncoder::Double(uint8_t node, uint8_t status, double value, const FrameOptions& options) {
  std::vector<uint8_t> body{TypeAndNode(2, node), status};
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // The low 32 bits come first, so the whole double is little-endian.
  PutLe32(body, static_cast<uint32_t>(bits));
  PutLe32(body, static_cast<uint32_t>(bits >> 32));
  return Frame(body, options);
}

std::vector<uint8_t> TelegramEncoder::LongStatus(uint8_t node, uint32_t longStatus, const FrameOptions& options) {
  std::vector<uint8_t> body{TypeAndNode(3, node)};
  // Big-endian, unlike every other field: 0x01020304 goes out as 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(longStatus >> shift));
  return Frame(body, options);
}

std::vector<uint8_t> TelegramEncoder::Control(uint8_t node, const FrameOptions& options) {
  const uint8_t body[] = {TypeAndNode(4, node)};
  return Frame(body, options);
}

std::vector<uint8_t> TelegramEncoder::Acyclic(uint8_t type, uint8_t node, uint8_t subNo, uint16_t objectNo,
                                              uint8_t controlByte, std::span<const uint8_t> data,
                                              const FrameOptions& options) {
  // The 4 counts the sub number, the two object number bytes and the control byte, so 3 data bytes
  // give a length of 7. The value is truncated to 8 bits, so 252 or more data bytes wrap.
  std::vector<uint8_t> body{TypeAndNode(type, node), static_cast<uint8_t>(data.size() + 4), subNo};
  PutLe16(body, objectNo);
  body.push_back(controlByte);
  body.insert(body.end(), data.begin(), data.end());
  return Frame(body, options);
}

std::vector<uint8_t> TelegramEncoder::FromTelegramBuffer(std::span<const uint8_t, 136> buffer,
                                                         const FrameOptions& options) {
  // For example, length byte 10 gives 6 data bytes, so 12 bytes are copied. Clamping means length
  // 2 gives 0 data bytes and length 200 gives 128. The six header bytes are type and node, length,
  // sub number, two object number bytes and the control byte.
  const size_t dataCount = std::clamp<int>(buffer[1] - 4, 0, 128);
  std::vector<uint8_t> frame = Begin(options);
  frame.insert(frame.end(), buffer.begin(), buffer.begin() + 6 + dataCount);
  // The stored checksum is copied unchanged, so a stale checksum in the buffer goes out as it is.
  frame.push_back(buffer[134]);
  frame.push_back(buffer[135]);
  Finish(frame, options);
  return frame;
}

void TelegramEncoder::AppendEscaped(std::span<const uint8_t> frame, std::vector<uint8_t>& stream) {
  for (size_t i = 0; i < frame.size(); ++i) {
    const uint8_t b = frame[i];
    // The first and last bytes are the frame's own start and end and stay unescaped.
    const bool inside = i > 0 && i + 1 < frame.size();
    if (inside && b >= kFrameEscape && b <= kFrameEnd) {
      stream.push_back(kFrameEscape);
      // Relies on 8-bit wraparound: 0xF9 + 7 becomes 0x00, 0xFA becomes 0x01, 0xFB becomes 0x02.
      stream.push_back(static_cast<uint8_t>(b + kEscapeOffset));
    } else {
      stream.push_back(b);
    }
  }
}

std::vector<uint8_t> TelegramEncoder::Escape(std::span<const uint8_t> frame) {
  std::vector<uint8_t> stream;
  stream.reserve(frame.size() + 16);
  AppendEscaped(frame, stream);
  return stream;
}

}  // namespace quorvel
