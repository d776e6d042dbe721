/*
 * Reads the adapter's data pipe packet by packet and joins each packet's stream bytes into one
 * buffer. The splitter turns that buffer into unescaped frames, and each frame is decoded into the
 * device's telegram list. The extended time stamp relies on lastRawTimestamp and timestampTotal,
 * which the device keeps across cycles. receivedThisCycle makes a second call in the same cycle
 * return at once. The two lookups search only the telegrams left by the last parse.
 */
#include "device_link/adapters/TelegramReception.h"
#include "device_link/core/EventCodes.h"

#include "platform/Clock.h"
#include "telegram/LittleEndian.h"
#include "telegram/TelegramDecoder.h"

namespace quorvel {
namespace {

constexpr int kMaxFailedReads = 5;
constexpr uint32_t kReadBoundMs = 1000;
constexpr size_t kStreamReserve = 3000;
constexpr int64_t kMaxRawTimestamp = 0x3FFFFFFF;

}  // namespace

EventCode ReceiveTelegrams(TlxDevice& device) {
  // Returning here leaves the telegram list as the last parse left it.
  if (device.receptionStopped != 0 || device.receivedThisCycle != 0) return 0;
  Clock& clock = SystemClock();
  uint32_t start = clock.TickMs();
  std::vector<uint8_t> stream;
  stream.reserve(kStreamReserve);
  EventCode result = 0;
  int failures = 0;
  int packets = 0;
  uint8_t packet[TlxDevice::kPacketSize];
  while (true) {
    if (device.ReadDataPipe(packet) != 0) {
      // Only failures in a row count, because a good read resets the count just below.
      if (++failures == kMaxFailedReads) break;
      continue;
    }
    failures = 0;
    if ((packet[1] & kDataPacketEndFlag) != 0) break;
    int32_t sequence = packet[1] >> kDataPacketSequenceShift;
    // A value of -1 means no packet since the last flush, so the first packet is accepted as it
    // is. Example: after 7 the next must be 0, since (7+1)%8 = 0. A later 100907 replaces this
    // code.
    if (device.expectedSequence != -1 && sequence != (device.expectedSequence + 1) % 8) result = kUsbDataLoss;
    device.expectedSequence = sequence;
    stream.insert(stream.end(), packet + kDataPacketStreamOffset, packet + TlxDevice::kPacketSize);
    // The check comes after the packet's bytes were appended, so they are still parsed. Unsigned
    // tick subtraction stays correct when the tick counter wraps.
    if (++packets >= kMaxPacketsPerRead || clock.TickMs() - start >= kReadBoundMs) {
      result = kUsbCommunicationError;
      break;
    }
  }
  // Parsing runs after every kind of ending, so the complete frames read before a failure are
  // kept.
  ParseTelegramStream(device, stream);
  device.receivedThisCycle = 1;
  return result;
}

void ParseTelegramStream(TlxDevice& device, const std::vector<uint8_t>& stream) {
  // Clearing first means a stream with no complete frame leaves an empty list.
  device.telegrams.clear();
  SplitTelegramStream(stream.data(), stream.size(), [&](const std::vector<uint8_t>& frame) {
    TelegramRecord record{};
    DecodeTelegram(frame, record);
    ExtendTimestamp(frame, device, record);
    device.telegrams.push_back(record);
  });
}

void ExtendTimestamp(const std::vector<uint8_t>& frame, TlxDevice& device, TelegramRecord& record) {
  // The four stamp bytes start five bytes before the frame's end. Short frames, frames without the
  // stamp flag, and invalid records keep the zeroed stamp fields.
  if (frame.size() < 7 || (frame[2] & kFlagAdapterStamp) == 0 || record.valid != 1 || record.type == kTelegramInvalid) {
    return;
  }
  const uint8_t* stamp = frame.data() + frame.size() - 5;
  int64_t raw = ReadLe32(stamp);
  // An out-of-range value changes neither the total nor lastRawTimestamp.
  if (raw > kMaxRawTimestamp) return;
  // The marker value lies above any accepted raw stamp. The first stamp therefore only sets the
  // base, and its record gets the current total.
  if (device.lastRawTimestamp != kNoRawTimestamp) {
    int64_t delta = raw - device.lastRawTimestamp;
    // An unchanged stamp adds nothing; only a smaller one means the counter wrapped.
    if (delta < 0) delta += kMaxRawTimestamp;
    // Example: a previous raw stamp of 0x3FFFFFF0 and a new one of 0x10 give 0x10 - 0x3FFFFFF0 +
    // 0x3FFFFFFF = 0x1F, so the total grows by 31.
    device.timestampTotal += delta;
  }
  device.lastRawTimestamp = raw;
  record.adapterTimestamp = device.timestampTotal;
  record.hasAdapterTimestamp = 1;
}

bool ContainsBroadcastText(const TlxDevice& device, std::string_view text) {
  for (const TelegramRecord& record : device.telegrams) {
    if (record.type != kTelegramBroadcast || record.description == nullptr) continue;
    // An empty `text` is found at position 0, so it matches any broadcast that has a description.
    if (std::string_view(record.description).find(text) != std::string_view::npos) return true;
  }
  return false;
}

bool BroadcastSeen(const TlxDevice& device, const AcyclicRequest& request) {
  for (const TelegramRecord& record : device.telegrams) {
    // The data bytes themselves are not compared, so broadcasts that differ only in their data all
    // match.
    if (record.type == kTelegramBroadcast && record.objectNo == request.objectNo &&
        record.controlByte == request.controlByte && record.dataCount == request.dataCount) {
      return true;
    }
  }
  return false;
}

}  // namespace quorvel
