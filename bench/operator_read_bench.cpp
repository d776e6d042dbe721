// Reading every parameter with the operator program's read command on the
// simulator, counted in worker cycles per read. The worker's cycle ends in a
// 25 ms sleep on the library's clock; a clock that passes every call on to
// the real clock counts those sleeps, so the figure is the worker's own
// count between the command's start and its end, in real time (a fake
// clock would let the worker cycle freely while the program waits for real).
// The library needs two cycles per read: the request goes out in one, the
// response is taken in the next.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "bench/OperatorBench.h"
#include "operator/library/QuorvelLibrary.h"
#include "operator/pages/ParameterCommands.h"
#include "operator/windows/ProgramFiles.h"
#include "operator/windows/TForm1.h"
#include "platform/Clock.h"
#include "sim/Simulator.h"

namespace {

class CycleCountingClock final : public quorvel::Clock {
 public:
  static constexpr uint32_t kCycleSleepMs = 25;

  uint32_t TickMs() override { return real_.TickMs(); }
  int64_t CalendarSeconds() override { return real_.CalendarSeconds(); }
  quorvel::LocalTime Now() override { return real_.Now(); }
  void SleepMs(uint32_t ms) override {
    if (ms == kCycleSleepMs && std::this_thread::get_id() != gui_) cycles_.fetch_add(1);
    real_.SleepMs(ms);
  }
  int64_t Cycles() const { return cycles_.load(); }

 private:
  quorvel::RealClock real_;
  std::thread::id gui_ = std::this_thread::get_id();
  std::atomic<int64_t> cycles_{0};
};

void BM_ReadAllParametersCyclesPerRead(benchmark::State& state) {
  CycleCountingClock clock;
  quorvel::SetSystemClock(&clock);
  quorvel::Simulator::Instance().Clear();
  quorvel::Simulator::Instance().InstallDefaultScenario();
  QTemporaryDir folder;
  dosiran::bench::SilentMessages messages;
  dosiran::QuorvelLibrary library;
  auto window = std::make_unique<dosiran::TForm1>(
      library, messages, dosiran::ProgramFiles::For(folder.filePath(QStringLiteral("dosiran-redi")).toStdString()));
  window->show();
  const QString loggedIn = QStringLiteral("adapter logged in");
  for (int waited = 0; waited < 30000 && window->PanelText(1) != loggedIn; waited += 10) {
    QCoreApplication::processEvents();
    QThread::msleep(10);
  }
  if (window->PanelText(1) != loggedIn) {
    state.SkipWithError("the adapter did not log in on the simulator");
  } else {
    int64_t cycles = 0;
    int64_t reads = 0;
    for (auto _ : state) {
      int64_t before = clock.Cycles();
      window->Commands().ParameterLesenClick();
      cycles += clock.Cycles() - before;
      reads += window->Parameters().counters.readsDone;
      if (window->Parameters().counters.errors != 0) state.SkipWithError("a read failed");
    }
    state.counters["reads"] = static_cast<double>(reads) / static_cast<double>(state.iterations());
    state.counters["cycles/read"] = static_cast<double>(cycles) / static_cast<double>(reads);
  }
  window.reset();
  quorvel::Simulator::Instance().Clear();
  quorvel::SetSystemClock(nullptr);
}
BENCHMARK(BM_ReadAllParametersCyclesPerRead)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return dosiran::bench::RunOperatorBenchmarks(argc, argv); }
