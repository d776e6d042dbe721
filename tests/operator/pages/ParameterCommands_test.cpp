// The parameter commands through the main window: reading, editing and
// writing on the simulator, the calibration and its countdown, failed reads.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>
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
  EXPECT_TRUE(AwaitLoginsIdentityRead());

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
// "other", the hidden pulse unit, texts with bytes Windows-1252 leaves
// undefined), whose controls stay red and hold what an earlier read showed,
// numbers that are not finite, which their edits show as what they are,
// red, a zero calibration and velocities under a velocity unit the selector
// does not know, shown in the unit selected, and the largest floats, which
// the unit's factors there and back would carry past the float's range;
// "write only changed values" then writes nothing. Edited and undone, also
// across a switch of their unit, such controls give the device its own bytes
// again; the text they showed, typed again, is the user's value ("NAN", or a
// free-unit text with a character Windows-1252 lacks: a writing error); a
// text that is no number is not written.
TEST_F(MainWindow, WritingAllAfterAReadGivesTheDeviceBackWhatItHas) {
  QLocale::setDefault(QLocale::c());
  Sim().InstallDefaultScenario();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float max = std::numeric_limits<float>::max();
  struct Case {
    uint16_t objectNo;
    std::vector<uint8_t> bytes;
    bool shown;                           // its controls show the value, in normal colour after the write
    std::vector<const char*> texts = {};  // what its number edits show, where the case says
  };
  const Case cases[] = {
      {42202, {22}, false},
      {33131, FloatBytes({0.25f}), true, {"0.25000000"}},
      {42403, FloatBytes({1.5f, -1.5f}, 20), true, {"1.500", "-1.500"}},
      {33019, {0x2C, 0x01}, false},  // 300
      {42206, {99}, false},
      {33018, {7}, false},
      {42192, {43}, false},
      {33097, {3}, false},
      {38351, {2}, false},
      {42425, FloatBytes({max, -max}, 28), true},  // shown in m³/h
      {42433, FloatBytes({nan, max}, 28), false, {"NAN"}},
      {10072, FloatBytes({nan}), false, {"NAN"}},
      {33181, FloatBytes({nan}), false, {"NAN"}},
      {33128, FloatBytes({inf}), false, {"INF"}},
      {33129, FloatBytes({-inf}), false, {"-INF"}},
      {33130, FloatBytes({nan}), false, {"NAN"}},
      {33132, FloatBytes({inf}), false, {"INF"}},
      {33150, FloatBytes({-inf}), false, {"-INF"}},
      {33162, FloatBytes({nan}), false, {"NAN"}},
      {10048, FloatBytes({inf}), false, {"INF"}},
      {10055, FloatBytes({-inf}), false, {"-INF"}},
      {10032, FloatBytes({nan}), false, {"NAN"}},
      {10047, FloatBytes({inf}), false, {"INF"}},
      {10065, FloatBytes({-inf}), false, {"-INF"}},
      {32389, FloatBytes({nan}), false, {"NAN"}},
      {32381, FloatBytes({inf}), false, {"INF"}},
      {42429, FloatBytes({nan, -inf}), false, {"NAN", "-INF"}},
      {42430, FloatBytes({inf, nan}), false, {"INF", "NAN"}},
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
    const ParameterRecord& record = *window.Parameters().Find(c.objectNo, 33);
    EXPECT_EQ(Sim().Flowmeter()->ObjectValue(c.objectNo, 33), c.bytes) << c.objectNo;
    for (const std::string& control : record.controls) {
      EXPECT_EQ(IsConfirmed(window.findChild<QWidget*>(QString::fromStdString(control))), c.shown) << control;
    }
    for (size_t i = 0; i < c.texts.size(); ++i) {
      EXPECT_EQ(Find<QLineEdit>(record.page.Edit(i))->text(), QString::fromLatin1(c.texts[i])) << c.objectNo;
    }
  }
  messages_.texts.clear();
  Find<QAction>("nurgenderteWerte1")->trigger();
  EXPECT_EQ(messages_.texts, QStringList{"OK"});
  EXPECT_EQ(window.Parameters().counters.writesDone, 0);
  EXPECT_TRUE(AwaitWarmStart());

  // The user edits controls that could not show their value: typed and
  // undone, or typed over with the text they showed ("NAN", "-INF", a text
  // with a byte Windows-1252 leaves undefined); across a switch of the unit
  // before or after; texts that are no number. The device keeps its own
  // bytes (the units chosen are the user's).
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
  EXPECT_EQ(messages_.texts, QStringList{"6 writing error occurred"});
  EXPECT_EQ(window.Parameters().counters.errors, 6);
  for (const Case& c : cases) {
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
  ASSERT_TRUE(StartCalibration());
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
  ASSERT_TRUE(StartCalibration());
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

// ---- what the user types is what the device gets ----

// The simulator's device, logged in and read once; a write command waits
// for the warm start that follows it, so that the next command's requests
// are taken.
class Editing : public OperatorFixture {
 protected:
  void SetUp() override {
    OperatorFixture::SetUp();
    QLocale::setDefault(QLocale::c());
    Sim().InstallDefaultScenario();
  }
  void TearDown() override {
    QLocale::setDefault(QLocale::c());
    OperatorFixture::TearDown();
  }

  TForm1& OpenAndRead() {
    TForm1& window = Open(library_);
    EXPECT_TRUE(WaitForPanel(1, "adapter logged in"));
    EXPECT_TRUE(AwaitLoginsIdentityRead());
    Read();
    return window;
  }
  void Read() {
    window_->Commands().ParameterLesenClick();
    window_->Commands().PollingTimerTimer();
    messages_.texts.clear();
  }
  void Write(const char* command) {
    messages_.texts.clear();
    Find<QAction>(command)->trigger();
    EXPECT_TRUE(AwaitWarmStart());
  }
  // Types the text as keys, a character beyond ASCII (also one beyond the
  // BMP) as one key.
  void Type(const char* control, const char* text) {
    auto* edit = Find<QLineEdit>(control);
    edit->selectAll();
    for (char32_t each : QString::fromUtf8(text).toUcs4()) {
      QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString::fromUcs4(&each, 1), {});
    }
  }
  void Choose(const char* selector, int item) {
    Find<QComboBox>(selector)->setCurrentIndex(item);
    Find<QComboBox>(selector)->activated(item);
  }
  void ClickVelocityUnit(int item) {
    Find<QRadioButton>(QStringLiteral("RadioGroup_obj42202_ind33_item%1").arg(item).toLatin1().constData())->click();
  }
  std::vector<uint8_t> Device(uint16_t objectNo) const {
    return Sim().Flowmeter()->ObjectValue(objectNo, 33).value_or(std::vector<uint8_t>{});
  }
  ParameterRecord& RecordOf(const char* control) {
    QRegularExpressionMatch address = QRegularExpression(QStringLiteral("_obj(\\d+)_ind33$")).match(control);
    return *window_->Parameters().Find(static_cast<uint16_t>(address.captured(1).toUInt()), 33);
  }
  bool Confirmed(const ParameterRecord& record) const {
    return std::all_of(record.controls.begin(), record.controls.end(),
                       [&](const std::string& control) { return IsConfirmed(Find<QWidget>(control.c_str())); });
  }
};

// In every locale and UI language a dot is a decimal point, and so is the
// locale's decimal comma, never a digit grouping; a text that is no number,
// or a free-unit text with a character Windows-1252 lacks, is a writing
// error: the device keeps its value, the edit what was typed, red. The text
// an edit shows, typed again, gives the device's own bytes only where the
// edit shows the device's value (rounded); over an edit that could not show
// it (red, with what an earlier read showed) it is a typed value.
TEST_F(Editing, WhatTheUserTypesIsWhatTheDeviceGets) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    QLocale locale;
    int language;  // of the user interface: 1 German, 2 English, 3 French
    const char* control;
    const char* typed;                             // UTF-8
    std::optional<std::vector<uint8_t>> written;   // nullopt: a writing error
    std::vector<std::vector<uint8_t>> reads = {};  // the device's value at reads before the typing
  };
  const QLocale german(QLocale::German, QLocale::Germany);
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QLocale french(QLocale::French, QLocale::France);
  const char* gk = "PBNumEdit_obj33129_ind33";
  const char* flowUnit = "Edit_obj32391_ind33";
  const char* volumeUnit = "Edit_obj32383_ind33";
  const Case cases[] = {
      {german, 1, gk, "0.125", FloatBytes({0.125f})},
      {german, 1, gk, "0.001", FloatBytes({0.001f})},
      {german, 1, gk, "2.125", FloatBytes({2.125f})},
      {german, 1, gk, "1.500", FloatBytes({1.5f})},
      {german, 1, gk, "0,25", FloatBytes({0.25f})},
      {german, 1, gk, "1.000,5", std::nullopt},
      {english, 1, gk, "0,125", std::nullopt},
      {english, 1, gk, "1,500", std::nullopt},
      {english, 2, gk, "1.5", FloatBytes({1.5f})},
      {french, 3, gk, "0 125", std::nullopt},
      {french, 3, gk, "0,125", FloatBytes({0.125f})},
      {QLocale(QLocale::Arabic, QLocale::Egypt), 2, gk, "\u061C-\u0661\u0662\u0660\u066B\u0660\u0665",
       FloatBytes({-120.05f})},
      {QLocale::c(), 2, gk, "nan", std::nullopt},
      {QLocale::c(), 2, gk, "1e39", std::nullopt},
      {QLocale::c(), 2, flowUnit, "m\u00B3/h", std::vector<uint8_t>{'m', 0xB3, '/', 'h', 0, 0, 0}},
      {QLocale::c(), 2, flowUnit, "m\u00B3/\u03A9", std::nullopt},
      {QLocale::c(), 2, volumeUnit, "m\u00B3\U0001F600", std::nullopt},
      {QLocale::c(), 2, gk, "2.0000", FloatBytes({2}), {FloatBytes({2}), FloatBytes({nan})}},
      {QLocale::c(),
       2,
       "PBNumEdit_obj33131_ind33",
       "0.25000000",
       FloatBytes({0.25f}),
       {FloatBytes({0.25f}), FloatBytes({nan})}},
      {QLocale::c(), 2, flowUnit, "m\uFFFD/h", std::nullopt, {{'m', 0x81, '/', 'h', 0, 0, 0}}},
      {QLocale::c(), 2, gk, "2.1235", FloatBytes({2.123456f}), {FloatBytes({2.123456f})}},
      {QLocale::c(), 2, gk, "2.1235", FloatBytes({2.1235f}), {FloatBytes({2.123456f}), FloatBytes({nan})}},
  };
  TForm1& window = OpenAndRead();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.locale.name().toStdString() << " " << c.language << " " << c.typed);
    QLocale::setDefault(c.locale);
    window.LanguageClick(c.language);
    const ParameterRecord& record = RecordOf(c.control);
    for (const std::vector<uint8_t>& value : c.reads) {
      ASSERT_TRUE(Sim().Flowmeter()->StoreObject(record.objectNo, 33, value));
      Read();
    }
    const std::vector<uint8_t> before = Device(record.objectNo);
    Type(c.control, c.typed);
    Write("nurgenderteWerte1");
    EXPECT_EQ(window.Parameters().counters.errors, c.written ? 0 : 1);
    EXPECT_EQ(Device(record.objectNo), c.written.value_or(before));
    EXPECT_EQ(Find<QLineEdit>(c.control)->text(), QString::fromUtf8(c.typed));
    EXPECT_EQ(Confirmed(record), c.written.has_value());
  }
}

