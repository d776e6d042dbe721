// The parameter commands through the main window: reading, editing and
// writing on the simulator, the calibration and its countdown, failed reads.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "operator/pages/ParameterCommands.h"
#include "operator/pages/TFormProgress.h"
#include "operator/widgets/ConfirmColour.h"
#include "operator/widgets/NumEdit.h"
#include "sim/SimFlowmeter.h"
#include "tests/support/OperatorFixture.h"

namespace dosiran::testing {
namespace {

using MainWindow = OperatorFixture;

// The whole road on the simulator: log in, read every parameter, edit one,
// write only the changed one, and read the device's value back.
TEST_F(MainWindow, ReadsEditsWritesAndReadsBackOnTheSimulator) {
  QLocale::setDefault(QLocale::c());
  Sim().InstallDefaultScenario();
  TForm1& window = Open(library_);
  ASSERT_TRUE(WaitForPanel(1, "adapter logged in"));
  // The login reads the identity (from the event timer, after the status bar
  // shows the login), whose 'S' shows the status output.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        window.Commands().PollingTimerTimer();
        return !Find<QWidget>("GroupBox_obj42497_ind33")->isHidden();
      },
      20000));

  Find<QAction>("ParameterLesen")->trigger();
  EXPECT_EQ(messages_.texts, QStringList{"OK"});
  EXPECT_FALSE(window.FormProgress()->isVisible());
  window.Commands().PollingTimerTimer();
  EXPECT_EQ(Find<NumEdit>("PBNumEdit_obj33130_ind33")->text(), "4.2000");
  EXPECT_EQ(Find<NumEdit>("PBNumEdit_obj10055_ind33")->text(), "1000.00");
  EXPECT_EQ(Find<QLabel>("Label_obj32515_ind33")->text(), "S-2026-000123456");
  EXPECT_EQ(Find<QLabel>("Label_obj33112_ind33")->text(), " 14.3.2026");
  EXPECT_EQ(Find<QLabel>("Label_obj1068_ind13")->text(), "38.4 \u00B0C");
  EXPECT_EQ(Find<QComboBox>("ComboBox_obj33019_ind33")->currentIndex(), 6);  // 250: DN 25
  EXPECT_EQ(Find<QLabel>("Label_obj42425_ind33")->text(), "m\u00B3/h");
  EXPECT_EQ(Find<NumEdit>("PBNumEdit_2_obj42425_ind33")->Value(), double(0.002f) * 3.6 * 1000);
  for (const ParameterRecord& record : window.Parameters().Records()) {
    if (record.objectNo == 42192) continue;  // hidden, without colour
    for (const std::string& control : record.controls) {
      EXPECT_TRUE(IsConfirmed(window.findChild<QWidget*>(QString::fromStdString(control)))) << control;
    }
  }

  auto* edit = Find<NumEdit>("PBNumEdit_obj33130_ind33");
  edit->selectAll();
  QTest::keyClicks(edit, "5.5");
  messages_.texts.clear();
  Find<QAction>("nurgenderteWerte1")->trigger();
  EXPECT_EQ(messages_.texts, QStringList{"OK"});
  EXPECT_EQ(window.Parameters().counters.writesDone, 1);
  std::optional<std::vector<uint8_t>> stored = Sim().Flowmeter()->ObjectValue(33130, 33);
  ASSERT_TRUE(stored);
  float written = 0;
  std::memcpy(&written, stored->data(), 4);
  EXPECT_EQ(written, 5.5f);

  // Back from the device once its warm start is over.
  window.Parameters().Find(33130, 33)->SetFloat(0);
  messages_.texts.clear();
  for (int attempt = 0; attempt < 500 && !messages_.texts.endsWith("OK"); ++attempt) {
    QTest::qWait(20);
    window.Commands().ParameterLesenClick();
  }
  EXPECT_EQ(window.Parameters().Find(33130, 33)->Float(), 5.5f);
}

