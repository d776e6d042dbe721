// Adapter work per worker cycle and per block, through the USB layer and the
// simulated adapter (fake clock): one telegram read of a busy cycle (data
// packets, sequence checks, unescaping, decoding, stamp extension) and one
// 64 KiB block download (1093 acknowledged chunks).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "device_link/adapters/TelegramReception.h"
#include "device_link/adapters/cyusb/CyUsbInterface.h"
#include "platform/Clock.h"
#include "sim/Simulator.h"
#include "telegram/TelegramEncoder.h"

namespace quorvel {
namespace {

struct Rig {
  Rig() {
    setenv("QUORVEL_USB", "sim", 1);
    SetSystemClock(&clock);
    Simulator::Instance().Clear();
    SimFx2Config config;
    config.firmwareRunning = true;
    adapter = &Simulator::Instance().AddFx2Adapter(config);
    AdapterDescriptor descriptor{};
    descriptor.adapterType = QVL_ADAPTER_CYUSB;
    device = std::make_unique<CyUsbInterface>("", descriptor, logger);
    device->Open();
    device->SetTimestamp(true);
  }
  ~Rig() {
    device.reset();
    Simulator::Instance().Clear();
    SetSystemClock(nullptr);
  }

  FakeClock clock;
  AdapterLogger logger{0, false, nullptr, 0};
  SimFx2Adapter* adapter = nullptr;
  std::unique_ptr<CyUsbInterface> device;
};

// A 25 ms cycle of a busy bus: flow telegrams every millisecond and an
// acyclic exchange.
void BM_ReceiveBusyCycle(benchmark::State& state) {
  Rig rig;
  TlxBus& bus = Simulator::Instance().Tlx();
  std::vector<uint8_t> response(40, 0xFA);
  size_t telegrams = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 25; ++i) bus.Transmit(nullptr, TelegramEncoder::FloatTimestamp(21, 0, 1.0f + i, i));
    bus.Transmit(nullptr, TelegramEncoder::Acyclic(6, 21, 13, 1056, 0x41, response));
    rig.device->receivedThisCycle = 0;
    state.ResumeTiming();
    benchmark::DoNotOptimize(ReceiveTelegrams(*rig.device));
    telegrams += rig.device->telegrams.size();
  }
  state.counters["telegrams/s"] = benchmark::Counter(static_cast<double>(telegrams), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiveBusyCycle);

void BM_DownloadBlock64K(benchmark::State& state) {
  Rig rig;
  std::vector<uint8_t> block(65536, 0x5A);
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig.device->DownloadBlock(0x10000, block));
    state.PauseTiming();
    rig.adapter->Protocol().ClearPacketLog();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_DownloadBlock64K);

}  // namespace
}  // namespace quorvel
