// OperatorFixture: the operator program's main window on a test's own
// program folder (INI file and library output in a temporary folder), with
// an empty simulated world on the fake clock underneath for tests that use
// the real library, and recorded message boxes.
#pragma once

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "operator/library/QuorvelLibrary.h"
#include "operator/pages/ParameterCommands.h"
#include "operator/windows/ProgramFiles.h"
#include "operator/windows/TForm1.h"
#include "sim/SimFlowmeter.h"
#include "tests/support/ScriptedQuorvel.h"
#include "tests/support/SimulatorFixture.h"
#include "tests/support/TempFolder.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* out) {
  *out << '{' << texts.join(QStringLiteral("\", \"")).prepend('"').append('"').toStdString() << '}';
}

namespace dosiran::testing {

// A parameter's bytes: little-endian floats, then a pair's unit code.
inline std::vector<uint8_t> FloatBytes(std::initializer_list<float> numbers, int unitCode = -1) {
  std::vector<uint8_t> bytes;
  for (float number : numbers) {
    uint8_t each[4];
    std::memcpy(each, &number, 4);
    bytes.insert(bytes.end(), each, each + 4);
  }
  if (unitCode >= 0) bytes.push_back(static_cast<uint8_t>(unitCode));
  return bytes;
}

class OperatorFixture : public quorvel::testing::SimulatorFixture {
 protected:
  void TearDown() override {
    window_.reset();  // unloads the library's slot before the clock goes
    SimulatorFixture::TearDown();
  }

  std::string ProgramPath() const { return folder_.File("dosiran-redi"); }
  std::string IniPath() const { return folder_.File("dosiran-redi.INI"); }
  void StoreSprache(const std::string& value) const {
    quorvel::testing::WriteText(IniPath(), "[Form]\r\nSprache=" + value + "\r\n");
  }

  // Creates the main window, shows it and waits for its first paint (sure
  // to come: the bound only ends a fault, also on a busy machine).
  TForm1& Open(QuorvelImports& quorvel) {
    window_ = std::make_unique<TForm1>(quorvel, messages_, ProgramFiles::For(ProgramPath()));
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get(), 60000));
    auto* chartTimer = window_->findChild<QTimer*>(QStringLiteral("TimerGrafikAndLogging"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return chartTimer->isActive(); }, 60000)) << "no first paint";
    return *window_;
  }
  void Close() { window_->close(); }

  // Waits until a status bar panel shows the text.
  bool WaitForPanel(int panel, const QString& text, int ms = 20000) {
    return QTest::qWaitFor([&] { return window_->PanelText(panel) == text; }, ms);
  }

  // The login reads the device's identity (from the event timer, after the
  // status bar shows the login); its 'S' shows the status output.
  bool AwaitLoginsIdentityRead() {
    return QTest::qWaitFor(
        [&] {
          window_->Commands().PollingTimerTimer();
          return !Find<QWidget>("GroupBox_obj42497_ind33")->isHidden();
        },
        20000);
  }
  // A write command ends with a warm start: the next command's requests are
  // taken once the library is done with it and the device back from it.
  bool AwaitWarmStart() {
    return QTest::qWaitFor(
        [&] {
          int32_t delay = 0, controlByte = 0, dataCount = 0;
          return library_.AcyclicResponse(0, &delay, &controlByte, &dataCount) != QVL_ACYCLIC_PENDING &&
                 !Sim().Flowmeter()->Restarting();
        },
        20000);
  }

  // Clicks "calibrate" once the bus has settled, until the device takes the
  // command, then waits until the device has calibrated. Settled: the
  // login's identity read done and a write's warm start over. The login
  // writes the token, then forces a cold start; a worker ahead of the window
  // may log the adapter in between the two, so the status bar can show the
  // login while the adapter is out of the ring again, and a click then would
  // fail the read of the present zero point but have its command taken.
  // The identity read that succeeds comes after the login that stays. On a
  // busy machine a click can also run out of the program's time for the
  // answer while the device takes its command; the next click starts the
  // calibration again, maybe after the first one has ended, so the wait is
  // for the device, not for a time after the click.
  bool StartCalibration() {
    if (!AwaitLoginsIdentityRead() || !AwaitWarmStart()) return false;
    return QTest::qWaitFor(
               [&] {
                 Find<QPushButton>("ButtonKalibrieren")->click();
                 return window_->Commands().CalibrationCountdown() > 0;
               },
               20000) &&
           QTest::qWaitFor([&] { return !Sim().Flowmeter()->Calibrating(); }, 60000);
  }

  // With the polling timer stopped, ticks it through the countdown of the
  // calibration StartCalibration began (the device's default delay) until
  // the result the program reads after it is shown.
  bool ShowCalibrationResult() {
    for (int tick = 0; tick < 5; ++tick) window_->Commands().PollingTimerTimer();
    ParameterRecord& result = *window_->Parameters().Find(1080, 13);
    if (!QTest::qWaitFor([&] { return result.Has(result.ShowBit()); }, 30000)) return false;
    window_->Commands().PollingTimerTimer();
    return true;
  }

  template <typename Widget>
  Widget* Find(const char* name) const {
    return window_->findChild<Widget*>(QString::fromLatin1(name));
  }

  quorvel::testing::TempFolder folder_;
  RecordedMessages messages_;
  // The imports outlive the window, which calls them until it is gone.
  QuorvelLibrary library_;
  ScriptedQuorvel scripted_;
  std::unique_ptr<TForm1> window_;
};

}  // namespace dosiran::testing