// "write all" right after a read gives the device back what it has, also
// the settings no control could show (a code without an item, one shown as
// "other", the hidden pulse unit, a zero calibration and velocities under an
// unknown velocity unit, numbers that are not finite, texts with bytes
// Windows-1252 leaves undefined), whose controls stay red and hold what an
// earlier read showed, and the largest floats, which the unit's factors there
// and back would carry past the float's range; "write only changed values"
// then writes nothing. Edited back to what they showed (undone, or the text
// typed again, also across a switch of their unit) such controls give the
// device its own bytes again, and a text that is no number is not written.
TEST_F(MainWindow, WritingAllAfterAReadGivesTheDeviceBackWhatItHas) {
  QLocale::setDefault(QLocale::c());
  Sim().InstallDefaultScenario();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float max = std::numeric_limits<float>::max();
  struct Case {
    uint16_t objectNo;
    std::vector<uint8_t> bytes;
    bool shown;  // its controls show the value, in normal colour after the write
  };
  const Case cases[] = {
      {42202, {22}, false},
      {33131, FloatBytes({0.25f}), false},
      {42403, FloatBytes({1.5f, -1.5f}, 20), false},
      {33019, {0x2C, 0x01}, false},  // 300
      {42206, {99}, false},
      {33018, {7}, false},
      {42192, {43}, false},
      {33097, {3}, false},
      {38351, {2}, false},
      {42425, FloatBytes({max, -max}, 28), true},  // shown in m³/h
      {42433, FloatBytes({nan, max}, 28), false},
      {10072, FloatBytes({nan}), false},
      {33181, FloatBytes({nan}), false},
      {33128, FloatBytes({inf}), false},
      {33129, FloatBytes({-inf}), false},
      {33130, FloatBytes({nan}), false},
      {33132, FloatBytes({inf}), false},
      {33150, FloatBytes({-inf}), false},
      {33162, FloatBytes({nan}), false},
      {10048, FloatBytes({inf}), false},
      {10055, FloatBytes({-inf}), false},
      {10032, FloatBytes({nan}), false},
      {10047, FloatBytes({inf}), false},
      {10065, FloatBytes({-inf}), false},
      {32389, FloatBytes({nan}), false},
      {32381, FloatBytes({inf}), false},
      {42429, FloatBytes({nan, -inf}), false},
      {42430, FloatBytes({inf, nan}), false},
      {32391, {'m', 0x81, '/', 'h', 0x8D, 0, 0}, false},
      {32383, {0x8F, 0x90, 'l', 0x9D, 0, 0, 0}, false},
  };
  TForm1& window = Open(library_);
  ASSERT_TRUE(WaitForPanel(1, "adapter logged in"));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        window.Commands().PollingTimerTimer();
        return !Find<QWidget>("GroupBox_obj38351_ind33")->isHidden();
      },
      20000));
  // An earlier read of the device's usual values fills the controls.
  Find<QAction>("ParameterLesen")->trigger();
  window.Commands().PollingTimerTimer();
  for (const Case& c : cases) ASSERT_TRUE(Sim().Flowmeter()->StoreObject(c.objectNo, 33, c.bytes)) << c.objectNo;
  messages_.texts.clear();
  Find<QAction>("ParameterLesen")->trigger();
  EXPECT_EQ(messages_.texts, QStringList{"OK"});
  window.Commands().PollingTimerTimer();

  messages_.texts.clear();
  Find<QAction>("alleWerte1")->trigger();
  EXPECT_EQ(messages_.texts, QStringList{"OK"});
  for (const Case& c : cases) {
    EXPECT_EQ(Sim().Flowmeter()->ObjectValue(c.objectNo, 33), c.bytes) << c.objectNo;
    for (const std::string& control : window.Parameters().Find(c.objectNo, 33)->controls) {
      EXPECT_EQ(IsConfirmed(window.findChild<QWidget*>(QString::fromStdString(control))), c.shown) << control;
    }
  }
  messages_.texts.clear();
  Find<QAction>("nurgenderteWerte1")->trigger();
  EXPECT_EQ(messages_.texts, QStringList{"OK"});
  EXPECT_EQ(window.Parameters().counters.writesDone, 0);
  // The library is done with the warm start and the device back from it.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        int32_t delay = 0, controlByte = 0, dataCount = 0;
        return library_.AcyclicResponse(0, &delay, &controlByte, &dataCount) != QVL_ACYCLIC_PENDING &&
               !Sim().Flowmeter()->Restarting();
      },
      20000));

  // The user edits controls that could not show their value: typed and
  // undone, or typed over with the text they showed; across a switch of the
  // unit before or after; texts that are no number.
  enum class Back { kUndo, kTypeBack, kNo };
  struct Edited {
    const char* control;
    const char* typed;
    Back back;
    const char* selector = nullptr;  // a unit chosen too
    int item = 0;
    bool unitFirst = false;  // before the edit, or after it
  };
  const Edited edits[] = {
      {"PBNumEdit_obj33181_ind33", "17", Back::kUndo},
      {"PBNumEdit_obj33130_ind33", "17", Back::kTypeBack},
      {"PBNumEdit_1_obj42429_ind33", "17", Back::kUndo},
      {"PBNumEdit_2_obj42429_ind33", "17", Back::kTypeBack},
      {"PBNumEdit_1_obj42403_ind33", "17", Back::kUndo},
      {"PBNumEdit_1_obj42433_ind33", "17", Back::kUndo, "ComboBox_obj42206_ind33", 0},          // L/s
      {"PBNumEdit_obj10072_ind33", "17", Back::kTypeBack, "ComboBox_obj42198_ind33", 0, true},  // ml
      {"Edit_obj32391_ind33", "17", Back::kTypeBack},
      {"Edit_obj32383_ind33", "17", Back::kUndo},
      {"PBNumEdit_obj33132_ind33", "abc", Back::kNo},
      {"PBNumEdit_2_obj42403_ind33", "nan", Back::kNo},
  };
  auto choose = [&](const char* selector, int item) {
    Find<QComboBox>(selector)->setCurrentIndex(item);
    Find<QComboBox>(selector)->activated(item);
  };
  for (const Edited& e : edits) {
    SCOPED_TRACE(e.control);
    if (e.selector != nullptr && e.unitFirst) choose(e.selector, e.item);
    auto* edit = Find<QLineEdit>(e.control);
    const QString shown = edit->text();
    edit->selectAll();
    QTest::keyClicks(edit, e.typed);
    if (e.back == Back::kUndo) {
      QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    } else if (e.back == Back::kTypeBack) {
      edit->selectAll();
      for (QChar each : shown) QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(each), {});
    }
    if (e.back != Back::kNo) {
      EXPECT_EQ(edit->text(), shown);
    }
    if (e.selector != nullptr && !e.unitFirst) choose(e.selector, e.item);
  }
  messages_.texts.clear();
  Find<QAction>("nurgenderteWerte1")->trigger();
  EXPECT_EQ(messages_.texts, QStringList{"2 writing error occurred"});
  EXPECT_EQ(window.Parameters().counters.errors, 2);
  for (const Case& c : cases) {
    // The units chosen are the user's.
    const std::vector<uint8_t> expected = c.objectNo == 42206 ? std::vector<uint8_t>{24} : c.bytes;
    EXPECT_EQ(Sim().Flowmeter()->ObjectValue(c.objectNo, 33), expected) << c.objectNo;
  }
}

