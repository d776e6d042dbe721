// TestAdapter: a TlxDevice whose transport is a test double.
//
// It records every command packet, reassembles the three telegram parts
// (0xA1, 0xA2, 0xA3) into the 136-byte telegram buffers sent, acknowledges
// every part through its status pipe, and serves on its data pipe the frames
// a test puts for the next read, escaped and cut into sequence-numbered
// packets with an end packet, as an adapter does. The protocol code above it
// (telegram building, reception, decoding) is the library's own.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "device_link/adapters/TlxDevice.h"

namespace quorvel::test {

using Frame = std::vector<uint8_t>;
using TelegramBuffer = std::array<uint8_t, 136>;

class TestAdapter final : public TlxDevice {
 public:
  explicit TestAdapter(AdapterLogger& logger);

  // The frames the next data-pipe read delivers (one worker cycle's worth).
  void PutFrames(const std::vector<Frame>& frames);
  // The bus frame of a telegram buffer sent earlier: what its echo looks like.
  static Frame EchoOf(const TelegramBuffer& buffer);

  std::vector<std::array<uint8_t, 64>> commands;  // every command packet written
  std::vector<TelegramBuffer> sentTelegrams;      // complete 0xA1..0xA3 transmissions
  bool failCommandWrites = false;                 // the command pipe refuses every write

  bool IsOpen() override { return true; }
  EventCode Open() override { return QVL_OK; }
  EventCode CheckFirmware() override { return QVL_OK; }
  EventCode SetTimestamp(bool) override { return QVL_OK; }
  EventCode LoadFirmware() override { return QVL_OK; }
  EventCode ReadFirmwareFile(std::vector<uint8_t>&) override { return QVL_OK; }
  int32_t ReadDataPipe(uint8_t* packet) override;
  int32_t ReadStatusPipe(uint8_t* packet) override;
  int32_t WriteCommandPipe(const uint8_t* packet) override;
  int32_t ReadCommandReply(uint8_t* packet) override;

 private:
  std::deque<std::array<uint8_t, 64>> dataPackets_;
  int32_t nextSequence_ = 0;
  TelegramBuffer assembling_{};
};

}  // namespace quorvel::test
