// Fuzz target for everything that reads bus bytes: the input is decoded as
// one frame, as a stored frame, and as an adapter byte stream that is split
// and unescaped into frames; it also round-trips through the frame escapes.
// Besides the sanitizers' checks, the record invariants the library's
// consumers rely on are checked and a violation aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "telegram/Checksum.h"
#include "telegram/LittleEndian.h"
#include "telegram/TelegramDecoder.h"
#include "telegram/TelegramEncoder.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckRecord(const TelegramRecord& r) {
  Require(r.rawLength >= 0 && r.rawLength <= 144);
  Require(r.typeText != nullptr && std::strlen(r.typeText) > 0);
  Require(r.type >= -1 && r.type <= 7);
  Require(r.valid <= 1 && r.isDelayedResponse <= 1 && r.hasAdapterTimestamp <= 1);
  if (r.description != nullptr) Require(std::strlen(r.description) <= 132);
  if (r.type == -1) {
    Require(r.dataOffset == -1);
    return;
  }
  Require(r.node >= 0 && r.node <= 31);
  Require(std::strcmp(r.typeText, quorvel::TelegramTypeText(r.type)) == 0);
  Require(r.dataCount >= 0 && r.dataCount <= 132);
  Require(r.dataOffset == -1 || (r.dataOffset == 9 && r.dataOffset + r.dataCount <= r.rawLength));
  // What a consumer copies into a 128-byte field stays inside the record.
  if (r.dataOffset == 9) {
    uint8_t copy[128];
    const int32_t n = r.dataCount < 128 ? r.dataCount : 128;
    std::memcpy(copy, r.raw + r.dataOffset, static_cast<size_t>(n));
    Require(quorvel::FormatDataBytes(n, copy).size() == static_cast<size_t>(13 + 3 * n));
  }
}

// The reception path's own split and unescape.
std::vector<std::vector<uint8_t>> SplitStream(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> frames;
  quorvel::SplitTelegramStream(data, size, [&](const std::vector<uint8_t>& frame) {
    Require(frame.size() >= 2 && frame.front() == quorvel::kFrameStart);
    frames.push_back(frame);
  });
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TelegramRecord record;

  quorvel::DecodeTelegram(data, size, record);
  CheckRecord(record);
  Require(record.rawLength == static_cast<int32_t>(size < 144 ? size : 144));

  uint32_t low = 0, high = 0;
  if (size >= 8) {
    low = quorvel::ReadLe32(data);
    high = quorvel::ReadLe32(data + 4);
  }
  quorvel::ByteArrayToTelegram(data, static_cast<int32_t>(size), low, high, record);
  CheckRecord(record);
  Require(record.hasAdapterTimestamp == ((low & high) != 0xFFFFFFFFu));

  for (const auto& frame : SplitStream(data, size)) {
    quorvel::DecodeTelegram(frame, record);
    CheckRecord(record);
  }

  // Any frame survives escaping and the split unchanged.
  std::vector<uint8_t> frame{quorvel::kFrameStart};
  frame.insert(frame.end(), data, data + size);
  frame.push_back(quorvel::kFrameEnd);
  const std::vector<uint8_t> stream = quorvel::TelegramEncoder::Escape(frame);
  const auto back = SplitStream(stream.data(), stream.size());
  Require(back.size() == 1 && back[0] == frame);

  // The two-pass CRC is the XMODEM pass continued from the first pass.
  const uint16_t xmodem = quorvel::CrcCcitt16(0, size, data);
  Require(xmodem == quorvel::Crc16Xmodem(size, data));
  Require(quorvel::Additive8(size, data) == static_cast<uint8_t>(quorvel::Additive16(size, data)));
  (void)quorvel::CrcCcitt16(1, size, data);
  return 0;
}
