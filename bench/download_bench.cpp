// A 512 KiB custom download through the C interface on the simulated adapter
// and flowmeter, the slot's worker run one cycle at a time on the fake clock.
// The figures are worker cycles: per 64 KiB block while the data step runs
// (the buffers hand the adapter at most one block per cycle, so 1 is the
// least), and for the whole job. Two adapters: one that copies a block
// within a cycle (the library's own minimum shows) and the simulator's
// default speed of 16 bytes per ms (the adapter sets the pace). The time per
// iteration is the CPU cost of the library and the simulator together.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "device_link/adapters/cyusb/CyUsbInterface.h"
#include "device_link/slots/AdapterDriver.h"
#include "device_link/slots/AdapterWorker.h"
#include "device_link/slots/Library.h"
#include "platform/Clock.h"
#include "quorvel.h"
#include "sim/Simulator.h"

namespace quorvel {
namespace {

constexpr int32_t kSize = 512 * 1024;
constexpr int32_t kBlocks = kSize / 65536;

struct Slot {
  explicit Slot(uint32_t blockBytesPerMs) {
    setenv("QUORVEL_USB", "sim", 1);
    SetSystemClock(&clock);
    Simulator& sim = Simulator::Instance();
    sim.Clear();
    QVL_DriverLoad(1, 0, Simulator::FirmwareFolder().c_str(), nullptr, 0);
    SimFx2Config config;
    config.firmwareRunning = true;
    config.adapter.blockBytesPerMs = blockBytesPerMs;
    sim.AddFx2Adapter(config);
    sim.AddFlowmeter().SetCyclicPeriodMs(0);
    AdapterDescriptor descriptor{};
    descriptor.adapterType = QVL_ADAPTER_CYUSB;
    AdapterDriver& driver = *Library().Driver(0);
    driver.InstallAdapter(std::make_unique<CyUsbInterface>(Simulator::FirmwareFolder(), descriptor, driver.Logger()));
    worker = std::make_unique<AdapterWorker>(driver);
    worker->Start();
    while ((QVL_ConnectionStatus(0) & QVL_CONNECTION_BUS_CONNECTED) == 0) worker->RunCycle();
    QVL_SetToken(0, 2, 3);
    QVL_ForceColdstart(0);
    WaitForLogin();
  }
  ~Slot() {
    worker.reset();
    QVL_DriverUnload();
    Simulator::Instance().Clear();
    SetSystemClock(nullptr);
  }

  void WaitForLogin() {
    while (QVL_IsAdapterLoggedIn(0) != 1) worker->RunCycle();
  }

  FakeClock clock;
  std::unique_ptr<AdapterWorker> worker;
};

void BM_Download512KiB(benchmark::State& state) {
  Slot slot(static_cast<uint32_t>(state.range(0)));
  std::vector<uint8_t> data(kSize, 0xA5);
  int64_t dataCycles = 0;
  int64_t jobCycles = 0;
  for (auto _ : state) {
    if (QVL_InitialiseCustomDownload_VEE(0, 0x100000, kSize, data.data()) != QVL_OK) {
      state.SkipWithError("download refused");
      break;
    }
    while (QVL_SoftwareDownloadStatus(0) != 0) {
      if (QVL_SoftwareDownloadStatus(0) == 3) ++dataCycles;
      slot.worker->RunCycle();
      ++jobCycles;
    }
    state.PauseTiming();
    slot.worker->RunCycle();  // deletes the ended job
    slot.WaitForLogin();      // the device restarted
    state.ResumeTiming();
  }
  double runs = static_cast<double>(state.iterations());
  state.counters["cycles/block"] = static_cast<double>(dataCycles) / (runs * kBlocks);
  state.counters["job cycles"] = static_cast<double>(jobCycles) / runs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}
// Bytes per ms the adapter copies: a block within one 25 ms cycle, and the simulator's default.
BENCHMARK(BM_Download512KiB)->Arg(4096)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