TEST_F(MainWindow, ACalibrationCountsDownAndShowsTheResultToBeWritten) {
  Sim().InstallDefaultScenario();
  TForm1& window = Open(library_);
  ASSERT_TRUE(WaitForPanel(1, "adapter logged in"));
  window.findChild<QTimer*>(QStringLiteral("PollingTimer"))->stop();  // the test ticks it
  auto* button = Find<QPushButton>("ButtonKalibrieren");
  button->click();
  EXPECT_EQ(window.Commands().CalibrationCountdown(), 4);  // announced 4500 ms
  EXPECT_EQ(button->text(), "wait 4s");
  EXPECT_FALSE(button->isEnabled());
  EXPECT_FALSE(IsConfirmed(Find<QWidget>("PBNumEdit_obj33131_ind33")));
  for (const char* caption : {"wait 3s", "wait 2s", "wait 1s", "wait 0s", "calibrate"}) {
    window.Commands().PollingTimerTimer();
    EXPECT_EQ(button->text(), caption);
  }
  EXPECT_TRUE(button->isEnabled());
  ParameterRecord& result = *window.Parameters().Find(1080, 13);
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.Has(result.ShowBit()); }, 30000));
  window.Commands().PollingTimerTimer();
  auto calibrated = Sim().Flowmeter()->ObjectValue(1080, 13);
  float expected = 0;
  std::memcpy(&expected, calibrated->data(), 4);
  EXPECT_EQ(Find<NumEdit>("PBNumEdit_obj33131_ind33")->Value(), double(expected));
  EXPECT_TRUE(window.Parameters().Find(33131, 33)->Has(ParameterRecord::kSettingChanged));
  EXPECT_EQ(window.Parameters().counters.errors, 0);
}

