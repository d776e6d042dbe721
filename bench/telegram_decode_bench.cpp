// Reception work per adapter read: split the adapter byte stream at start and
// end bytes, undo the escapes and decode every frame into the cycle's list of
// records. The stream mixes what a busy bus carries: the flowmeter's cyclic
// flow telegrams (type 0, node 21) with acyclic requests, responses and
// broadcasts, some with CRC and adapter stamps, with padding between frames.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "quorvel.h"
#include "telegram/TelegramDecoder.h"
#include "telegram/TelegramEncoder.h"

namespace quorvel {
namespace {

std::vector<uint8_t> BusStream(size_t targetBytes) {
  std::mt19937 random(4711);
  std::vector<uint8_t> stream;
  stream.reserve(targetBytes + 512);
  uint32_t stamp = 0x3FFFF000;  // wraps during the stream
  uint32_t deviceTime = 0;
  float flow = 12.5f;
  const uint8_t text[] = {'F', 'l', 'a', 's', 'h', 'i', 'n', 'g', ' ', 'd', 'o', 'n', 'e'};
  for (int n = 0; stream.size() < targetBytes; ++n) {
    FrameOptions options;
    options.crc = (n / 64) % 2 == 1;  // the bus runs with CRC part of the time
    options.hasAdapterStamp = (n / 32) % 3 != 0;
    stamp = (stamp + 40 + random() % 8) & 0x3FFFFFFF;
    options.adapterStamp = stamp;
    flow += static_cast<float>(static_cast<int>(random() % 21) - 10) * 0.01f;
    deviceTime += 10;
    TelegramEncoder::AppendEscaped(TelegramEncoder::FloatTimestamp(21, 0, flow, deviceTime, options), stream);
    if (n % 4 == 0) {
      std::vector<uint8_t> data(4 + random() % 60);
      for (auto& b : data) b = static_cast<uint8_t>(random());  // escapes included
      const auto subNo = static_cast<uint8_t>(random() % 64);
      const auto objectNo = static_cast<uint16_t>(random());
      TelegramEncoder::AppendEscaped(TelegramEncoder::Acyclic(5, 2, subNo, objectNo, 0xC0, {}, options), stream);
      TelegramEncoder::AppendEscaped(TelegramEncoder::Acyclic(6, 21, subNo, objectNo, 0x41, data, options), stream);
    }
    if (n % 16 == 0) {
      const std::vector<uint8_t> block(128, static_cast<uint8_t>(n));
      TelegramEncoder::AppendEscaped(TelegramEncoder::Acyclic(5, 2, 59, 0x7F00, 0xC1, block, options), stream);
    }
    if (n % 50 == 0) TelegramEncoder::AppendEscaped(TelegramEncoder::Acyclic(7, 2, 1, 1, 3, {}, options), stream);
    if (n % 97 == 0) TelegramEncoder::AppendEscaped(TelegramEncoder::Acyclic(7, 5, 0, 1, 0, text, options), stream);
    if (n % 7 == 0) stream.push_back(0x00);  // padding outside frames
  }
  return stream;
}

// The reception path's split: a frame starts at 0xFA, ends at the next 0xFB;
// inside it 0xF9 and the next byte stand for that byte minus 7.
void ParseStream(const std::vector<uint8_t>& stream, std::vector<uint8_t>& frame,
                 std::vector<TelegramRecord>& records) {
  records.clear();
  const uint8_t* p = stream.data();
  const uint8_t* const end = p + stream.size();
  while (true) {
    p = static_cast<const uint8_t*>(std::memchr(p, kFrameStart, static_cast<size_t>(end - p)));
    if (p == nullptr) return;
    const uint8_t* close = static_cast<const uint8_t*>(std::memchr(p + 1, kFrameEnd, static_cast<size_t>(end - p - 1)));
    if (close == nullptr) return;  // unfinished frame: dropped
    frame.clear();
    for (const uint8_t* q = p; q <= close; ++q) {
      if (*q == kFrameEscape && q < close) {
        ++q;
        frame.push_back(static_cast<uint8_t>(*q - kEscapeOffset));
      } else {
        frame.push_back(*q);
      }
    }
    records.emplace_back();
    DecodeTelegram(frame, records.back());
    p = close + 1;
  }
}

void BM_ReceiveStream(benchmark::State& state) {
  const std::vector<uint8_t> stream = BusStream(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> frame;
  frame.reserve(4096);
  std::vector<TelegramRecord> records;
  records.reserve(stream.size() / 8);
  for (auto _ : state) {
    ParseStream(stream, frame, records);
    benchmark::DoNotOptimize(records.data());
    benchmark::ClobberMemory();
  }
  size_t invalid = 0;
  for (const auto& r : records) invalid += (r.type == -1 || !r.valid);
  if (invalid != 0) state.SkipWithError("stream holds frames that do not decode");
  state.counters["frames"] = static_cast<double>(records.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
// One 25 ms read of a busy bus, and a large backlog.
BENCHMARK(BM_ReceiveStream)->Arg(3000)->Arg(1 << 20);

void BM_DecodeFlowTelegram(benchmark::State& state) {
  const std::vector<uint8_t> frame = TelegramEncoder::FloatTimestamp(21, 0, 12.5f, 1000, {.hasAdapterStamp = true});
  TelegramRecord record;
  for (auto _ : state) {
    DecodeTelegram(frame, record);
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_DecodeFlowTelegram);

}  // namespace
}  // namespace quorvel
