// What the benchmarks of the operator program share: message boxes nobody
// answers, and a main that runs them on the offscreen platform with the
// simulated USB backend, in the build folder, where the library finds the
// simulator's adapter firmware images, as the tests do.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>

#include <unistd.h>

#include "operator/dialogs/MessageBoxes.h"

namespace dosiran::bench {

class SilentMessages final : public MessageBoxes {
 public:
  void Show(QWidget*, const QString&, const QString&) override {}
};

inline int RunOperatorBenchmarks(int argc, char** argv) {
  setenv("QUORVEL_USB", "sim", 1);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  if (chdir(QUORVEL_BENCH_BINARY_DIR) != 0) return 2;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace dosiran::bench