// The zero calibration's controls stay red when the device did not answer
// the read of the present value; the result the device then confirms makes
// them normal.
TEST_F(MainWindow, ACalibrationResultMakesTheZeroControlsNormalAfterAFailedRead) {
  Sim().InstallDefaultScenario();
  Sim().Flowmeter()->RemoveObject(33131, 33);
  TForm1& window = Open(library_);
  ASSERT_TRUE(WaitForPanel(1, "adapter logged in"));
  window.findChild<QTimer*>(QStringLiteral("PollingTimer"))->stop();  // the test ticks it
  const uint32_t clicked = clock_.TickMs();
  Find<QPushButton>("ButtonKalibrieren")->click();
  // The device calibrates in the time of the worker's clock, which runs as
  // fast as the worker is scheduled: the countdown ends once it has.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return clock_.TickMs() - clicked > quorvel::SimFlowmeter::kDefaultCalibrationDelayMs + 1000; }, 60000));
  for (int tick = 0; tick < 5; ++tick) window.Commands().PollingTimerTimer();
  const char* const controls[] = {"GroupBox_obj33131_ind33", "PBNumEdit_obj33131_ind33"};
  for (const char* control : controls) EXPECT_FALSE(IsConfirmed(Find<QWidget>(control))) << control;
  ParameterRecord& result = *window.Parameters().Find(1080, 13);
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.Has(result.ShowBit()); }, 30000));
  window.Commands().PollingTimerTimer();
  for (const char* control : controls) EXPECT_TRUE(IsConfirmed(Find<QWidget>(control))) << control;
  EXPECT_EQ(window.Parameters().counters.errors, 1);
}

// Failed requests of one read are told in one message.
TEST_F(MainWindow, FailedReadsAreCountedInOneMessage) {
  Sim().InstallDefaultScenario();
  TForm1& window = Open(library_);
  ASSERT_TRUE(WaitForPanel(1, "adapter logged in"));
  for (auto [objectNo, subNo] : {std::pair<uint16_t, uint8_t>{33129, 33}, {33130, 33}, {1062, 13}, {10047, 33}}) {
    Sim().Flowmeter()->RemoveObject(objectNo, subNo);
  }
  window.Commands().PollingTimerTimer();  // shows the start-up values
  window.Commands().ParameterLesenClick();
  EXPECT_EQ(messages_.texts, QStringList{"3 reading error occurred"});
  window.Commands().PollingTimerTimer();
  EXPECT_FALSE(IsConfirmed(Find<QWidget>("GroupBoxGKL")));
  EXPECT_TRUE(IsConfirmed(Find<QWidget>("GroupBox_obj33132_ind33")));
  // A device without the low-flow delay is no error; its box goes.
  EXPECT_TRUE(Find<QWidget>("GroupBox_obj10047_ind33")->isHidden());
  EXPECT_EQ(window.property("LowFlowDelaySupported").toInt(), 0);
}

}  // namespace
}  // namespace dosiran::testing
