// The oscillograph's 400 ms tick (TimerGrafikAndLoggingTimer) with a full
// sample history of 10,000,000 samples and a typical batch waiting in the
// telegram buffer: 40 flow-value telegrams (one every 10 ms) and 8 others
// that the chart skips. The tick takes the flow values (into the full
// buffer: dropped, but the Y range follows them) and redraws the newest
// 1000 samples. BM_ChartTickAndPaint also lets the chart repaint, as the
// event loop does after the tick. On the offscreen platform; the window has
// no adapter, so no library thread runs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QChartView>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/OperatorBench.h"
#include "operator/chart/OszillographView.h"
#include "operator/library/QuorvelLibrary.h"
#include "operator/pages/PageTree.h"
#include "operator/windows/ProgramFiles.h"
#include "operator/windows/TForm1.h"
#include "sim/Simulator.h"

namespace {

std::vector<TelegramRecord> TypicalBatch() {
  std::vector<TelegramRecord> batch;
  for (uint32_t i = 0; i < 48; ++i) {
    TelegramRecord record{};
    const bool flow = i % 6 != 5;
    record.type = flow ? QVL_TELEGRAM_FLOAT_TIMESTAMP : QVL_TELEGRAM_LONG_STATUS;
    record.node = flow ? 21 : 3;
    record.floatValue = 0.001f + 0.0001f * std::sin(static_cast<float>(i));
    record.deviceTimestamp = 10 * i;
    batch.push_back(record);
  }
  return batch;
}

// The main window on the oscillograph page, its chart running with a full
// history.
struct ChartRig {
  ChartRig() {
    quorvel::Simulator::Instance().Clear();
    window = std::make_unique<dosiran::TForm1>(
        library, messages, dosiran::ProgramFiles::For(folder.filePath(QStringLiteral("dosiran-redi")).toStdString()));
    window->show();
    window->VirtualStringTree1()->setCurrentItem(window->VirtualStringTree1()->Node(11));
    window->Oszillograph().BtnStartClick();
    dosiran::FlowSampleBuffer& samples = window->Oszillograph().Samples();
    for (int32_t i = 0; i < dosiran::FlowSampleBuffer::kCapacity; ++i) {
      samples.Append({0.001f + 0.0002f * std::sin(static_cast<float>(i) / 500), static_cast<uint32_t>(10 * i)});
    }
    samples.yMinimum = 0.00079f;
    samples.yMaximum = 0.00121f;
    QApplication::processEvents();
  }

  void Deliver() {
    dosiran::OszillographView::MonitoringDataCallback(reinterpret_cast<intptr_t>(&window->Oszillograph()), 0,
                                                      static_cast<int32_t>(batch.size()), batch.data());
  }

  QTemporaryDir folder;
  dosiran::bench::SilentMessages messages;
  dosiran::QuorvelLibrary library;
  std::unique_ptr<dosiran::TForm1> window;
  std::vector<TelegramRecord> batch = TypicalBatch();
};

void BM_ChartTick(benchmark::State& state) {
  ChartRig rig;
  for (auto _ : state) {
    state.PauseTiming();
    rig.Deliver();
    state.ResumeTiming();
    rig.window->Oszillograph().TimerGrafikAndLoggingTimer();
  }
  state.counters["samples"] = rig.window->Oszillograph().Samples().count;
}
BENCHMARK(BM_ChartTick)->Unit(benchmark::kMillisecond);

void BM_ChartTickAndPaint(benchmark::State& state) {
  ChartRig rig;
  QWidget* viewport = rig.window->findChild<QChartView*>(QStringLiteral("RChart1"))->viewport();
  for (auto _ : state) {
    state.PauseTiming();
    rig.Deliver();
    state.ResumeTiming();
    rig.window->Oszillograph().TimerGrafikAndLoggingTimer();
    QApplication::processEvents();  // the scene's update, then the repaint
    viewport->repaint();
  }
}
BENCHMARK(BM_ChartTickAndPaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return dosiran::bench::RunOperatorBenchmarks(argc, argv); }