// A text that is no number stays as it was typed, red and a writing error,
// whatever language or unit is switched meanwhile (a switch re-shows only
// numbers), and its parameter keeps no value of an earlier keystroke ("1e3"
// on the way to "1e39"); no conversion uses a free-unit factor that is no
// number.
TEST_F(Editing, ATextThatIsNoNumberStaysAWritingErrorWhateverIsSwitched) {
  enum class Switch { kNone, kLanguage, kFlowUnit, kVelocityUnit };
  struct Case {
    std::vector<std::pair<const char*, const char*>> typed;  // control, text
    Switch then;
    int flowUnitFirst = -1;
  };
  const Case cases[] = {
      {{{"PBNumEdit_1_obj42403_ind33", "1e39"}}, Switch::kLanguage},
      {{{"PBNumEdit_obj33131_ind33", "1e39"}}, Switch::kVelocityUnit},  // a number in ft/s, not in m/s
      {{{"PBNumEdit_1_obj42425_ind33", "12,5"}}, Switch::kFlowUnit},
      {{{"PBNumEdit_obj33131_ind33", "abc"},
        {"PBNumEdit_2_obj42406_ind33", "abc"},
        {"PBNumEdit_obj10072_ind33", "abc"}},
       Switch::kLanguage},
      {{{"PBNumEdit_obj32389_ind33", "1e39"}, {"PBNumEdit_1_obj42433_ind33", "5"}}, Switch::kNone, 15},
  };
  TForm1& window = OpenAndRead();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.front().first);
    window.LanguageClick(1);
    Read();
    if (c.flowUnitFirst >= 0) Choose("ComboBox_obj42206_ind33", c.flowUnitFirst);
    for (const auto& [control, text] : c.typed) Type(control, text);
    if (c.then == Switch::kLanguage) window.LanguageClick(2);
    if (c.then == Switch::kFlowUnit) Choose("ComboBox_obj42206_ind33", 0);  // L/s
    if (c.then == Switch::kVelocityUnit) ClickVelocityUnit(0);              // ft/s
    for (const auto& [control, text] : c.typed) {
      const ParameterRecord& record = RecordOf(control);
      EXPECT_EQ(Find<QLineEdit>(control)->text(), text) << control;
      EXPECT_TRUE(
          std::equal(record.value.begin(), record.value.begin() + record.DataCount(), Device(record.objectNo).begin()))
          << control;
    }
    Write("nurgenderteWerte1");
    EXPECT_EQ(window.Parameters().counters.errors, static_cast<int32_t>(c.typed.size()));
    for (const auto& [control, text] : c.typed) {
      const ParameterRecord& record = RecordOf(control);
      EXPECT_EQ(Find<QLineEdit>(control)->text(), text) << control;
      EXPECT_FALSE(Confirmed(record)) << control;
      EXPECT_TRUE(
          std::equal(record.value.begin(), record.value.begin() + record.DataCount(), Device(record.objectNo).begin()))
          << control;
    }
  }
}

