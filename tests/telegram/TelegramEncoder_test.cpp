// The frame encoder's escapes, checked against the unescaping rule of the
// adapter stream, and frames rebuilt from telegram buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "telegram/TelegramDecoder.h"
#include "telegram/TelegramEncoder.h"

namespace quorvel {
namespace {

using Bytes = std::vector<uint8_t>;

// The receiving side: frames run from 0xFA to the next 0xFB; inside, 0xF9
// and the next byte stand for that byte minus 7; bytes outside are padding.
std::vector<Bytes> SplitAndUnescape(const Bytes& stream) {
  std::vector<Bytes> frames;
  size_t start = 0;
  bool inside = false;
  for (size_t i = 0; i < stream.size(); ++i) {
    if (!inside) {
      if (stream[i] == 0xFA) inside = true, start = i;
    } else if (stream[i] == 0xFB) {
      Bytes frame;
      for (size_t j = start; j <= i; ++j) {
        if (stream[j] == 0xF9 && j + 1 <= i) {
          frame.push_back(static_cast<uint8_t>(stream[++j] - 7));
        } else {
          frame.push_back(stream[j]);
        }
      }
      frames.push_back(frame);
      inside = false;
    }
  }
  return frames;
}

TEST(TelegramEncoder, EscapesReservedBytesInsideFrames) {
  const struct {
    Bytes frame;
    Bytes escaped;
  } cases[] = {
      {{0xFA, 0x00, 0x00, 0x84, 0xFB}, {0xFA, 0x00, 0x00, 0x84, 0xFB}},
      {{0xFA, 0xF9, 0xFA, 0xFB, 0xF8, 0xFC, 0xFB}, {0xFA, 0xF9, 0x00, 0xF9, 0x01, 0xF9, 0x02, 0xF8, 0xFC, 0xFB}},
      {{0xFA, 0x00, 0x00, 0x20, 0x05, 0xFA, 0xFB}, {0xFA, 0x00, 0x00, 0x20, 0x05, 0xF9, 0x01, 0xFB}},
  };
  for (const auto& c : cases) EXPECT_EQ(TelegramEncoder::Escape(c.frame), c.escaped);
}

TEST(TelegramEncoder, StreamOfEscapedFramesUnescapesToTheFrames) {
  const uint8_t reserved[] = {0xF9, 0xFA, 0xFB, 0xFB, 0xF9};
  const FrameOptions stamped{.crc = true, .hasAdapterStamp = true, .adapterStamp = 0xFBFAF9FB, .spare = 0xFA};
  const std::vector<Bytes> frames = {
      TelegramEncoder::FloatTimestamp(21, 0xFB, 0.0f, 0xFBFBFBFB, stamped),
      TelegramEncoder::Acyclic(6, 27, 0xF9, 0xFAFB, 0xFB, reserved, stamped),
      TelegramEncoder::Acyclic(7, 1, 0, 1, 0, reserved),
      TelegramEncoder::Control(4),
      TelegramEncoder::Double(31, 0xF9, -0.0, {.spare = 0xF9}),
  };
  Bytes stream{0x11, 0xFB, 0x22};  // padding before, between and after frames
  for (const auto& frame : frames) {
    const Bytes escaped = TelegramEncoder::Escape(frame);
    // Only the end byte may end the frame on the receiving side.
    EXPECT_EQ(std::count(escaped.begin(), escaped.end(), 0xFB), 1);
    EXPECT_EQ(std::count(escaped.begin() + 1, escaped.end(), 0xFA), 0);
    TelegramEncoder::AppendEscaped(frame, stream);
    stream.push_back(0x00);
  }
  EXPECT_EQ(SplitAndUnescape(stream), frames);
  for (const auto& frame : frames) {
    TelegramRecord r;
    DecodeTelegram(frame, r);
    EXPECT_NE(r.type, -1);
    EXPECT_EQ(r.valid, 1);
  }
}

TEST(TelegramEncoder, FramesFromTelegramBuffersKeepTheirChecksum) {
  std::array<uint8_t, 136> buffer{};
  const uint8_t head[] = {0xE2, 0x04, 0x01, 0x01, 0x00, 0x03};
  std::copy(std::begin(head), std::end(head), buffer.begin());
  buffer[134] = 0xEB;
  EXPECT_EQ(TelegramEncoder::FromTelegramBuffer(buffer),
            (Bytes{0xFA, 0x00, 0x00, 0xE2, 0x04, 0x01, 0x01, 0x00, 0x03, 0xEB, 0x00, 0xFB}));

  // A write with data and the adapter's CRC: the frame carries what the
  // buffer carries, so a wrong buffer checksum shows as an invalid frame.
  buffer[0] = 0xA2;
  buffer[1] = 4 + 3;
  buffer[6] = 0x10, buffer[7] = 0x20, buffer[8] = 0x30;
  const Bytes reference = TelegramEncoder::Acyclic(5, 2, 1, 1, 3, Bytes{0x10, 0x20, 0x30}, {.crc = true});
  buffer[134] = reference[12];
  buffer[135] = reference[13];
  EXPECT_EQ(TelegramEncoder::FromTelegramBuffer(buffer, {.crc = true}), reference);
  buffer[135] ^= 1;
  TelegramRecord r;
  DecodeTelegram(TelegramEncoder::FromTelegramBuffer(buffer, {.crc = true}), r);
  EXPECT_EQ(r.type, 5);
  EXPECT_EQ(r.valid, 0);

  // A length byte beyond the buffer's 128 data bytes is held to them.
  buffer[1] = 200;
  EXPECT_EQ(TelegramEncoder::FromTelegramBuffer(buffer).size(), 3u + 134u + 2u + 1u);
}

}  // namespace
}  // namespace quorvel
