/*
 * Stands in for an adapter's pipes. PutFrames escapes the frames and queues them as 64-byte data
 * packets, and ReadDataPipe hands out one packet per read. WriteCommandPipe records every command
 * and gathers the three telegram parts into sentTelegrams. The status pipe reports every command
 * as taken.
 */
#include "tests/support/TestAdapter.h"

#include <algorithm>
#include <cstring>

#include "telegram/TelegramEncoder.h"

namespace quorvel::test {
namespace {

constexpr uint8_t kEndFlag = 0x02;
constexpr size_t kStreamBytesPerPacket = 62;

AdapterDescriptor TestDescriptor() {
  AdapterDescriptor descriptor{};
  descriptor.usbNumber = 0;
  descriptor.hexAddress = 1;
  descriptor.adapterType = QVL_ADAPTER_CYUSB;
  return descriptor;
}

}  // namespace

TestAdapter::TestAdapter(AdapterLogger& logger) : TlxDevice("", TestDescriptor(), logger) {}

void TestAdapter::PutFrames(const std::vector<Frame>& frames) {
  std::vector<uint8_t> stream;
  for (const Frame& frame : frames) TelegramEncoder::AppendEscaped(frame, stream);
  // Each packet holds up to 62 stream bytes from offset 2. Byte 1 carries a three-bit sequence in
  // its top bits, wrapping from 7 to 0. Example: 130 bytes from a fresh adapter become chunks of
  // 62, 62 and 6 with sequences 0, 1 and 2.
  for (size_t at = 0; at < stream.size(); at += kStreamBytesPerPacket) {
    std::array<uint8_t, 64> packet{};
    packet[1] = static_cast<uint8_t>(nextSequence_ << 5);
    nextSequence_ = (nextSequence_ + 1) % 8;
    size_t count = std::min(kStreamBytesPerPacket, stream.size() - at);
    std::memcpy(packet.data() + 2, stream.data() + at, count);
    dataPackets_.push_back(packet);
  }
  // One end packet closes the frames of each PutFrames call.
  std::array<uint8_t, 64> end{};
  end[1] = kEndFlag;
  dataPackets_.push_back(end);
}

Frame TestAdapter::EchoOf(const TelegramBuffer& buffer) {
  // The buffers carry a CRC-16 unless the adapter was switched to ADDITIVE.
  FrameOptions options;
  options.crc = true;
  return TelegramEncoder::FromTelegramBuffer(std::span<const uint8_t, 136>(buffer), options);
}

int32_t TestAdapter::ReadDataPipe(uint8_t* packet) {
  // With nothing queued, a read still returns at once, with an end packet.
  std::array<uint8_t, 64> next{};
  next[1] = kEndFlag;
  if (!dataPackets_.empty()) {
    next = dataPackets_.front();
    dataPackets_.pop_front();
  }
  std::memcpy(packet, next.data(), next.size());
  return 0;
}

int32_t TestAdapter::ReadStatusPipe(uint8_t* packet) {
  std::memset(packet, 0, 64);
  packet[22] = 1;  // every command taken
  return 0;
}

int32_t TestAdapter::WriteCommandPipe(const uint8_t* packet) {
  if (failCommandWrites) return 1;
  std::array<uint8_t, 64> copy;
  std::memcpy(copy.data(), packet, copy.size());
  commands.push_back(copy);
  switch (packet[0]) {
    case 0xA1:
      // The three parts fill 54, 48 and 34 bytes, 136 in all. Only 0xA3 records the buffer, and it
      // does so with whatever earlier parts left in it.
      std::memcpy(assembling_.data(), packet + 1, 54);
      break;
    case 0xA2:
      std::memcpy(assembling_.data() + 54, packet + 1, 48);
      break;
    case 0xA3:
      std::memcpy(assembling_.data() + 102, packet + 1, 34);
      sentTelegrams.push_back(assembling_);
      break;
    default:
      break;
  }
  return 0;
}

int32_t TestAdapter::ReadCommandReply(uint8_t* packet) {
  std::memset(packet, 0, 64);
  return 0;
}

}  // namespace quorvel::test