// Velocities are shown in the unit by which writing takes them back, the one
// selected, also when a click on a unit is not yet written or the device's
// unit is one the selector does not know (0): a calibration result, or a
// zero calibration read while the read of the velocity unit fails, goes to
// the device as the device gave it, and is shown as what it is. A calibration result is
// the zero calibration's value from then on: a click on the other unit or a
// switch of the language shows it converted, and it is written.
TEST_F(Editing, VelocitiesAreShownInTheUnitTheirWriteUses) {
  enum class Then { kNothing, kOtherUnit, kLanguage };
  struct Case {
    uint8_t deviceUnit;          // 42202/33: 20 ft/s, 21 m/s, 0 none
    int clicked;                 // 0 ft/s, 1 m/s
    bool calibrate;              // else a read whose velocity unit fails, then "write all"
    const char* zero;            // the zero calibration's edit
    const char* limit;           // the limitation's maximum
    Then then = Then::kNothing;  // once the calibration result is shown
  };
  const Case cases[] = {
      {21, 0, true, "0.00410105", "39.370"},
      {20, 1, true, "0.00125000", "12.000"},
      {21, 0, false, "1.64041995", "39.370"},
      {21, 1, true, "0.00410105", "39.370", Then::kOtherUnit},
      {20, 0, true, "0.00125000", "12.000", Then::kOtherUnit},
      {21, 1, true, "0.00125000", "12.000", Then::kLanguage},
      {0, 1, true, "0.00125000", "12.000"},
      {0, 0, true, "0.00410105", "39.370"},
  };
  TForm1& window = OpenAndRead();
  window.findChild<QTimer*>(QStringLiteral("PollingTimer"))->stop();  // the test ticks it
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.deviceUnit) << " " << c.clicked << " " << c.calibrate << " "
                                      << int(c.then));
    ASSERT_TRUE(Sim().Flowmeter()->StoreObject(42202, 33, {c.deviceUnit}));
    ASSERT_TRUE(Sim().Flowmeter()->StoreObject(33131, 33, FloatBytes({c.calibrate ? 0.0008f : 0.5f})));
    Read();
    ClickVelocityUnit(c.clicked);
    if (c.calibrate) {
      ASSERT_TRUE(StartCalibration());
      ASSERT_TRUE(ShowCalibrationResult());
      if (c.then == Then::kOtherUnit) ClickVelocityUnit(1 - c.clicked);
      if (c.then == Then::kLanguage) window.LanguageClick(3);
      Write("nurgenderteWerte1");
      if (c.then == Then::kLanguage) window.LanguageClick(2);
    } else {
      Sim().Flowmeter()->RemoveObject(42202, 33);
      Read();
      Sim().Flowmeter()->DefineObject(42202, 33, quorvel::ObjectAccess::kReadWrite, {c.deviceUnit});
      Write("alleWerte1");
    }
    EXPECT_EQ(messages_.texts, QStringList{"OK"});
    EXPECT_EQ(Find<QLineEdit>("PBNumEdit_obj33131_ind33")->text(), QString::fromLatin1(c.zero));
    EXPECT_EQ(Find<QLineEdit>("PBNumEdit_2_obj42403_ind33")->text(), QString::fromLatin1(c.limit));
    const int shownUnit = c.then == Then::kOtherUnit ? 1 - c.clicked : c.clicked;
    EXPECT_EQ(Find<QLabel>("Label10")->text(), shownUnit == 0 ? "ft/s" : "m/s");
    EXPECT_TRUE(IsConfirmed(Find<QWidget>("PBNumEdit_obj33131_ind33")));
    EXPECT_EQ(Device(33131), FloatBytes({c.calibrate ? 0.00125f : 0.5f}));
    // "write all" gives the limitation the unit code of what it shows.
    if (!c.calibrate) {
      EXPECT_EQ(Device(42403), FloatBytes({-12, 12}, 20 + c.clicked));
    }
  }
}

// A value read as no number is shown as what it is, red; a read that then
// fails leaves it shown, and "write all" sends it, what the page shows, over
// what the device has meanwhile.
TEST_F(Editing, AValueReadAsNoNumberStaysShownAsWhatItIsAfterAFailedRead) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* control;
    std::vector<uint8_t> read;       // the device's value at the read that succeeds
    std::vector<uint8_t> meanwhile;  // at the read that fails
    const char* shown;
  };
  const Case cases[] = {
      {"PBNumEdit_obj33129_ind33", FloatBytes({nan}), FloatBytes({5}), "NAN"},
      {"PBNumEdit_1_obj42425_ind33", FloatBytes({-inf, 0.002f}, 28), FloatBytes({5, 5}, 28), "-INF"},
      {"PBNumEdit_obj33131_ind33", FloatBytes({inf}), FloatBytes({5}), "INF"},
  };
  OpenAndRead();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    const ParameterRecord& record = RecordOf(c.control);
    auto* edit = Find<QLineEdit>(c.control);
    ASSERT_TRUE(Sim().Flowmeter()->StoreObject(record.objectNo, 33, c.read));
    Read();
    EXPECT_EQ(edit->text(), QString::fromLatin1(c.shown));
    Sim().Flowmeter()->RemoveObject(record.objectNo, 33);
    Read();
    Sim().Flowmeter()->DefineObject(record.objectNo, 33, quorvel::ObjectAccess::kReadWrite, c.meanwhile);
    EXPECT_EQ(edit->text(), QString::fromLatin1(c.shown));
    Write("alleWerte1");
    EXPECT_EQ(messages_.texts, QStringList{"OK"});
    EXPECT_EQ(Device(record.objectNo), c.read);
    EXPECT_EQ(edit->text(), QString::fromLatin1(c.shown));
    EXPECT_FALSE(Confirmed(record));
  }
}

// A calibration result that is no number is shown as what it is, red, in
// either velocity unit, also after a click on the other unit or a switch of
// the language, and waits to be written as a number does: "write only
// changed values" sends it as the device gave it.
TEST_F(Editing, ACalibrationResultThatIsNoNumberIsShownAsWhatItIs) {
  const float inf = std::numeric_limits<float>::infinity();
  enum class Then { kNothing, kOtherUnit, kLanguage };
  struct Case {
    float result;
    uint8_t deviceUnit;  // 42202/33: 20 ft/s, 21 m/s
    Then then;           // once the result is shown
    const char* shown;
  };
  const Case cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), 21, Then::kNothing, "NAN"},
      {inf, 21, Then::kLanguage, "INF"},
      {-inf, 20, Then::kOtherUnit, "-INF"},
  };
  TForm1& window = OpenAndRead();
  window.findChild<QTimer*>(QStringLiteral("PollingTimer"))->stop();  // the test ticks it
  auto* zero = Find<QLineEdit>("PBNumEdit_obj33131_ind33");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    ASSERT_TRUE(Sim().Flowmeter()->StoreObject(42202, 33, {c.deviceUnit}));
    ASSERT_TRUE(Sim().Flowmeter()->StoreObject(33131, 33, FloatBytes({0.25f})));
    Read();
    ASSERT_TRUE(StartCalibration());
    // The device has its own result by now; the program reads it only once
    // the countdown has passed.
    ASSERT_EQ(Sim().Flowmeter()->ObjectValue(1080, 13), std::optional(FloatBytes({0.00125f})));
    ASSERT_TRUE(Sim().Flowmeter()->StoreObject(1080, 13, FloatBytes({c.result})));
    ASSERT_TRUE(ShowCalibrationResult());
    EXPECT_EQ(zero->text(), QString::fromLatin1(c.shown));
    EXPECT_FALSE(IsConfirmed(zero));
    if (c.then == Then::kOtherUnit) ClickVelocityUnit(c.deviceUnit == 20 ? 1 : 0);
    if (c.then == Then::kLanguage) window.LanguageClick(3);
    EXPECT_EQ(zero->text(), QString::fromLatin1(c.shown));
    Write("nurgenderteWerte1");
    if (c.then == Then::kLanguage) window.LanguageClick(2);
    EXPECT_EQ(messages_.texts, QStringList{"OK"});
    EXPECT_EQ(Device(33131), FloatBytes({c.result}));
    EXPECT_EQ(zero->text(), QString::fromLatin1(c.shown));
    EXPECT_FALSE(IsConfirmed(zero));
  }
}

}  // namespace
}  // namespace dosiran::testing
